#pragma once

#include <QMessageBox>

#include <map>
#include <memory>
#include <string>

#include "platform/os/MessageService.h"

namespace ui {

// The program's message dialogs as Qt message boxes, modal and shown above the window the user works in. Calls from a
// worker thread are carried to the GUI thread and wait there for the answer.
class QtMessageService final : public os::IMessageService {
public:
    int MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) override;
    int MessageBox(void* owner, const std::u16string& text, const std::u16string& caption, unsigned flags) override;
    void Beep() override;
};

// A built dialog with the result each of its buttons gives, and the result when it ends without one (the
// program's end). Its close box and Escape press its escape button: Cancel where it has one, else its only
// button; a box without one stays up until a button is pressed.
struct BuiltMessageBox {
    std::unique_ptr<QMessageBox> box;
    std::map<QAbstractButton*, int> results;
    int closedResult = 0;
};
BuiltMessageBox BuildMessageDialog(const std::u16string& text, int kind, unsigned buttons);
BuiltMessageBox BuildMessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags);
// Shows a built dialog modally and gives the result of the button pressed. A box without a parent goes to the
// window the user works in (the active modal window, else the active window) and shows above it; a window
// marked as closing by itself passes it on to the window under it. A box whose owner goes while it is up
// moves to the window under the owner and stays until it is answered.
int RunMessageBox(BuiltMessageBox& built);
// Marks a window that closes by itself (a notice, a preview that a mode change ends) as no owner for messages.
void MarkWindowClosingByItself(QWidget* window);

} // namespace ui
