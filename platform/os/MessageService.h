#pragma once

#include <cstdint>
#include <string>

namespace os {

// Message dialog kinds, button bits and results of the GUI library's message dialog.
enum MsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };
enum MsgDlgBtn : unsigned {
    mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3, mbAbort = 1u << 4,
    mbRetry = 1u << 5, mbIgnore = 1u << 6, mbAll = 1u << 7, mbNoToAll = 1u << 8, mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
enum ModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
    mrAll = 8, mrNoToAll = 9, mrYesToAll = 10,
};
// Message-box flags and results of the system message box.
enum MessageBoxFlags : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    // Which button is the default one (Enter presses it): the first unless one of these names another.
    MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Where user messages go: a Qt dialog in the program, a recording fake in tests.
class IMessageService {
public:
    virtual ~IMessageService() = default;
    virtual int MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) = 0;
    virtual int MessageBox(void* owner, const std::u16string& text, const std::u16string& caption,
                           unsigned flags) = 0;
    virtual void Beep() = 0;
};

// The service in use (not owned). Without one installed, messages go to stderr and the default button
// (OK, else Yes, else the first offered) is the answer, so nothing ever waits on a person.
IMessageService& Messages();
void SetMessageService(IMessageService* service);

// The answer a dialog gives when nobody is asked: OK when offered, else Yes, else the first offered button.
int DefaultDialogResult(unsigned buttons);
// The same for a message box: its default button, the one MB_DEFBUTTONn names (the first when the box has
// fewer buttons).
int DefaultMessageBoxResult(unsigned flags);
// The index (0-based) of a message box's default button among its buttons as the box shows them.
int DefaultMessageBoxButton(unsigned flags);
// The result a dialog button gives (mrNone for Help, which closes nothing).
int ButtonResult(MsgDlgBtn button);
// Wide message text for printing and for the Qt side.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

} // namespace os
