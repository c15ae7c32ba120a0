#pragma once

// The log icons: one image list of 101 small pictures, one for each kind of log line, drawn in code. The
// wait box's event lines, the log panel and the main window's status strip take their icons from it.

#include <QPixmap>

#include <array>
#include <cstdint>

namespace app {

class TLogDataModule {
public:
    static constexpr int IconCount = 101;
    static constexpr int IconSize = 16;

    // Draws the icons and lends them to the wait box; only one module exists at a time.
    TLogDataModule();
    ~TLogDataModule();
    TLogDataModule(const TLogDataModule&) = delete;
    TLogDataModule& operator=(const TLogDataModule&) = delete;

    // The icon at index (an empty pixmap outside 0..100).
    QPixmap imlLog(int index) const;
    // The icon of a log level code.
    QPixmap LevelIcon(int32_t level) const;

private:
    std::array<QPixmap, IconCount> m_icons;
};

// The module while it exists, else nullptr.
TLogDataModule* LogDataModule();

// Well-known icons of the list.
inline constexpr int IconInformation = 8;
inline constexpr int IconError = 9;
inline constexpr int IconWarning = 44;

} // namespace app
