#pragma once

// The editor state with a small animation, its undo history, a view and the editor tools over them, as the
// editor window sets them up; messages for the status line are recorded.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/MyListRT.h"
#include "core/PointsRT.h"
#include "editors/DrawView.h"
#include "editors/ToolsRT.h"
#include "editors/Undo3D.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/TestEnv.h"

namespace editortest {

struct Pt {
    float X, Y;
    int32_t Colour;
    bool Selected = false;
};

inline std::unique_ptr<core::TBoxEx> FrameOf(const std::vector<Pt>& points) {
    core::TCadr cadr;
    for (const Pt& p : points) {
        core::TPointRec r;
        r.X = p.X;
        r.Y = p.Y;
        r.Color = p.Colour;
        cadr.AddPoint(r);
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

// A lit corner of two 4096-unit lines, and the same with its lit lines cut into steps of 1024 units (what
// the visible density window makes of it at that step).
inline const std::vector<Pt> CornerLine = {{0, 0, 0}, {4096, 0, 255}, {4096, 4096, 255}};
inline const std::vector<Pt> CornerLineAtStep1024 = {{0, 0, 0},          {1024, 0, 255},    {2048, 0, 255},
                                                     {3072, 0, 255},     {4096, 0, 255},    {4096, 1024, 255},
                                                     {4096, 2048, 255},  {4096, 3072, 255}, {4096, 4096, 255}};

// The edited points as (X, Y, colour, selected), for comparing point by point.
inline std::vector<Pt> PointsOf(const core::TPointList& list) {
    std::vector<Pt> out;
    for (int i = 0; i < list.Count(); ++i) {
        const core::T3Point& p = *list.GetPoint(i);
        out.push_back(Pt{p.X, p.Y, p.Colour, p.Selected != 0});
    }
    return out;
}

inline void ExpectPoints(const core::TPointList& list, const std::vector<Pt>& expected, float tolerance = 0.5f) {
    ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const core::T3Point& p = *list.GetPoint(i);
        EXPECT_NEAR(p.X, expected[static_cast<size_t>(i)].X, tolerance);
        EXPECT_NEAR(p.Y, expected[static_cast<size_t>(i)].Y, tolerance);
        EXPECT_EQ(p.Colour, expected[static_cast<size_t>(i)].Colour);
        EXPECT_EQ(p.Selected != 0, expected[static_cast<size_t>(i)].Selected);
    }
}

class ToolsTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        core::RegisterClipboardFormats();
        m_swap =
            support::TempDir() + "/tools-swap-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(m_swap);
        m_animation = std::make_unique<core::TBoxList>();
        State().Animation = m_animation.get();
        Undo = std::make_unique<editors::TUndo3D>(State(), m_swap);
        View.SetSurfaceSize(400, 300);
        View.FitView(1.0f);
        Tools = std::make_unique<editors::TEditTools>(State(), *Undo, View);
        Tools->OnMessage = [this](const std::string& m) { Messages.push_back(m); };
    }
    void TearDown() override {
        Tools.reset();
        Undo.reset();
        State().Animation = nullptr;
        m_animation.reset();
        std::filesystem::remove_all(m_swap);
        EditorTest::TearDown();
    }
    // Loads one frame (or several) and selects the flagged points of the current one.
    void LoadFrames(const std::vector<std::vector<Pt>>& frames, int current = 0) {
        while (m_animation->Count() > 0)
            m_animation->Delete(0);
        for (const auto& f : frames)
            m_animation->AddFrame(FrameOf(f));
        State().CurrentFrame = current;
        editors::LoadCurrentFrame(State());
        const auto& f = frames[static_cast<size_t>(current)];
        for (size_t i = 0; i < f.size(); ++i)
            State().Edited->GetPoint(static_cast<int>(i))->Selected = f[i].Selected ? 1 : 0;
        State().Edited->CurrentIndex = 0;
    }
    core::TPointList& Edited() { return *State().Edited; }
    // The points of the stored frame, as written back.
    std::vector<Pt> Stored(int frame) {
        core::TPointList list;
        core::TCadr cadr;
        cadr.LoadFromBox(*m_animation->GetFrame(frame));
        cadr.ToPointList(list);
        return PointsOf(list);
    }
    core::TBoxList& Animation() { return *m_animation; }

    editors::TDrawView View;
    std::unique_ptr<editors::TUndo3D> Undo;
    std::unique_ptr<editors::TEditTools> Tools;
    std::vector<std::string> Messages;

private:
    std::string m_swap;
    std::unique_ptr<core::TBoxList> m_animation;
};

} // namespace editortest
