/*
 * Finds the screenshot folder and writes a widget's picture there as a PNG, reporting failures to
 * the running test instead of stopping it.
 */
#include "tests/support/Screenshots.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace support {

QString ScreensDir() {
    const char* dir = std::getenv("ZUDORAQV3_SCREENS");
    if (dir && *dir)
        return QString::fromLocal8Bit(dir);
    return QStringLiteral(ZQ_DEFAULT_SCREENS_DIR);
}

QString SaveScreenshot(QWidget& form, const QString& formName) {
    const QString dir = ScreensDir();
    if (!QDir().mkpath(dir)) {
        ADD_FAILURE() << "cannot make the screenshot folder " << dir.toStdString();
        return {};
    }
    // Polishing and handling pending events first lets style and layout settle, so grab paints the
    // form as it would show.
    form.ensurePolished();
    QCoreApplication::processEvents();
    const QString path = QDir(dir).filePath(formName + QStringLiteral(".png"));
    const QPixmap picture = form.grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        ADD_FAILURE() << "cannot write the screenshot " << path.toStdString();
        return {};
    }
    return path;
}

} // namespace support
