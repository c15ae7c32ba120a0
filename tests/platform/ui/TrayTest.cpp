// The tray icon's logic through a recording adapter, the timers it runs on, and the help calls.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ui/CoolTrayIcon.h"
#include "platform/ui/HelpRT.h"
#include "platform/ui/SimpleTimer.h"
#include "tests/support/TestEnv.h"

namespace {

// One tray command, recorded with a copy of the icon data as it was sent, so later changes cannot
// alter earlier records.
struct Call {
    ui::TTrayCommand command;
    ui::TNotifyIconData data;
};

// Tray adapter that always reports the tray as available and every command as successful,
// recording commands and popped-up menus into vectors the fixture owns.
class RecordingTray final : public ui::ITrayAdapter {
public:
    explicit RecordingTray(std::vector<Call>& calls, std::vector<QMenu*>& popups) : m_calls(calls), m_popups(popups) {}
    bool Available() override { return true; }
    bool Notify(ui::TTrayCommand command, const ui::TNotifyIconData& data) override {
        m_calls.push_back({command, data});
        return true;
    }
    void PopupMenu(QMenu* menu, QPoint) override { m_popups.push_back(menu); }

private:
    // These are references, so the vectors must outlive the adapter; TrayFixture declares them
    // before the icon, so they are built first and destroyed last.
    std::vector<Call>& m_calls;
    std::vector<QMenu*>& m_popups;
};

struct TrayFixture {
    std::vector<Call> calls;
    std::vector<QMenu*> popups;
    std::unique_ptr<ui::TCoolTrayIcon> icon;
    // The icon takes ownership of the adapter; owner is the window the minimise test hides.
    explicit TrayFixture(QWidget* owner = nullptr)
        : icon(std::make_unique<ui::TCoolTrayIcon>(std::make_unique<RecordingTray>(calls, popups), owner)) {}
};

TEST(CoolTrayIcon, ShowsHidesAndModifiesWithTheTipOnlyWhenHintsShow) {
    TrayFixture f;
    // Setting the hint while the icon is hidden sends nothing; the tip goes out later with the
    // Add.
    f.icon->SetHint(QStringLiteral("zudoraqv3 — online"));
    EXPECT_TRUE(f.calls.empty());
    f.icon->SetIconVisible(true);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].command, ui::TTrayCommand::Add);
    EXPECT_EQ(f.calls[0].data.tip, QStringLiteral("zudoraqv3 — online"));
    f.icon->SetShowHint(false);
    EXPECT_EQ(f.calls.back().command, ui::TTrayCommand::Modify);
    // With hints off, the Modify carries an empty tip in place of the hint text.
    EXPECT_TRUE(f.calls.back().data.tip.isEmpty());
    f.icon->SetShowHint(true);
    f.icon->SetHint(QString(200, QChar('x')));
    // A 200-character hint is cut to TipMax.
    EXPECT_EQ(f.calls.back().data.tip.size(), ui::TNotifyIconData::TipMax);
    f.icon->SetIconVisible(false);
    EXPECT_EQ(f.calls.back().command, ui::TTrayCommand::Delete);
}

TEST(CoolTrayIcon, BalloonTextAndTitleAreCutAndAShownBalloonIsClearedFirst) {
    TrayFixture f;
    f.icon->SetIconVisible(true);
    // The title of 80 and text of 300 characters are cut to 63 and 255, the timeout of 5 is sent
    // as 5000 ms, and 2 is passed through as the kind.
    EXPECT_TRUE(f.icon->ShowBalloonHint(QString(80, QChar('T')), QString(300, QChar('b')), 5, 2));
    const ui::TNotifyIconData& balloon = f.calls.back().data;
    EXPECT_EQ(balloon.info.size(), 255);
    EXPECT_EQ(balloon.infoTitle.size(), 63);
    EXPECT_EQ(balloon.timeoutMs, 5000u);
    EXPECT_EQ(balloon.infoKind, 2);
    EXPECT_TRUE(balloon.flags & ui::TNotifyIconData::NIF_INFO);
    // The stored data keeps only the message, icon and tip flags; the info flag appears only on
    // the copy that was sent.
    EXPECT_EQ(f.icon->Data().flags, unsigned(ui::TNotifyIconData::NIF_MESSAGE | ui::TNotifyIconData::NIF_ICON |
                                             ui::TNotifyIconData::NIF_TIP));
    const size_t before = f.calls.size();
    // A balloon that is already shown is first cleared with an empty info text, then the new one
    // is sent, giving two calls.
    f.icon->ShowBalloonHint(QStringLiteral("Board"), QStringLiteral("Online"), 3, 1);
    ASSERT_EQ(f.calls.size(), before + 2);
    EXPECT_TRUE(f.calls[before].data.info.isEmpty());
    EXPECT_EQ(f.calls[before + 1].data.info, QStringLiteral("Online"));
}

