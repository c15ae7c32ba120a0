#pragma once

// The program's wait box and event pump over Qt, watched: the wait boxes shown (their captions and
// messages) are recorded, and the time spent pumping events is summed. Main-window tests ask what the wait
// box showed; benchmarks tell the event processing apart from the program's own work. The pointer stays
// headless, as in the tests' other UI services.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/UiServices.h"
#include "platform/ui/MsgFormRT.h"

namespace support {

class RecordingUiServices final : public os::IUiServices {
public:
    void ProcessMessages() override {
        const auto start = std::chrono::steady_clock::now();
        m_qt.ProcessMessages();
        Pumping += std::chrono::steady_clock::now() - start;
        ++Pumps;
    }
    void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) override {
        Shown.push_back(caption + u" / " + message);
        m_qt.ShowMsgForm(caption, message, blink);
    }
    void SetMsgText(const std::u16string& message) override { m_qt.SetMsgText(message); }
    void SetMsgProgress(const std::u16string& message, float fraction) override {
        m_qt.SetMsgProgress(message, fraction);
    }
    void AddMsgEvent(const std::u16string& line, int32_t level) override { m_qt.AddMsgEvent(line, level); }
    void CloseMsgForm() override { m_qt.CloseMsgForm(); }
    bool MsgFormShowing() override { return m_qt.MsgFormShowing(); }
    void SetBusyCursor(bool busy) override { m_qt.SetBusyCursor(busy); }

    bool SawWaitBox(const std::u16string& caption) const {
        for (const std::u16string& line : Shown) {
            if (line.rfind(caption, 0) == 0)
                return true;
        }
        return false;
    }

    // Every wait box shown, as "caption / message".
    std::vector<std::u16string> Shown;
    // The time spent in ProcessMessages and how often it ran.
    std::chrono::duration<double> Pumping{0};
    int64_t Pumps = 0;

private:
    ui::QtUiServices m_qt;
};

} // namespace support
