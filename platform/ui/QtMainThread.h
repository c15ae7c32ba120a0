#pragma once

namespace ui {

// Lets the Qt event loop serve the main-thread calls that workers queue: each queued call posts an event
// to an object on the main thread, and the loop runs the queue when it gets there. Both are called on the
// main thread, with the application object in place.
void InstallQtMainThreadHook();
void RemoveQtMainThreadHook();

} // namespace ui
