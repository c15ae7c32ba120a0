#pragma once

namespace ui {

// Lets the Qt event loop serve the main-thread calls that workers queue: each queued call posts an event
// to the application object, and the loop runs the queue when it gets there.
void InstallQtMainThreadHook();
void RemoveQtMainThreadHook();

} // namespace ui
