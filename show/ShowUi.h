#pragma once

// What the show model asks of the user interface while it works: the wait box and the processing of
// pending GUI messages. The program installs its windows' implementation; without one every call does
// nothing, so the model runs headless.

#include <string>

namespace show {

// The name the program gives itself in its messages.
inline constexpr char16_t ProgramDisplayName[] = u"Prismet";

class IShowUi {
public:
    virtual ~IShowUi() = default;

    // Lets the GUI handle what is pending (repaints, the wait box), between steps of a long job.
    virtual void ProcessMessages() {}
    // The wait box: see its window for the meaning of each call. They do nothing while no wait box exists.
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
    virtual void CloseMsgForm() {}
};

// The interface in use (not owned); a do-nothing one until SetShowUi installs another.
IShowUi& ShowUi();
void SetShowUi(IShowUi* ui);

} // namespace show