TEST(CoolTrayIcon, ASingleClickWaitsForTheDoubleClickTimeOnlyWhenDoubleClicksAreWanted) {
    TrayFixture f;
    int clicks = 0;
    f.icon->OnClick = [&] { ++clicks; };
    // With no double-click handler, a click fires at once on button up.
    f.icon->HandleMessage(ui::TTrayMessage::LeftDown, QPoint());
    f.icon->HandleMessage(ui::TTrayMessage::LeftUp, QPoint());
    EXPECT_EQ(clicks, 1);

    int doubles = 0;
    f.icon->OnDblClick = [&] { ++doubles; };
    // Once a double-click handler exists, a single click waits out the 30 ms double-click time
    // before OnClick runs.
    f.icon->SetDoubleClickTime(30);
    f.icon->HandleMessage(ui::TTrayMessage::LeftDown, QPoint());
    f.icon->HandleMessage(ui::TTrayMessage::LeftUp, QPoint());
    EXPECT_EQ(clicks, 1);
    QTRY_COMPARE_WITH_TIMEOUT(clicks, 2, support::HangLimitMs);

    // A double click within the time gives the double click and no click.
    f.icon->HandleMessage(ui::TTrayMessage::LeftDown, QPoint());
    f.icon->HandleMessage(ui::TTrayMessage::LeftUp, QPoint());
    f.icon->HandleMessage(ui::TTrayMessage::LeftDoubleClick, QPoint());
    // The wait outlasts the 30 ms, which proves that no late click follows the double click.
    QTest::qWait(80);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1);

    // A disabled icon ignores mouse messages.
    f.icon->SetEnabled(false);
    f.icon->HandleMessage(ui::TTrayMessage::LeftDoubleClick, QPoint());
    EXPECT_EQ(doubles, 1);
}

TEST(CoolTrayIcon, MenusBalloonEventsCyclingAndATrayRestart) {
    TrayFixture f;
    QMenu menu;
    QAction* restore = menu.addAction(QStringLiteral("Restore"));
    menu.setDefaultAction(restore);
    int restored = 0;
    QObject::connect(restore, &QAction::triggered, [&] { ++restored; });
    f.icon->SetPopupMenu(&menu);
    // Right button down pops up the set menu through the adapter.
    f.icon->HandleMessage(ui::TTrayMessage::RightDown, QPoint());
    EXPECT_EQ(f.popups, std::vector<QMenu*>{&menu});
    // A double click with no double-click handler triggers the menu's default action.
    f.icon->HandleMessage(ui::TTrayMessage::LeftDoubleClick, QPoint());
    EXPECT_EQ(restored, 1);

    int balloonClicks = 0;
    f.icon->OnBalloonHintClick = [&] { ++balloonClicks; };
    f.icon->HandleMessage(ui::TTrayMessage::BalloonClick, QPoint());
    EXPECT_EQ(balloonClicks, 1);

    std::vector<int> cycled;
    QImage a(16, 16, QImage::Format_RGB32), b(16, 16, QImage::Format_RGB32);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    f.icon->SetIconList({QIcon(QPixmap::fromImage(a)), QIcon(QPixmap::fromImage(b))});
    f.icon->SetIconIndex(5); // beyond the list: the last picture
    // Starting from index 1, the last picture, the first cycle step wraps to 0 and the next goes
    // to 1.
    f.icon->SetIconIndex(1);
    f.icon->OnCycle = [&](int next) { cycled.push_back(next); };
    f.icon->SetCycleInterval(10);
    // Cycling is stopped before the indices are read, so no step lands while they are checked.
    f.icon->SetCycleIcons(true);
    QTRY_VERIFY_WITH_TIMEOUT(cycled.size() >= 2, support::HangLimitMs);
    f.icon->SetCycleIcons(false);
    EXPECT_EQ(cycled[0], 0);
    EXPECT_EQ(cycled[1], 1);

    f.calls.clear();
    // A tray restart adds the icon again only if it was visible: nothing while hidden, one Add
    // once shown.
    f.icon->HandleTrayRestarted();
    EXPECT_TRUE(f.calls.empty());
    f.icon->SetIconVisible(true);
    f.calls.clear();
    f.icon->HandleTrayRestarted();
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].command, ui::TTrayCommand::Add);
}

