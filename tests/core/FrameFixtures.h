#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"

namespace frametest {

// Every frame test starts from the frame unit as the program's start-up leaves it. The program clock
// reads the tick count meanwhile, so that no test waits for the time-stamp counter's calibration, and the
// log session that the unit's start-up line opened is closed again, so later suites find none.
class FrameUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_clockMode = core::ProgramClockMode();
        core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
        core::InitFrameUnit();
    }
    void TearDown() override {
        core::ResetLogSystemForTests();
        core::SetProgramClockMode(m_clockMode);
    }

private:
    int m_clockMode = 0;
};

inline core::TPointRec Pt(float x, float y, float z, int32_t colour, uint8_t a = 0, uint8_t b = 0, uint8_t f = 0) {
    core::TPointRec p;
    p.X = x;
    p.Y = y;
    p.Z = z;
    p.Color = colour;
    p.FlagA = a;
    p.FlagB = b;
    p.Flags = f;
    return p;
}

inline std::unique_ptr<core::TCadr> FrameOf(std::initializer_list<core::TPointRec> points) {
    auto frame = std::make_unique<core::TCadr>();
    for (const core::TPointRec& p : points)
        frame->AddPoint(p);
    return frame;
}

} // namespace frametest
