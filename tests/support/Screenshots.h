#pragma once

#include <QString>

class QWidget;

namespace support {

// The folder screenshots go to: $ZUDORAQV3_SCREENS, else screens/ in the build folder.
QString ScreensDir();
// Grabs the widget as it would show on screen and writes <formName>.png into ScreensDir(). Gives the
// file's path, or an empty string (and a test failure) when it could not be written.
QString SaveScreenshot(QWidget& form, const QString& formName);

} // namespace support
