#pragma once

// What the dialog tests share: a simulated board reached through the real driver, the projector settings
// and the default header as the program keeps them (put back after each test), the scripted dialog
// service, a real cue, and the records a live frame reaches the board as.

#include <gtest/gtest.h>

#include <memory>

#include "app/LiveOutputRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/FrameParams.h"
#include "show/CuePropsRT.h"
#include "show/DirectFeedRT.h"
#include "show/OutputPrepRT.h"
#include "show/ScannerConfigRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/ScriptedDialogs.h"

namespace apptest {

using showtest::Bytes;

// A cue of frames, each a slanted line of points in changing colours, with its records set as a cue
// keeps them.
inline std::unique_ptr<core::TBoxList> TestCue(int frames, int points) {
    auto list = std::make_unique<core::TBoxList>();
    for (int f = 0; f < frames; ++f) {
        core::TCadr frame;
        core::InitFrameParams(frame.Header());
        frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
        frame.Header().SetScanPPS(20000);
        for (int p = 0; p < points; ++p) {
            const float t = static_cast<float>(p) / static_cast<float>(points);
            frame.AddXYZC(-20000.0f + 40000.0f * t, -15000.0f + 30000.0f * t * t + 2000.0f * static_cast<float>(f),
                          0.0f, p % 3 == 0 ? 0x0000FF : (p % 3 == 1 ? 0x00FF00 : 0xFF0000));
        }
        list->AddFrame(frame.CreateBox());
    }
    show::TCueProps props(*list);
    props.SetUID(4242);
    props.SetDate(45600.5);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetBlankingShift(3);
    props.SetCompressionMode(show::CompressNever);
    return list;
}

// The point records a frame is queued as (the feed fills short frames up behind them).
inline Bytes FrameRecords(core::TCadr& frame, int delay, int rate) {
    show::TDFBuffer buffer;
    buffer.LoadCadr(frame, delay, 255, rate);
    return {buffer.Records().begin(), buffer.Records().end()};
}

class DialogTest : public showtest::BoardLink {
protected:
    void SetUp() override {
        core::InitFrameUnit();
        m_header = core::DefaultFrameParams();
    }
    void TearDown() override { core::DefaultFrameParams() = m_header; }

    app::TLiveOutputContext Context(core::TBoxList* cue = nullptr) { return {scanner, comm, cue}; }

    // A board online, as the program finds it.
    show::TQuoravelComm& Online() {
        comm = &Connect();
        return *comm;
    }

    // Waits until the board received the records (after the direct-feed start).
    bool BoardShows(const Bytes& records) {
        return board->WaitUntil([&] { return showtest::Occurrences(Received(), records) > 0; }, showtest::HostWait);
    }

    show::TScannerConfig scanner;
    show::TQuoravelComm* comm = nullptr;
    support::ScopedScriptedDialogs dialogs;

private:
    core::TFrameParams m_header;
};

} // namespace apptest
