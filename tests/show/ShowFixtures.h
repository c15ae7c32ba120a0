#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "show/CuePropsRT.h"

namespace showtest {

// Every show test starts from the frame unit as the program's start-up leaves it, with the log session
// it opens closed again afterwards.
class ShowTest : public ::testing::Test {
protected:
    void SetUp() override { core::InitFrameUnit(); }
    void TearDown() override { core::ResetLogSystemForTests(); }
};

// A cue of `frames` frames of `points` points, its content and properties drawn from seed.
inline std::unique_ptr<core::TBoxList> MakeCue(int frames, int points, int seed) {
    auto cue = std::make_unique<core::TBoxList>();
    auto frame = std::make_unique<core::TCadr>();
    for (int f = 0; f < frames; ++f) {
        frame->Clear();
        for (int p = 0; p < points; ++p) {
            const int v = (seed * 7919 + f * 104729 + p * 131) % 60000 - 30000;
            frame->AddXYZC(static_cast<float>(v), static_cast<float>((v * 3) % 30000), 0.0f,
                           p % 5 == 0 ? 0 : 0x00FFFFFF & (v * 2654435761u));
        }
        auto box = std::make_unique<core::TBoxEx>();
        box->StoreCadr(frame.get());
        cue->AddFrame(std::move(box));
    }
    cue->FrameTime = 0.04 + 0.001 * (seed % 10);
    cue->PlayMode = static_cast<uint16_t>(seed % 3);
    // Absolute rates: files of early writer builds are read back with this mode, so a round trip keeps it.
    cue->ListHeader().SetScanMode(core::TFrameParams::ScanByPPS);
    cue->ListHeader().SetScanPPS(12000 + seed);
    show::TCueProps props(*cue);
    props.SetUID(static_cast<uint16_t>(1000 + seed));
    props.SetDate(45000.0 + seed / 1000.0);
    props.SetSizeX(static_cast<int8_t>(seed % 100));
    props.SetEndMode(static_cast<uint8_t>(seed % 4));
    props.SetLastFrameDuration(static_cast<uint16_t>(seed * 3));
    cue->CueHeader[127] = static_cast<uint8_t>(seed); // a byte no field knows travels too
    return cue;
}

// The bytes of a cue in the memory form: two cues are equal when these are.
inline std::string CueBytes(core::TBoxList& cue) {
    core::TMemoryStream stream;
    cue.WriteToMemStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

} // namespace showtest
