// The laser output preview, headless: its 50 ms steps on the scaled clock, a one-frame list, the live
// controls on the drawn pixels of a simple frame, a failure while drawing, and its screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/PreviewFormRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnv.h"

namespace {

// The colour of every point of a test line; the first point of each frame gets colour 0 instead,
// so it draws nothing of its own.
constexpr uint32_t White = 0x00FFFFFF;

// Guards g_log, which the log hook appends to and the tests read and clear.
std::mutex g_logLock;
std::vector<std::string> g_log;
// Installed as the log hook; keeps a copy of each message's text and ignores the level.
void RecordLog(std::string_view text, int32_t) {
    std::scoped_lock lock(g_logLock);
    g_log.emplace_back(text);
}

// A list of frames, each one horizontal white line across the middle half of the range.
std::unique_ptr<core::TBoxList> Lines(int frames) {
    // Each frame is a colour-0 point at x = -16000, then 33 white points from -16000 to 16000 in
    // steps of 1000, at y = f * 10, so frame 2 lies at y = 20.
    auto list = std::make_unique<core::TBoxList>();
    for (int f = 0; f < frames; ++f) {
        core::TCadr frame;
        frame.AddXYZC(-16000.0f, 0.0f, 0.0f, 0);
        for (int x = -16000; x <= 16000; x += 1000)
            frame.AddXYZC(static_cast<float>(x), static_cast<float>(f * 10), 0.0f, White);
        list->AddFrame(frame.CreateBox());
    }
    return list;
}

class PreviewForm : public showtest::ShowTest {
protected:
    void SetUp() override {
        ShowTest::SetUp();
        // The hook is installed for each test and taken away in TearDown, so no later test writes
        // into g_log.
        core::SetLogHook(&RecordLog);
        std::scoped_lock lock(g_logLock);
        g_log.clear();
    }
    void TearDown() override {
        core::SetLogHook(nullptr);
        // Puts the clock back to real time, so a test that sped it up leaves no faster waits to
        // later tests.
        os::SetWaitScale(1.0);
        ShowTest::TearDown();
    }

    // Any colour other than 0 counts as lit, so dimmed pixels are lit too.
    bool Lit(const app::TPreviewForm& form, int x, int y) const { return form.Bitmap().PixelColor(x, y) != 0; }
};

TEST_F(PreviewForm, AdvancesEveryFiftyMillisecondsOfScaledTime) {
    // At a scale of 0.1 the 50 ms step becomes a 5 ms timer interval, which the check below
    // expects.
    os::SetWaitScale(0.1);
    app::TPreviewForm form;
    auto list = Lines(5);
    int modes = 0;
    form.OnModeChanged = [&] { ++modes; };
    form.StartPreview(list.get());
    EXPECT_TRUE(form.Active());
    // StartPreview reports one mode change; StopPreview reports the second.
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(form.tmInt->interval(), 5);
    EXPECT_EQ(form.FrameIndex(), 0);
    std::vector<int> seen;
    // Notes each new frame index until seven have been seen, pumping events so the timer can fire.
    ASSERT_TRUE(support::WaitUntil([&] {
        QApplication::processEvents();
        if (seen.empty() || seen.back() != form.FrameIndex())
            seen.push_back(form.FrameIndex());
        return seen.size() >= 7;
    }));
    // Each change is one step forward, round the list (a loaded machine may let a tick pass unseen).
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i] == (seen[i - 1] + 1) % 5 || seen[i] == (seen[i - 1] + 2) % 5) << i;

    // While paused, a tick leaves the frame index where it is.
    form.SetPaused(true);
    const int held = form.FrameIndex();
    form.tmIntTimer();
    EXPECT_EQ(form.FrameIndex(), held) << "the main window's step command holds the preview";

    form.StopPreview();
    EXPECT_FALSE(form.Active());
    EXPECT_EQ(form.List(), nullptr);
    EXPECT_EQ(modes, 2);
    // After the stop, a tick does not start the timer again, and the index is back at 0.
    form.tmIntTimer();
    EXPECT_FALSE(form.tmInt->isActive());
    EXPECT_EQ(form.FrameIndex(), 0);
}

TEST_F(PreviewForm, AOneFrameListIsRedrawnWithoutLeavingIndexZero) {
    app::TPreviewForm form;
    auto list = Lines(1);
    form.StartPreview(list.get());
    // With one frame, each step wraps to (0 + 1) % 1 = 0, while the frame is still drawn.
    for (int i = 0; i < 4; ++i) {
        form.tmIntTimer();
        EXPECT_EQ(form.FrameIndex(), 0);
    }
    EXPECT_TRUE(form.Active());
    EXPECT_TRUE(Lit(form, 100, 128));
}

