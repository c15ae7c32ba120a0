/*
 * Shows an icon in the system tray and turns what the tray reports into mouse, click,
 * double-click, balloon and enter/exit callbacks. QtTrayAdapter wraps QSystemTrayIcon and splits
 * Qt's whole-click activations into press and release messages. TCoolTrayIcon receives these
 * through the adapter's OnMessage and dispatches them in HandleMessage. The icon's state lives in
 * m_data, which Refresh rebuilds from the icon or icon list, the index and the hint, and resends
 * only while the icon is visible. Three timers cycle the icons, hold back a single click until a
 * double click is ruled out, and poll the cursor to notice an exit. An event filter on the owner
 * window hides it to the tray when it is minimised.
 */
#include "platform/ui/CoolTrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "platform/ui/CursorRT.h"

namespace ui {

namespace {

// How often the pointer is looked at to tell that it left the icon.
constexpr uint32_t ExitPollMs = 20;

// Without a system tray the adapter holds no icon: Available returns false, and Notify does
// nothing but return false.
class QtTrayAdapter final : public ITrayAdapter {
public:
    QtTrayAdapter() {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_tray = std::make_unique<QSystemTrayIcon>();
        // The connection ends when m_tray is destroyed, and m_tray is owned by the adapter, so
        // `this` is valid whenever the lambda runs.
        QObject::connect(m_tray.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
            // Qt reports whole clicks; the icon's logic works from presses and releases.
            switch (why) {
            // Each click becomes a press followed by a release, so TCoolTrayIcon's click logic
            // sees a complete left click.
            case QSystemTrayIcon::Trigger:
                Send(TTrayMessage::LeftDown);
                Send(TTrayMessage::LeftUp);
                break;
            case QSystemTrayIcon::DoubleClick:
                Send(TTrayMessage::LeftDoubleClick);
                break;
            case QSystemTrayIcon::Context:
                Send(TTrayMessage::RightDown);
                Send(TTrayMessage::RightUp);
                break;
            case QSystemTrayIcon::MiddleClick:
                Send(TTrayMessage::MiddleDown);
                Send(TTrayMessage::MiddleUp);
                break;
            default:
                break;
            }
        });
        QObject::connect(m_tray.get(), &QSystemTrayIcon::messageClicked, [this] { Send(TTrayMessage::BalloonClick); });
    }

    bool Available() override { return m_tray != nullptr; }

    // Add and Modify take the same path, and only Add shows the icon.
    bool Notify(TTrayCommand command, const TNotifyIconData& data) override {
        if (!m_tray)
            return false;
        switch (command) {
        case TTrayCommand::Add:
        case TTrayCommand::Modify:
            m_tray->setIcon(data.icon);
            m_tray->setToolTip(data.tip);
            if (command == TTrayCommand::Add)
                m_tray->show();
            // An empty info text shows nothing. This is what ShowBalloonHint sends to clear an
            // earlier balloon.
            if ((data.flags & TNotifyIconData::NIF_INFO) && !data.info.isEmpty()) {
                // infoKind is clamped to 0..3 before indexing, so 7 shows Critical and -1 shows
                // NoIcon.
                static const QSystemTrayIcon::MessageIcon kinds[] = {
                    QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information, QSystemTrayIcon::Warning,
                    QSystemTrayIcon::Critical};
                m_tray->showMessage(data.infoTitle, data.info, kinds[std::clamp(data.infoKind, 0, 3)],
                                    int(data.timeoutMs));
                Send(TTrayMessage::BalloonShow);
                // The timeout timer is parented to m_tray, so it is dropped if the tray icon is
                // destroyed first.
                QTimer::singleShot(int(data.timeoutMs), m_tray.get(), [this] { Send(TTrayMessage::BalloonTimeout); });
            }
            return true;
        // Delete only hides the icon. The QSystemTrayIcon is kept for a later Add.
        case TTrayCommand::Delete:
            m_tray->hide();
            return true;
        }
        return false;
    }

