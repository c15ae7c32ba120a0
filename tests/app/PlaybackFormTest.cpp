// The playback window against the simulated board through the real driver: the frame counter, the
// transport buttons (each frame painted without a painter warning), Escape stopping the laser before the
// window closes, closing during fast playback, and its screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/PlaybackFormRT.h"
#include "core/FrameListRT.h"
#include "show/PlaybackRT.h"
#include "show/ScannerConfigRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/LightTb.h"

using namespace show;

namespace {

// Ends the binary with a message when the guarded block does not finish: a deadlocked main thread
// cannot run a Qt timer.
class Watchdog {
public:
    explicit Watchdog(const char* what) : m_thread([this, what] {
        std::unique_lock lock(m_lock);
        if (!m_done.wait_for(lock, support::HangLimit, [this] { return m_finished; }))
            support::Hung(what);
    }) {}
    ~Watchdog() {
        {
            std::scoped_lock lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// Collects the messages Qt writes to standard error while it lives (from any thread).
class QtMessages {
public:
    QtMessages() {
        s_self = this;
        m_previous = qInstallMessageHandler(&QtMessages::Handle);
    }
    ~QtMessages() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList Containing(const QString& part) {
        std::scoped_lock lock(m_lock);
        return m_texts.filter(part);
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::scoped_lock lock(s_self->m_lock);
        s_self->m_texts << text;
    }

    static inline QtMessages* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_lock;
    QStringList m_texts;
};

class PlaybackForm : public showtest::BoardLink {
protected:
    // The board draws in real time: its buffers are taken at the full wait.
    PlaybackForm() { os::SetWaitScale(1.0); }
    void SetUp() override { core::InitFrameUnit(); }
    void TearDown() override {
        StopPlayback();
        core::ResetLogSystemForTests();
    }

    static bool Pump(const std::function<bool()>& done) {
        return WaitServing([&] {
            QApplication::processEvents();
            return done();
        });
    }

    std::unique_ptr<core::TBoxList> cue = showtest::MakeCue(6, 40, 3);
    TScannerConfig scanner;
    support::ScopedScriptedDialogs dialogs;
};

TEST_F(PlaybackForm, StoppedItShowsTheFirstFrameNumberAndTheNoOutputPicture) {
    TQuoravelComm& comm = Connect();
    app::TPlaybackForm form(*cue, &comm, scanner);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Playback"));
    EXPECT_EQ(form.FrameText(), QStringLiteral("Frame 0001"));
    EXPECT_TRUE(form.sbPlay->isEnabled());
    EXPECT_FALSE(form.sbStop->isEnabled());
    EXPECT_FALSE(form.sbPause->isEnabled());
    EXPECT_FALSE(form.sbPrev->isEnabled());
    EXPECT_FALSE(form.sbNext->isEnabled());
    // The picture's red stroke crosses the panel's centre; a playing frame would be drawn there instead.
    const QImage& picture = form.Picture();
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(centre.red(), 150);
    EXPECT_LT(centre.green(), 80);
    EXPECT_FALSE(IsPlaybackRunning());
}

TEST_F(PlaybackForm, ButtonsDriveThePlaybackAndTheCounterFollowsIt) {
    QtMessages qtMessages;
    TQuoravelComm& comm = Connect();
    app::TPlaybackForm form(*cue, &comm, scanner);
    form.show();
    form.sbPlayClick();
    EXPECT_TRUE(IsPlaybackRunning());
    EXPECT_FALSE(form.sbPlay->isEnabled());
    EXPECT_TRUE(form.sbStop->isEnabled());
    EXPECT_TRUE(form.sbPause->isEnabled());
    EXPECT_FALSE(form.sbNext->isEnabled());
    // The view thread repaints at each frame advance; the counter goes round the cue.
    QStringList counters;
    ASSERT_TRUE(Pump([&] {
        if (counters.isEmpty() || counters.back() != form.FrameText())
            counters << form.FrameText();
        return counters.size() >= 4;
    }));
    EXPECT_GE(form.ViewRepaints(), 3);

    form.sbPauseClick();
    EXPECT_TRUE(form.sbPrev->isEnabled());
    EXPECT_TRUE(form.sbNext->isEnabled());
    EXPECT_FALSE(form.sbPlay->isEnabled());
    // Stepping by hand, from a frame inside the cue (the ends are the playback's own business).
    if (GetPlaybackFrameIndex() == cue->Count() - 1)
        form.sbPrevClick();
    if (GetPlaybackFrameIndex() == 0)
        form.sbNextClick();
    const int held = GetPlaybackFrameIndex();
    form.sbNextClick();
    EXPECT_EQ(GetPlaybackFrameIndex(), held + 1);
    EXPECT_EQ(form.FrameText(), QStringLiteral("Frame %1").arg(held + 2, 4, 10, QLatin1Char('0')));
    form.sbPrevClick();
    EXPECT_EQ(GetPlaybackFrameIndex(), held);
    form.sbPauseClick();
    EXPECT_FALSE(form.sbPrev->isEnabled());

    form.sbStopClick();
    EXPECT_FALSE(IsPlaybackRunning());
    EXPECT_TRUE(form.sbPlay->isEnabled());
    EXPECT_FALSE(form.sbStop->isEnabled());
    EXPECT_FALSE(form.sbPause->isEnabled());
    const showtest::Bytes all = Received();
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(showtest::Bytes(all.end() - 8, all.end()), showtest::Bytes(8, 0)) << "Stop ended the feed";
    EXPECT_EQ(qtMessages.Containing(QStringLiteral("QPainter")), QStringList()) << "each frame paints cleanly";
}

TEST_F(PlaybackForm, EscapeStopsTheLaserBeforeTheWindowCloses) {
    TQuoravelComm& comm = Connect();
    bool runningAtClose = true;
    bool wasPlaying = false;
    dialogs->ExpectForm([&](QDialog& form) {
        auto& playback = dynamic_cast<app::TPlaybackForm&>(form);
        QObject::connect(&playback, &QDialog::finished, [&] { runningAtClose = IsPlaybackRunning(); });
        wasPlaying = IsPlaybackRunning();
        ASSERT_TRUE(Pump([&] { return playback.ViewRepaints() >= 2; }));
        QTest::keyClick(&playback, Qt::Key_Escape);
    });
    app::ShowPlaybackForm(*cue, &comm, scanner);
    EXPECT_TRUE(wasPlaying) << "the window starts playing as it opens";
    EXPECT_FALSE(runningAtClose);
    EXPECT_EQ(dialogs->FormsShown(), std::vector<QString>{QStringLiteral("PlaybackForm")});
    const showtest::Bytes all = Received();
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(showtest::Bytes(all.end() - 8, all.end()), showtest::Bytes(8, 0));
}

TEST_F(PlaybackForm, ClosingDuringFastPlaybackDoesNotDeadlock) {
    TQuoravelComm& comm = Connect();
    auto fast = showtest::MakeCue(2, 4, 5);
    fast->FrameTime = 0.001;
    Watchdog watchdog("closing the playback window while it repaints");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto form = std::make_unique<app::TPlaybackForm>(*fast, &comm, scanner);
        form->sbPlayClick();
        ASSERT_TRUE(Pump([&] { return form->ViewRepaints() >= 1; }));
        // The view thread is most likely waiting on the main thread by now; the join must serve it.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        form.reset();
        EXPECT_FALSE(IsPlaybackRunning());
    }
}

TEST(Screens, PlaybackForm) {
    struct Run final : PlaybackForm {
        void TestBody() override {
            TQuoravelComm& comm = Connect();
            // A cue as a user makes one: a five-pointed star, drawn in two colours.
            core::TBoxList star;
            core::TCadr frame;
            for (int i = 0; i <= 5; ++i) {
                const double a = -3.14159265358979 / 2 + i * 4 * 3.14159265358979 / 5;
                frame.AddXYZC(static_cast<float>(24000 * std::cos(a)), static_cast<float>(24000 * std::sin(a)), 0.0f,
                              i == 0 ? 0 : (i % 2 ? 0x0000FFFF : 0x00FF8000));
            }
            star.AddFrame(frame.CreateBox());
            app::TPlaybackForm form(star, &comm, scanner);
            form.show();
            form.sbPlayClick();
            form.sbPauseClick();
            form.RepaintPreview();
            EXPECT_TRUE(IsPlaybackRunning());
            EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TPlaybackForm")).isEmpty());
        }
        void Go() {
            SetUp();
            TestBody();
            TearDown();
        }
    };
    Run().Go();
}

} // namespace
