#pragma once

// What the layers below the windows ask of the user interface while they work: the wait box, the message
// pump, the hourglass cursor and the beep. The program installs its Qt implementation; until then a
// headless one answers, so the device link and the show model run in tests without any window. User
// messages themselves go through the message service (MessageService.h).

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/os/MessageService.h"
#include "platform/os/Thread.h"

namespace os {

class IUiServices {
public:
    virtual ~IUiServices() = default;

    // Lets pending GUI work run (repaints, timers, input, calls queued for the main thread). Headless, only
    // the queued main-thread calls run.
    virtual void ProcessMessages() { ProcessMainThreadCalls(); }

    // The wait box: one process-wide window. Every call but ShowMsgForm does nothing while none exists.
    virtual void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) {
        (void)caption;
        (void)message;
        (void)blink;
    }
    virtual void SetMsgText(const std::u16string& message) { (void)message; }
    // A negative fraction hides the bar; an empty message keeps the current one.
    virtual void SetMsgProgress(const std::u16string& message, float fraction) {
        (void)message;
        (void)fraction;
    }
    // Adds an event line with its log level code.
    virtual void AddMsgEvent(const std::u16string& line, int32_t level) {
        (void)line;
        (void)level;
    }
    virtual void CloseMsgForm() {}
    virtual bool MsgFormShowing() { return false; }

    // The hourglass while a long job runs on the main thread.
    virtual void SetBusyCursor(bool busy) { (void)busy; }
    virtual void Beep() { Messages().Beep(); }

    // The pointer on the screen. Headless there is none: the position reads (0, 0) and false.
    virtual bool GetCursorPos(int32_t& x, int32_t& y) {
        x = 0;
        y = 0;
        return false;
    }
    // Moves the pointer (the controls that hold it in place while dragging). False where the platform cannot
    // move it; the caller then works from relative movement instead.
    virtual bool SetCursorPos(int32_t x, int32_t y) {
        (void)x;
        (void)y;
        return false;
    }
    // The screen cursor: a cursor slot shown over every window while set (0, the default, shows each
    // window's own cursor again).
    virtual void SetScreenCursor(int32_t slot) { m_screenCursor = slot; }
    virtual int32_t ScreenCursor() { return m_screenCursor; }

private:
    int32_t m_screenCursor = 0;
};

namespace detail {
inline std::atomic<IUiServices*>& InstalledUiServices() {
    static std::atomic<IUiServices*> installed{nullptr};
    return installed;
}
} // namespace detail

// The services in use (not owned): the installed ones, else the headless ones.
inline IUiServices& UiServices() {
    static IUiServices headless;
    IUiServices* installed = detail::InstalledUiServices().load();
    return installed ? *installed : headless;
}

// Installs services (not owned); nullptr puts the headless ones back.
inline void SetUiServices(IUiServices* services) {
    detail::InstalledUiServices().store(services);
}

} // namespace os