TEST(CoolTrayIcon, MinimisingTheOwnerHidesItToTheTray) {
    QWidget owner;
    owner.show();
    TrayFixture f(&owner);
    f.icon->SetMinimizeToTray(true);
    int minimised = 0;
    f.icon->OnMinimizeToTray = [&] { ++minimised; };
    owner.showMinimized();
    // Hiding follows the minimise asynchronously, so the test waits for it; the icon is made
    // visible at the same time.
    QTRY_VERIFY_WITH_TIMEOUT(!owner.isVisible(), support::HangLimitMs);
    EXPECT_EQ(minimised, 1);
    EXPECT_TRUE(f.icon->IconVisible());
    f.icon->ShowMainForm();
    EXPECT_TRUE(owner.isVisible());
    bool asked = false;
    // OnStartup may set show to false; Loaded then asks it and leaves the owner hidden.
    f.icon->OnStartup = [&](bool& show) {
        asked = true;
        show = false;
    };
    EXPECT_TRUE(f.icon->Loaded());
    EXPECT_TRUE(asked);
    EXPECT_FALSE(owner.isVisible());
}

TEST(SimpleTimer, IntervalZeroStopsTheTicksButStaysEnabledAndOneShotsDisable) {
    // The class counts its timers and running timers globally, so the test compares with the
    // counts before it rather than with zero.
    const int before = ui::TSimpleTimer::HandlerTimerCount();
    int ticks = 0;
    {
        ui::TSimpleTimer timer(10, [&] { ++ticks; });
        EXPECT_EQ(ui::TSimpleTimer::HandlerTimerCount(), before + 1);
        EXPECT_TRUE(timer.Start());
        EXPECT_EQ(ui::TSimpleTimer::HandlerRunningCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, support::HangLimitMs);
        // Interval zero stops the ticks but keeps the timer enabled; setting a nonzero interval
        // later starts it again.
        timer.SetInterval(0);
        EXPECT_TRUE(timer.Enabled());
        EXPECT_FALSE(timer.Running());
        EXPECT_EQ(ui::TSimpleTimer::HandlerRunningCount(), 0);
        const int stopped = ticks;
        QTest::qWait(50);
        EXPECT_EQ(ticks, stopped);
        timer.SetInterval(10);
        EXPECT_TRUE(timer.Running());
        QTRY_VERIFY_WITH_TIMEOUT(ticks > stopped, support::HangLimitMs);
        // Removing the handler also stops the ticks while the timer stays enabled.
        timer.SetOnTimer(nullptr);
        EXPECT_TRUE(timer.Enabled());
        EXPECT_FALSE(timer.Running());

        ui::TSimpleTimer once(10, [&] { ticks = -100; });
        // With auto-disable on, the timer turns itself off after its first tick.
        once.SetAutoDisable(true);
        once.SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, -100, support::HangLimitMs);
        EXPECT_FALSE(once.Enabled());
        // A timer with interval zero and no handler refuses to start.
        ui::TSimpleTimer zero(0, nullptr);
        EXPECT_FALSE(zero.Start());
    }
    // Leaving the block destroys all three timers, which must bring both counts back.
    EXPECT_EQ(ui::TSimpleTimer::HandlerTimerCount(), before);
    EXPECT_EQ(ui::TSimpleTimer::HandlerRunningCount(), 0);
}

TEST(Help, OpensTheHelpPagesAndNamesThePathOfAMissingFile) {
    const std::string path = support::TempDir() + "/zudoraqv3.html";
    // Only the file's existence matters here; its content is a few bytes.
    support::WriteTemp("zudoraqv3.html", {'<', 'p', '>'});
    std::vector<QUrl> opened;
    // A recording opener replaces the desktop one, so no browser opens and the URLs can be
    // checked.
    ui::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    ui::SetHelpFile(path);
    ui::ShowHelp1();
    ui::ShowHelp2();
    ui::ShowHelp3();
    ASSERT_EQ(opened.size(), 3u);
    // The three help calls open the file itself, then the same file at the contents and index
    // anchors.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(path)));
    EXPECT_EQ(opened[1].fragment(), QStringLiteral("contents"));
    EXPECT_EQ(opened[2].fragment(), QStringLiteral("index"));

    std::filesystem::remove(path);
    // Once the file is gone, ShowHelp2 opens nothing and shows an information message naming the
    // full path.
    ui::ShowHelp2();
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(),
              "Help file not found. Help file must be located at \"" + path + "\"");
    EXPECT_EQ(support::Messages().Last().kind, os::mtInformation);
    EXPECT_EQ(support::Messages().Last().buttons, unsigned(os::mbOK));
    // The lambda refers to this test's local vector, so the opener is reset before the vector goes
    // away.
    ui::SetUrlOpener(nullptr);
}

} // namespace