TEST_F(PreviewForm, LiveControlsShapeTheDrawnFrame) {
    // The line runs from x = 66 to 190 on row 128 of the 256-pixel panel.
    const struct {
        const char* what;
        app::TPreviewLiveValues live;
        std::vector<std::pair<int, int>> lit, dark;
    } rows[] = {
        {"as stored", {}, {{70, 128}, {128, 128}, {186, 128}}, {{128, 100}, {128, 156}, {40, 128}}},
        {"rotated a quarter about Z", {.RotZ = 90}, {{128, 70}, {128, 186}}, {{70, 128}, {186, 128}}},
        {"zoomed to half", {.Zoom = 50}, {{100, 128}, {156, 128}}, {{70, 128}, {186, 128}}},
        {"moved right by the pad", {.PosX = 0x8000 + 8192}, {{200, 128}}, {{70, 128}}},
        {"no visible points", {.VisiblePoints = 0}, {}, {{70, 128}, {128, 128}, {186, 128}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        app::TPreviewForm form;
        // StartPreview draws the first frame at once with these values, so the pixels can be read
        // without a tick; zoomed to half, the line spans about 97 to 159, so x = 100 and 156 are
        // lit and 70 and 186 are dark.
        form.LiveValues = [&] { return row.live; };
        auto list = Lines(1);
        form.StartPreview(list.get());
        for (auto [x, y] : row.lit)
            EXPECT_TRUE(Lit(form, x, y)) << x << "," << y;
        for (auto [x, y] : row.dark)
            EXPECT_FALSE(Lit(form, x, y)) << x << "," << y;
    }
    // Fade scales the brightness of every lit point.
    app::TPreviewForm form;
    form.LiveValues = [] { return app::TPreviewLiveValues{.Fade = 50}; };
    auto list = Lines(1);
    form.StartPreview(list.get());
    const uint32_t dimmed = form.Bitmap().PixelColor(128, 128);
    // A fade of 50 should leave the blue channel near half of 0xFF; the bounds allow for rounding
    // and blending.
    EXPECT_GT(dimmed & 0xFF, 0x60u);
    EXPECT_LT(dimmed & 0xFF, 0xA0u);
}

TEST_F(PreviewForm, AFailureWhileDrawingLeavesABlackPanelAndStopsThePreview) {
    app::TPreviewForm form;
    auto list = Lines(2);
    bool fail = false;
    // The first frame draws without a throw; only the tick after fail is set makes the live values
    // fail.
    form.LiveValues = [&] {
        if (fail)
            throw std::runtime_error("the live controls went away");
        return app::TPreviewLiveValues{};
    };
    int modes = 0;
    form.OnModeChanged = [&] { ++modes; };
    form.StartPreview(list.get());
    ASSERT_TRUE(Lit(form, 128, 128));
    fail = true;
    form.tmIntTimer();
    EXPECT_FALSE(form.Active());
    EXPECT_FALSE(form.Paused());
    EXPECT_EQ(form.List(), nullptr);
    EXPECT_EQ(modes, 2);
    // Every eighth pixel in each direction is checked to be dark.
    for (int y = 0; y < form.Bitmap().Height(); y += 8)
        for (int x = 0; x < form.Bitmap().Width(); x += 8)
            ASSERT_FALSE(Lit(form, x, y)) << x << "," << y;
    form.tmIntTimer();
    EXPECT_FALSE(form.tmInt->isActive());
    // The lock is taken because the log hook writes to g_log under it.
    std::scoped_lock lock(g_logLock);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "Exception in PreviewForm, pnViewPaint(), play mode stoped"),
              g_log.end());
}

TEST(Screens, PreviewForm) {
    // This test has no fixture, so the frame unit is set up here.
    core::InitFrameUnit();
    app::TPreviewForm form;
    // A cue as a user makes one: a green circle round a red five-pointed star.
    auto cue = std::make_unique<core::TBoxList>();
    core::TCadr frame;
    // A colour-0 point at the circle's start; the 121 points that follow end at angle 0 again,
    // closing the circle.
    frame.AddXYZC(20000.0f, 0.0f, 0.0f, 0);
    for (int i = 0; i <= 120; ++i) {
        const double a = i * 2 * 3.14159265358979 / 120;
        frame.AddXYZC(static_cast<float>(20000 * std::cos(a)), static_cast<float>(20000 * std::sin(a)), 0.0f,
                      0x0000FF00);
    }
    frame.AddXYZC(0.0f, -16000.0f, 0.0f, 0);
    // From the top, each step turns 144 degrees, and the sixth point reaches the start again after
    // 720 degrees.
    for (int i = 0; i <= 5; ++i) {
        const double a = -3.14159265358979 / 2 + i * 4 * 3.14159265358979 / 5;
        frame.AddXYZC(static_cast<float>(16000 * std::cos(a)), static_cast<float>(16000 * std::sin(a)), 0.0f,
                      0x000000FF);
    }
    cue->AddFrame(frame.CreateBox());
    form.LiveValues = [] { return app::TPreviewLiveValues{.RotZ = 20, .Zoom = 90}; };
    form.StartPreview(cue.get());
    // The timer is stopped so that no tick redraws the panel while it is shown and saved.
    form.tmInt->stop();
    form.show();
    EXPECT_TRUE(form.Active());
    // A non-empty result is taken to mean the screenshot was written.
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TPreviewForm")).isEmpty());
    core::ResetLogSystemForTests();
}

} // namespace
