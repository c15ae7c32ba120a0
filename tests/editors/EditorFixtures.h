#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "editors/EditorState.h"

namespace editortest {

// A frame of n points on a circle of the given radius, lit in colour except for the blank first point.
inline std::unique_ptr<core::TBoxEx> CircleFrame(int n, float radius, int32_t colour) {
    core::TCadr cadr;
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n > 1 ? n - 1 : 1);
        core::TPointRec p;
        p.X = radius * std::cos(a);
        p.Y = radius * std::sin(a);
        p.Color = i == 0 ? 0 : colour;
        cadr.AddPoint(p);
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

// An animation of frames circles that grow from frame to frame, each of pointsPerFrame points.
inline std::unique_ptr<core::TBoxList> MakeAnimation(int frames, int pointsPerFrame) {
    auto list = std::make_unique<core::TBoxList>();
    for (int f = 0; f < frames; ++f) {
        const int32_t colour = 0x0000FF << ((f % 3) * 8);
        list->AddFrame(CircleFrame(pointsPerFrame, 4000.0f + 600.0f * static_cast<float>(f % 40), colour));
    }
    list->Name = "Sample";
    list->FileName = "/shows/sample.lpc";
    list->FileDate = 45000.5;
    return list;
}

// The frame unit started and the editor state made for each test, as the program has them while the
// editor is open.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_clockMode = core::ProgramClockMode();
        core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
        core::InitFrameUnit();
        editors::CreateEditorState();
    }
    void TearDown() override {
        editors::DestroyEditorState();
        core::ResetLogSystemForTests();
        core::SetProgramClockMode(m_clockMode);
    }
    editors::TEditorState& State() { return editors::EditorState(); }

private:
    int m_clockMode = 0;
};

} // namespace editortest
