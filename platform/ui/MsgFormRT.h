#pragma once

// The program's one wait box: a small window shown while a long job runs on the main thread. It shows a
// caption, a message line that can blink, an optional progress bar and, once the first event line comes,
// a list of event lines. It is shown without a nested event loop, keeps input away from the other windows
// while it is there, and the user cannot close it. Six free routines reach it, so that any code can show,
// update and close it without holding the window. Also the Qt implementation of the UI services.

#include <QWidget>

#include <QPixmap>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/os/UiServices.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;

namespace ui {

class TMsgForm final : public QWidget {
public:
    static constexpr int ClientWidth = 411;
    static constexpr int MessageHeight = 53;
    static constexpr int EventTop = 55;
    static constexpr int EventHeight = 56;
    static constexpr int EventItemHeight = 16;
    static constexpr int ProgressMax = 200;
    static constexpr int BlinkIntervalMs = 200;

    TMsgForm();
    ~TMsgForm() override;

    QLabel* lbMsg = nullptr;
    QProgressBar* PB = nullptr;
    QListWidget* lbEvent = nullptr;
    QTimer* INT = nullptr;

    // The event line's log level code.
    static constexpr int LevelRole = Qt::UserRole + 1;

    // Lets the next close through (CloseMsgForm only).
    void AllowClose() { m_closing = true; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void INTTimer();

    bool m_closing = false;
    bool m_blinkOn = false;
};

void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink);
void SetMsgText(const std::u16string& message);
// A negative fraction hides the bar; otherwise the bar shows fraction (0..1) and a non-empty message
// replaces the current one.
void SetMsgProgress(const std::u16string& message, float fraction);
void AddMsgEvent(const std::u16string& line, int32_t level);
void CloseMsgForm();
bool MsgFormShowing();
// The wait box, or nullptr when none exists.
TMsgForm* MsgForm();
// Where the event lines take the icon of their level code from (the program's log icons while they exist);
// without a source the lines show no icon.
using TEventIconSource = std::function<QPixmap(int32_t level)>;
void SetEventIconSource(TEventIconSource source);

// How many message pumps of the program run inside each other on the main thread now: above 0, an event
// being handled arrived while a long job (a board command, a card transfer) waits in its pump.
int NestedPumpDepth();
// Once the display is gone, running the event loop would only let the platform end the process under the
// program's own end, and so would making or changing a window (the X library ends the process when a request
// meets the broken connection): from then on the message pump runs the calls queued for the main thread but
// no events, and the wait box and the hourglass stay as they are.
void LeaveDisplay();

// The UI services of the program: the Qt event loop as the message pump, the wait box above, the
// hourglass as an override cursor.
class QtUiServices final : public os::IUiServices {
public:
    void ProcessMessages() override;
    void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) override;
    void SetMsgText(const std::u16string& message) override;
    void SetMsgProgress(const std::u16string& message, float fraction) override;
    void AddMsgEvent(const std::u16string& line, int32_t level) override;
    void CloseMsgForm() override;
    bool MsgFormShowing() override;
    void SetBusyCursor(bool busy) override;
    bool GetCursorPos(int32_t& x, int32_t& y) override;
    bool SetCursorPos(int32_t x, int32_t y) override;
    void SetScreenCursor(int32_t slot) override;
    int32_t ScreenCursor() override { return m_screenCursor; }

private:
    int m_busy = 0;
    int32_t m_screenCursor = 0;
};

} // namespace ui