    void PopupMenu(QMenu* menu, QPoint at) override {
        if (menu)
            menu->popup(at);
    }

private:
    // Messages are dropped while OnMessage is empty, as it is once TCoolTrayIcon's destructor has
    // cleared it.
    void Send(TTrayMessage message) {
        if (OnMessage)
            OnMessage(message);
    }

    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace

std::unique_ptr<ITrayAdapter> MakeQtTrayAdapter() {
    return std::make_unique<QtTrayAdapter>();
}

// The double-click interval is read once, here. Later changes to the style hint are not seen. The
// owner may be null, in which case no filter is installed and the show and hide calls do nothing.
TCoolTrayIcon::TCoolTrayIcon(std::unique_ptr<ITrayAdapter> adapter, QWidget* owner)
    : QObject(owner), m_adapter(std::move(adapter)), m_owner(owner),
      m_doubleClickMs(uint32_t(QGuiApplication::styleHints()->mouseDoubleClickInterval())) {
    // The cursor position is read when the message arrives, because the adapter does not carry
    // one.
    m_adapter->OnMessage = [this](TTrayMessage message) { HandleMessage(message, CursorPos()); };
    m_cycleTimer.SetOnTimer([this] { CycleTick(); });
    m_clickTimer.SetOnTimer([this] { ClickTick(); });
    m_exitTimer.SetOnTimer([this] { ExitTick(); });
    // The exit timer only runs while SetWantEnterExitEvents(true) is in force.
    m_exitTimer.SetInterval(ExitPollMs);
    if (m_owner)
        m_owner->installEventFilter(this);
}

// The icon is deleted before OnMessage is cleared, so nothing reaches this object for the rest of
// its destruction.
TCoolTrayIcon::~TCoolTrayIcon() {
    if (m_owner)
        m_owner->removeEventFilter(this);
    SetIconVisible(false);
    m_adapter->OnMessage = nullptr;
}

// The flags are reset to the usual three, without NIF_INFO, so a refresh never brings back a
// balloon. The index is clamped: with 3 icons, index 5 shows icon 2 and index -1 shows icon 0. The
// tip is empty when hints are off, and otherwise cut to TipMax. While the icon is hidden, m_data
// just waits for the Add.
void TCoolTrayIcon::Refresh() {
    m_data.flags = TNotifyIconData::NIF_MESSAGE | TNotifyIconData::NIF_ICON | TNotifyIconData::NIF_TIP;
    if (!m_iconList.empty())
        m_data.icon = m_iconList[size_t(std::clamp(m_iconIndex, 0, int(m_iconList.size()) - 1))];
    else
        m_data.icon = m_icon;
    m_data.tip = (m_showHint && !m_hint.isEmpty()) ? m_hint.left(TNotifyIconData::TipMax) : QString();
    if (m_iconVisible)
        m_adapter->Notify(TTrayCommand::Modify, m_data);
}

// Nothing happens when the value is unchanged, so Add is never sent twice. Refresh runs before
// m_iconVisible is set, so it does not send a Modify ahead of the Add.
void TCoolTrayIcon::SetIconVisible(bool visible) {
    if (visible == m_iconVisible)
        return;
    if (visible) {
        Refresh();
        m_iconVisible = true;
        m_adapter->Notify(TTrayCommand::Add, m_data);
    } else {
        m_iconVisible = false;
        m_adapter->Notify(TTrayCommand::Delete, m_data);
        // A hidden icon carries no balloon, so the next ShowBalloonHint skips the clearing step.
        m_balloonShowing = false;
    }
}

void TCoolTrayIcon::SetIcon(const QIcon& icon) {
    m_icon = icon;
    Refresh();
}

void TCoolTrayIcon::SetIconList(std::vector<QIcon> icons) {
    m_iconList = std::move(icons);
    Refresh();
}

void TCoolTrayIcon::SetIconIndex(int index) {
    m_iconIndex = index;
    Refresh();
}

// An interval of 0 keeps cycling stopped even when cycling is asked for.
void TCoolTrayIcon::SetCycleIcons(bool cycle) {
    m_cycleIcons = cycle;
    m_cycleTimer.SetInterval(m_cycleInterval);
    if (cycle && m_cycleInterval > 0)
        m_cycleTimer.Start();
    else
        m_cycleTimer.Stop();
}

void TCoolTrayIcon::SetCycleInterval(uint32_t intervalMs) {
    m_cycleInterval = intervalMs;
    m_cycleTimer.SetInterval(intervalMs);
    // This starts the timer when cycling was switched on earlier while the interval was still 0.
    if (m_cycleIcons && intervalMs > 0 && !m_cycleTimer.Running())
        m_cycleTimer.Start();
}

void TCoolTrayIcon::SetHint(const QString& hint) {
    m_hint = hint;
    Refresh();
}

void TCoolTrayIcon::SetShowHint(bool show) {
    m_showHint = show;
    Refresh();
}

void TCoolTrayIcon::SetWantEnterExitEvents(bool want) {
    m_wantEnterExit = want;
    if (want)
        m_exitTimer.Start();
    else
        m_exitTimer.Stop();
}

// A balloon still showing is first cleared with a Modify that carries only NIF_INFO and empty
// text. Then the text is cut to length, seconds become milliseconds (10 becomes 10000) and the
// kind is clamped.
bool TCoolTrayIcon::ShowBalloonHint(const QString& title, const QString& text, uint32_t timeoutSeconds, int kind) {
    if (m_balloonShowing) {
        TNotifyIconData clear = m_data;
        clear.flags = TNotifyIconData::NIF_INFO;
        clear.info.clear();
        clear.infoTitle.clear();
        m_adapter->Notify(TTrayCommand::Modify, clear);
        m_balloonShowing = false;
    }
    m_data.flags = TNotifyIconData::NIF_INFO;
    m_data.info = text.left(TNotifyIconData::InfoMax);
    m_data.infoTitle = title.left(TNotifyIconData::InfoTitleMax);
    m_data.timeoutMs = timeoutSeconds * 1000;
    m_data.infoKind = std::clamp(kind, 0, 3);
    const bool shown = m_adapter->Notify(TTrayCommand::Modify, m_data);
    // The result is the adapter's answer, which is false when there is no tray.
    m_balloonShowing = shown;
    // The flags are restored without NIF_INFO, so a later Refresh or HandleTrayRestarted never
    // shows the balloon again.
    m_data.flags = TNotifyIconData::NIF_MESSAGE | TNotifyIconData::NIF_ICON | TNotifyIconData::NIF_TIP;
    return shown;
}

// The index advances with wrap-around: with 3 icons, 2 goes to 0 and -1 goes to 0. OnCycle sees
// the new index before it is shown.
void TCoolTrayIcon::CycleTick() {
    if (m_iconList.empty())
        return;
    const int next = (m_iconIndex + 1) % int(m_iconList.size());
    if (OnCycle)
        OnCycle(next);
    SetIconIndex(next);
}

// Runs once the double-click interval has passed after a left press. A click is reported only if a
// release came and no double click did: press and release give OnClick, while press plus a double
// click give nothing.
void TCoolTrayIcon::ClickTick() {
    m_clickTimer.Stop();
    const bool click = !m_doubleClicked && m_clickReady;
    m_clickReady = false;
    m_doubleClicked = false;
    if (click && OnClick)
        OnClick();
}

// The cursor counts as having left as soon as its position differs from the one the last MouseMove
// recorded. It is reported once until the next move.
void TCoolTrayIcon::ExitTick() {
    if (m_mouseLeft || !m_wantEnterExit)
        return;
    if (CursorPos() != m_lastPos) {
        m_mouseLeft = true;
        if (OnMouseExit)
            OnMouseExit();
    }
}

// While disabled, every message is dropped, including those that would clear m_balloonShowing.
void TCoolTrayIcon::HandleMessage(TTrayMessage message, QPoint cursor) {
    if (!m_enabled)
        return;
    // The modifiers are read now, not at the time of the tray event.
    const Qt::KeyboardModifiers shift = QGuiApplication::keyboardModifiers();
    switch (message) {
    case TTrayMessage::MouseMove:
        if (m_wantEnterExit && m_mouseLeft) {
            m_mouseLeft = false;
            if (OnMouseEnter)
                OnMouseEnter();
        }
        if (OnMouseMove)
            OnMouseMove(shift, cursor);
        m_lastPos = cursor;
        break;
    // Only when a double-click handler exists does the press start the timer, so the single click
    // waits for ClickTick. Without one, LeftUp reports the click at once.
    case TTrayMessage::LeftDown:
        if (OnDblClick) {
            m_clickTimer.SetInterval(m_doubleClickMs);
            m_clickTimer.Start();
        }
        if (OnMouseDown)
            OnMouseDown(Qt::LeftButton, shift, cursor);
        // Pairs the press with a release, so a release without a press is not a click.
        m_clickStarted = true;
        if (m_leftPopup && m_popupMenu)
            m_adapter->PopupMenu(m_popupMenu, cursor);
        break;
    case TTrayMessage::LeftUp:
        if (m_clickStarted) {
            m_clickStarted = false;
            m_clickReady = true;
        }
        // While the timer runs, the click is left to ClickTick.
        if (!m_clickTimer.Running() && m_clickReady) {
            m_clickReady = false;
            if (OnClick)
                OnClick();
        }
        if (OnMouseUp)
            OnMouseUp(Qt::LeftButton, shift, cursor);
        break;
    case TTrayMessage::LeftDoubleClick:
        m_clickReady = false;
        // m_doubleClicked is read only by ClickTick, which then reports no click.
        m_doubleClicked = true;
        if (OnDblClick)
            OnDblClick();
        // The menu's default action runs on a double click only when the menu belongs to the right
        // button.
        if (m_popupMenu && !m_leftPopup)
            if (QAction* action = m_popupMenu->defaultAction())
                action->trigger();
        break;
    case TTrayMessage::RightDown:
        if (OnMouseDown)
            OnMouseDown(Qt::RightButton, shift, cursor);
        // A right press opens the menu whenever one is set, whatever m_leftPopup says.
        if (m_popupMenu)
            m_adapter->PopupMenu(m_popupMenu, cursor);
        break;
    case TTrayMessage::RightUp:
        if (OnMouseUp)
            OnMouseUp(Qt::RightButton, shift, cursor);
        break;
    case TTrayMessage::MiddleDown:
        if (OnMouseDown)
            OnMouseDown(Qt::MiddleButton, shift, cursor);
        break;
    case TTrayMessage::MiddleUp:
        if (OnMouseUp)
            OnMouseUp(Qt::MiddleButton, shift, cursor);
        break;
    case TTrayMessage::BalloonShow:
        if (OnBalloonHintShow)
            OnBalloonHintShow();
        break;
    case TTrayMessage::BalloonHide:
        m_balloonShowing = false;
        if (OnBalloonHintHide)
            OnBalloonHintHide();
        break;
    case TTrayMessage::BalloonTimeout:
        m_balloonShowing = false;
        if (OnBalloonHintTimeout)
            OnBalloonHintTimeout();
        break;
    case TTrayMessage::BalloonClick:
        m_balloonShowing = false;
        if (OnBalloonHintClick)
            OnBalloonHintClick();
        break;
    }
}

// Re-adds the icon with the current m_data. Its flags never carry NIF_INFO here, so no balloon is
// replayed.
void TCoolTrayIcon::HandleTrayRestarted() {
    if (m_iconVisible)
        m_adapter->Notify(TTrayCommand::Add, m_data);
}

void TCoolTrayIcon::HideMainForm() {
    if (m_owner)
        m_owner->hide();
    SetIconVisible(true);
}

// A minimised window is restored to normal size rather than shown minimised. Raising and
// activating it brings it to the front.
void TCoolTrayIcon::ShowMainForm() {
    if (!m_owner)
        return;
    if (m_owner->isMinimized())
        m_owner->showNormal();
    else
        m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
}

// OnStartup may set `show` to false. The result is true when the form should start hidden, even if
// there is no owner to hide.
bool TCoolTrayIcon::Loaded() {
    bool show = true;
    if (OnStartup)
        OnStartup(show);
    if (!show && m_owner)
        m_owner->hide();
    return !show;
}

// Only the owner's change into the minimised state counts, and only when minimise-to-tray is on.
// The event is still passed on.
bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_owner && event->type() == QEvent::WindowStateChange && m_minimizeToTray &&
        m_owner->isMinimized()) {
        if (OnMinimizeToTray)
            OnMinimizeToTray();
        // Hidden once the minimise has finished, so the window system sees a whole state change.
        QTimer::singleShot(0, this, [this] { HideMainForm(); });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ui
