#include "platform/ui/QtMessageService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

#include <iterator>

#include "platform/os/Thread.h"
#include "platform/ui/MsgFormRT.h"
#include "platform/ui/OpenWork.h"

namespace ui {

namespace {

constexpr unsigned MessageBoxButtonMask = 0x0F;
constexpr unsigned MessageBoxIconMask = 0xF0;

struct DialogButton {
    os::MsgDlgBtn bit;
    QMessageBox::StandardButton standard; // NoButton: a button of our own with the text below
    const char* text;
};

// In the order the dialog shows them.
constexpr DialogButton DialogButtons[] = {
    {os::mbYes, QMessageBox::Yes, nullptr},         {os::mbNo, QMessageBox::No, nullptr},
    {os::mbOK, QMessageBox::Ok, nullptr},           {os::mbCancel, QMessageBox::Cancel, nullptr},
    {os::mbAbort, QMessageBox::Abort, nullptr},     {os::mbRetry, QMessageBox::Retry, nullptr},
    {os::mbIgnore, QMessageBox::Ignore, nullptr},   {os::mbAll, QMessageBox::NoButton, "&All"},
    {os::mbNoToAll, QMessageBox::NoToAll, nullptr}, {os::mbYesToAll, QMessageBox::YesToAll, nullptr},
};

QMessageBox::Icon DialogIcon(int kind) {
    switch (kind) {
    case os::mtWarning:
        return QMessageBox::Warning;
    case os::mtError:
        return QMessageBox::Critical;
    case os::mtInformation:
        return QMessageBox::Information;
    case os::mtConfirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QString DialogCaption(int kind) {
    switch (kind) {
    case os::mtWarning:
        return QStringLiteral("Warning");
    case os::mtError:
        return QStringLiteral("Error");
    case os::mtInformation:
        return QStringLiteral("Information");
    case os::mtConfirmation:
        return QStringLiteral("Confirm");
    default:
        return QApplication::applicationName();
    }
}

QMessageBox::Icon BoxIcon(unsigned flags) {
    switch (flags & MessageBoxIconMask) {
    case os::MB_ICONERROR:
        return QMessageBox::Critical;
    case os::MB_ICONQUESTION:
        return QMessageBox::Question;
    case os::MB_ICONWARNING:
        return QMessageBox::Warning;
    case os::MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

struct BoxButton {
    QMessageBox::StandardButton standard;
    int result;
};

std::vector<BoxButton> BoxButtons(unsigned flags) {
    switch (flags & MessageBoxButtonMask) {
    case os::MB_OKCANCEL:
        return {{QMessageBox::Ok, os::IDOK}, {QMessageBox::Cancel, os::IDCANCEL}};
    case os::MB_ABORTRETRYIGNORE:
        return {
            {QMessageBox::Abort, os::IDABORT}, {QMessageBox::Retry, os::IDRETRY}, {QMessageBox::Ignore, os::IDIGNORE}};
    case os::MB_YESNOCANCEL:
        return {{QMessageBox::Yes, os::IDYES}, {QMessageBox::No, os::IDNO}, {QMessageBox::Cancel, os::IDCANCEL}};
    case os::MB_YESNO:
        return {{QMessageBox::Yes, os::IDYES}, {QMessageBox::No, os::IDNO}};
    case os::MB_RETRYCANCEL:
        return {{QMessageBox::Retry, os::IDRETRY}, {QMessageBox::Cancel, os::IDCANCEL}};
    default:
        return {{QMessageBox::Ok, os::IDOK}};
    }
}

QAbstractButton* ButtonWithResult(const BuiltMessageBox& built, int result) {
    for (const auto& [button, value] : built.results) {
        if (value == result)
            return button;
    }
    return nullptr;
}

// The close box and Escape answer Cancel where the question offers it, and a message with one button as
// that button. Any other question (Yes and No, Abort, Retry and Ignore) has no answer for them: Qt would take
// its No for one, so the box gets no escape button and stays up until one of its buttons is pressed.
void SetCloseAnswer(BuiltMessageBox& built, int cancel) {
    QAbstractButton* escape = ButtonWithResult(built, cancel);
    if (!escape && built.results.size() == 1)
        escape = built.results.begin()->first;
    if (escape)
        built.box->setEscapeButton(escape);
}

} // namespace

BuiltMessageBox BuildMessageDialog(const std::u16string& text, int kind, unsigned buttons) {
    BuiltMessageBox built;
    built.box = std::make_unique<QMessageBox>(DialogIcon(kind), DialogCaption(kind), QString::fromStdU16String(text));
    // Help is left out: it would close the dialog without an answer, and there is no help to show.
    for (const DialogButton& b : DialogButtons) {
        if (!(buttons & b.bit))
            continue;
        QAbstractButton* button = b.standard != QMessageBox::NoButton
                                      ? built.box->addButton(b.standard)
                                      : built.box->addButton(QString::fromLatin1(b.text), QMessageBox::AcceptRole);
        built.results[button] = os::ButtonResult(b.bit);
    }
    if (built.results.empty())
        built.results[built.box->addButton(QMessageBox::Ok)] = os::mrOk;

    // The default button is OK, else Yes, else the first.
    if (QAbstractButton* button = ButtonWithResult(built, os::DefaultDialogResult(buttons)))
        built.box->setDefaultButton(qobject_cast<QPushButton*>(button));
    SetCloseAnswer(built, os::mrCancel);
    built.closedResult = os::mrCancel;
    return built;
}

BuiltMessageBox BuildMessageBox(const std::u16string& text, const std::u16string& caption, unsigned flags) {
    BuiltMessageBox built;
    built.box = std::make_unique<QMessageBox>(BoxIcon(flags), QString::fromStdU16String(caption),
                                              QString::fromStdU16String(text));
    const std::vector<BoxButton> buttons = BoxButtons(flags);
    for (const BoxButton& b : buttons)
        built.results[built.box->addButton(b.standard)] = b.result;
    // The first button is the default one, unless the flags name another (MB_DEFBUTTONn).
    built.box->setDefaultButton(buttons[static_cast<size_t>(os::DefaultMessageBoxButton(flags))].standard);
    SetCloseAnswer(built, os::IDCANCEL);
    built.closedResult = buttons.size() == 1 ? buttons.front().result : os::IDCANCEL;
    return built;
}

namespace {

constexpr const char* ClosesByItselfProperty = "zqClosesByItself";

// The window of widget, or when that window closes by itself the first window under it that does not.
QWidget* LastingWindow(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    while (window && window->property(ClosesByItselfProperty).toBool())
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

QWidget* MessageOwner() {
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    // The wait box only tells what a long command is doing; the command's own window stays the one the user
    // works in, and the wait box may close while the message is up.
    if (owner && dynamic_cast<TMsgForm*>(owner))
        owner = nullptr;
    return LastingWindow(owner);
}

bool AnyWindowStaysOnTop(const QWidget* except) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != except && window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
            window->windowType() != Qt::ToolTip)
            return true;
    }
    return false;
}

// Shows the box as the owner's own dialog (none: a window of its own), on top while a window of the program is.
void PlaceBox(QMessageBox& box, QWidget* owner) {
    if (owner && owner != &box)
        box.setParent(owner, box.windowFlags() | Qt::Dialog);
    if (AnyWindowStaysOnTop(&box))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// Refuses the close box and Escape of a box that has no answer for them, until one of its buttons is pressed.
// The answer is remembered from the box's signal: the filter also sees the events of the box's destruction,
// when the box is no longer a message box to ask.
class HoldUntilAnswered final : public QObject {
public:
    explicit HoldUntilAnswered(QMessageBox& box) : QObject(&box), m_box(&box) {
        box.installEventFilter(this);
        connect(&box, &QMessageBox::buttonClicked, this, [this] { m_answered = true; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_box || m_answered)
            return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
            return true;
        return false;
    }

private:
    const QObject* m_box;
    bool m_answered = false;
};

// A box's owner may go while the box is up (a window closed from a timer, a board's notice). The box leaves
// it before the owner takes its children down, so that it is not destroyed unanswered, and says so.
class OwnerWatch {
public:
    explicit OwnerWatch(QMessageBox& box) {
        QWidget* owner = box.parentWidget();
        if (!owner)
            return;
        m_under = LastingWindow(owner->parentWidget());
        m_connection = QObject::connect(owner, &QObject::destroyed, &box, [this, &box] {
            box.setParent(nullptr, box.windowFlags());
            m_displaced = true;
        });
    }
    ~OwnerWatch() { QObject::disconnect(m_connection); }
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    bool Displaced() const { return m_displaced; }
    // The window under the owner that was there when the box went up, while it is still there.
    QWidget* Under() const { return m_under; }

private:
    QPointer<QWidget> m_under;
    QMetaObject::Connection m_connection;
    bool m_displaced = false;
};

} // namespace

int RunMessageBox(BuiltMessageBox& built) {
    // The program ends without questions: the box gives the answer its close box gives, unshown.
    if (EndingWithoutQuestions())
        return built.closedResult;
    const TModalRun run;
    QMessageBox& box = *built.box;
    // A message belongs to the window the user works in: it is shown as that window's own dialog, which the
    // window manager keeps above it, and it stays on top while any of the program's windows does, so that a
    // window kept on top (the text tool's, the XY pad's) never hides the message it waits on.
    // The modality first: a message box that is given one takes its parent again with its flags reset.
    box.setWindowModality(Qt::ApplicationModal);
    PlaceBox(box, box.parentWidget() ? nullptr : MessageOwner());
    if (!box.escapeButton())
        new HoldUntilAnswered(box);
    const QPointer<QMessageBox> alive(&box);
    for (;;) {
        OwnerWatch watch(box);
        box.exec();
        // Only the program's end takes down a box that has left its owner.
        if (!alive) {
            static_cast<void>(built.box.release());
            return built.closedResult;
        }
        // A box whose owner went meanwhile is up again above the window under it, until it is answered.
        if (box.clickedButton() || !watch.Displaced() || EndingWithoutQuestions())
            break;
        PlaceBox(box, watch.Under() ? watch.Under() : MessageOwner());
    }
    const auto it = built.results.find(box.clickedButton());
    return it != built.results.end() ? it->second : built.closedResult;
}

void MarkWindowClosingByItself(QWidget* window) {
    window->setProperty(ClosesByItselfProperty, true);
}

int QtMessageService::MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) {
    if (!os::IsMainThread()) {
        int result = os::mrNone;
        os::invokeOnMainBlocking([&] { result = MessageDialog(text, kind, buttons, helpContext); });
        return result;
    }
    BuiltMessageBox built = BuildMessageDialog(text, kind, buttons);
    return RunMessageBox(built);
}

int QtMessageService::MessageBox(void*, const std::u16string& text, const std::u16string& caption, unsigned flags) {
    // The owner is an opaque handle from the original interface; the box goes to the window the user works in.
    if (!os::IsMainThread()) {
        int result = os::IDCANCEL;
        os::invokeOnMainBlocking([&] { result = MessageBox(nullptr, text, caption, flags); });
        return result;
    }
    BuiltMessageBox built = BuildMessageBox(text, caption, flags);
    return RunMessageBox(built);
}

void QtMessageService::Beep() {
    if (!os::IsMainThread()) {
        os::invokeOnMain([] { QApplication::beep(); });
        return;
    }
    QApplication::beep();
}

} // namespace ui
