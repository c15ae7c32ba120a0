#pragma once

// The program's icon in the desktop's notification area: balloon hints, the icon's menu, clicks and double
// clicks, icon cycling, and minimising the main window to the tray. All the behaviour lives here; the
// notification area itself is reached through a thin adapter (Qt's QSystemTrayIcon in the program, a
// recording fake in tests). Without a notification area the adapter does nothing and the program runs on.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/SimpleTimer.h"

class QMenu;
class QWidget;

namespace ui {

// What the icon shows, as handed to the notification area.
struct TNotifyIconData {
    enum Flags : unsigned { NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4, NIF_INFO = 0x10 };
    static constexpr int TipMax = 127;
    static constexpr int InfoMax = 255;
    static constexpr int InfoTitleMax = 63;

    unsigned flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    QIcon icon;
    QString tip;
    QString info;
    QString infoTitle;
    uint32_t timeoutMs = 0;
    int infoKind = 0; // 0 none, 1 information, 2 warning, 3 error
};

enum class TTrayCommand { Add, Modify, Delete };

// What comes back from the notification area.
enum class TTrayMessage {
    MouseMove,
    LeftDown,
    LeftUp,
    LeftDoubleClick,
    RightDown,
    RightUp,
    MiddleDown,
    MiddleUp,
    BalloonShow,
    BalloonHide,
    BalloonTimeout,
    BalloonClick,
};

class ITrayAdapter {
public:
    virtual ~ITrayAdapter() = default;
    // False when the desktop has no notification area (the calls then do nothing).
    virtual bool Available() = 0;
    virtual bool Notify(TTrayCommand command, const TNotifyIconData& data) = 0;
    // Opens the menu at a screen point.
    virtual void PopupMenu(QMenu* menu, QPoint at) = 0;
    // Where the icon's messages go (set by the icon).
    std::function<void(TTrayMessage message)> OnMessage;
};

// The adapter over QSystemTrayIcon.
std::unique_ptr<ITrayAdapter> MakeQtTrayAdapter();

class TCoolTrayIcon final : public QObject {
public:
    // The icon over an adapter (owned); the owner window is the one minimised to the tray, and it owns the icon.
    TCoolTrayIcon(std::unique_ptr<ITrayAdapter> adapter, QWidget* owner = nullptr);
    ~TCoolTrayIcon() override;

    bool IconVisible() const { return m_iconVisible; }
    void SetIconVisible(bool visible);
    const QIcon& Icon() const { return m_icon; }
    void SetIcon(const QIcon& icon);
    const std::vector<QIcon>& IconList() const { return m_iconList; }
    void SetIconList(std::vector<QIcon> icons);
    int IconIndex() const { return m_iconIndex; }
    void SetIconIndex(int index);
    bool CycleIcons() const { return m_cycleIcons; }
    void SetCycleIcons(bool cycle);
    uint32_t CycleInterval() const { return m_cycleInterval; }
    void SetCycleInterval(uint32_t intervalMs);
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& hint);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool show);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    QMenu* PopupMenu() const { return m_popupMenu.data(); }
    void SetPopupMenu(QMenu* menu) { m_popupMenu = menu; }
    bool LeftPopup() const { return m_leftPopup; }
    void SetLeftPopup(bool left) { m_leftPopup = left; }
    bool WantEnterExitEvents() const { return m_wantEnterExit; }
    void SetWantEnterExitEvents(bool want);
    bool MinimizeToTray() const { return m_minimizeToTray; }
    void SetMinimizeToTray(bool minimize) { m_minimizeToTray = minimize; }
    // The double-click time the click timer waits for a second click (the desktop's by default).
    void SetDoubleClickTime(uint32_t ms) { m_doubleClickMs = ms; }

    // Shows a balloon (title cut to 63, text to 255 characters); a balloon showing is cleared first.
    bool ShowBalloonHint(const QString& title, const QString& text, uint32_t timeoutSeconds, int kind);
    bool BalloonShowing() const { return m_balloonShowing; }
    // The data last handed to the notification area.
    const TNotifyIconData& Data() const { return m_data; }

    // A message from the notification area, at the pointer's screen position.
    void HandleMessage(TTrayMessage message, QPoint cursor);
    // The notification area came back (the desktop restarted it): a visible icon is added again.
    void HandleTrayRestarted();
    // Hides the owner to the tray; shows it again.
    void HideMainForm();
    void ShowMainForm();
    // After the owner exists: true when OnStartup asked to start hidden (the owner is then not shown).
    bool Loaded();

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at)> OnMouseDown;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at)> OnMouseUp;
    std::function<void(Qt::KeyboardModifiers shift, QPoint at)> OnMouseMove;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseExit;
    std::function<void(int nextIndex)> OnCycle;
    std::function<void()> OnBalloonHintShow;
    std::function<void()> OnBalloonHintHide;
    std::function<void()> OnBalloonHintTimeout;
    std::function<void()> OnBalloonHintClick;
    std::function<void()> OnMinimizeToTray;
    std::function<void(bool& showMainForm)> OnStartup;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    void CycleTick();
    void ClickTick();
    void ExitTick();

    std::unique_ptr<ITrayAdapter> m_adapter;
    QPointer<QWidget> m_owner;
    TNotifyIconData m_data;
    TSimpleTimer m_cycleTimer;
    TSimpleTimer m_clickTimer;
    TSimpleTimer m_exitTimer;
    QIcon m_icon;
    std::vector<QIcon> m_iconList;
    int m_iconIndex = 0;
    bool m_cycleIcons = false;
    uint32_t m_cycleInterval = 0;
    QString m_hint;
    bool m_showHint = true;
    bool m_enabled = true;
    bool m_iconVisible = false;
    QPointer<QMenu> m_popupMenu;
    bool m_leftPopup = false;
    bool m_wantEnterExit = false;
    bool m_minimizeToTray = false;
    bool m_balloonShowing = false;
    uint32_t m_doubleClickMs;
    QPoint m_lastPos;
    bool m_mouseLeft = true;
    bool m_clickStarted = false;
    bool m_clickReady = false;
    bool m_doubleClicked = false;
};

} // namespace ui
