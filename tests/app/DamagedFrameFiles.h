#pragma once

// Frame files that can be read only in part, built by the tests from readable code: an ILDA file whose
// sections are shorter than their counts say, a KRA file cut short, and a frame list saved by the program
// with one byte of a frame changed; and frame lists that give no frame at all.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "tests/app/FrameFiles.h"
#include "tests/support/TestEnv.h"

namespace apptest {

// ILDA, 2D true colour (format 5): `sections` sections that each say 3 points and hold 2, then the end
// header. A section read with its count runs 8 bytes into the next section's header, which is then a
// damaged section: every second section is skipped, and each frame read holds its 2 points and a third
// made of those 8 bytes.
inline FileBytes IldaShortSections(int sections) {
    FileBytes b;
    const auto header = [&b](int count) {
        const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, 5};
        b.insert(b.end(), head, head + 8);
        b.insert(b.end(), 16, 'n'); // frame and company names
        Be16(b, count);
        b.insert(b.end(), 6, 0); // frame number, total frames, projector, reserved
    };
    for (int s = 0; s < sections; ++s) {
        header(3);
        for (int p = 0; p < 2; ++p) {
            Be16(b, 1000 * s);
            Be16(b, 500 * p);
            b.push_back(p == 1 ? 0x80 : 0x00); // status: the last point
            b.insert(b.end(), {0, 0, 255});    // blue, green, red
        }
    }
    header(0);
    return b;
}

// KRA: three 2D frames of two points said; the file ends after the first frame's points.
inline FileBytes KraCutAfterFirstFrame() {
    FileBytes b = {'L', 'A', 'Z', 'R'};
    Be16(b, 3);
    for (int f = 0; f < 3; ++f) {
        b.insert(b.end(), 4, 0xEE);
        Be16(b, 2); // points
        Be16(b, 1); // 2D
        Be16(b, 0); // default Z
        b.insert(b.end(), 26, 0xEE);
    }
    for (int p = 0; p < 2; ++p) {
        Be16(b, 100 * p);
        Be16(b, 50 * p);
        b.push_back(0);
        b.push_back(3);
    }
    return b;
}

// A frame list of three frames of `points` lit points, saved by the program, with one byte changed in the
// middle of the second frame's record: that frame no longer passes its checksum. The second record is
// found as what saving the first two frames adds to saving the first one.
inline FileBytes LpcWithDamagedSecondFrame(int points = 20) {
    core::TBoxList frames;
    for (int f = 0; f < 3; ++f) {
        core::TCadr frame;
        for (int p = 0; p < points; ++p)
            frame.AddXYZC(static_cast<float>(100 * p), static_cast<float>(1000 * f), 0.0f, 0x00FF00);
        auto box = std::make_unique<core::TBoxEx>();
        frame.SaveToBox(*box);
        frames.AddFrame(std::move(box));
    }
    // Files of the first 1, 2 and 3 frames, under names of one length so that the records lie alike.
    std::vector<FileBytes> saved;
    for (int n = 1; n <= 3; ++n) {
        core::TBoxList part;
        for (int f = 0; f < n; ++f)
            part.AddFrame(frames.GetFrame(f)->Clone());
        const std::string path = support::TempDir() + "/part" + std::to_string(n) + ".lpc";
        part.SaveAs(path);
        std::ifstream in(path, std::ios::binary);
        saved.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    FileBytes damaged = saved[2];
    damaged[(saved[0].size() + saved[1].size()) / 2] ^= 0x5A;
    return damaged;
}

// The three files above written to the test folder, with the points of each frame the program keeps of them
// and the end of the notice that names the file (after "File \"<path>"). The ILDA file has `ildaSections`
// sections (an even number): half of them are read, half skipped.
struct DamagedFrameFile {
    const char* name;
    std::string path;
    std::vector<int> points; // per frame of the file
    std::string told;
};
inline std::vector<DamagedFrameFile> DamagedFrameFiles(int ildaSections) {
    const int skipped = ildaSections / 2;
    return {
        {"ILDA sections shorter than their counts", support::WriteTemp("short.ild", IldaShortSections(ildaSections)),
         std::vector<int>(skipped, 3),
         "\" is damaged.\r\n" + std::to_string(skipped) + " damaged sections were skipped."},
        {"KRA cut after its first frame",
         support::WriteTemp("cut.kra", KraCutAfterFirstFrame()),
         {2, 0, 0},
         "\" ends before its last frame is complete.\r\n1 of 3 frames was read; the rest of the file is missing."},
        {"frame list with a damaged frame",
         support::WriteTemp("damaged.lpc", LpcWithDamagedSecondFrame()),
         {20, 0, 20},
         "\" is damaged.\r\n1 damaged frame was read as an empty frame."},
    };
}

// The list file of an empty frame list as the program saves it, under a name of six letters: 17306 bytes, the
// list file's header and the list's head with no frame after it. With `declared` the count in that head
// says so many frames, which the file does not hold; `extra` stray bytes follow the head.
inline FileBytes LpcHeadWithoutFrames(int32_t declared, size_t extra = 0) {
    const std::string path = support::TempDir() + "/header.lpc";
    core::TBoxList empty;
    empty.SaveAs(path);
    std::ifstream in(path, std::ios::binary);
    FileBytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The head ends with the count, the frame time, the play mode, the cue header and the cue settings.
    const size_t count = b.size() - core::TBoxList::CueSettingsSize - core::TBoxList::CueHeaderSize - 2 - 8 - 4;
    for (size_t i = 0; i < 4; ++i)
        b[count + i] = static_cast<uint8_t>(static_cast<uint32_t>(declared) >> (8 * i));
    b.insert(b.end(), extra, 0x00);
    return b;
}

// Frame lists that give no frame: the 17306-byte head of an empty list whose count says one frame, alone and
// with one stray byte after it. Each is written to the test folder; `told` is the end of the notice that
// names the file (after "File \"<path>").
struct FramelessFrameFile {
    const char* name;
    std::string path;
    size_t size;
    std::string told;
};
inline std::vector<FramelessFrameFile> FramelessFrameFiles() {
    const std::string told =
        "\" ends before its last frame is complete.\r\n0 of 1 frame was read; the rest of the file is missing.";
    return {
        {"list head saying one frame", support::WriteTemp("head-only.lpc", LpcHeadWithoutFrames(1)), 17306, told},
        {"list head saying one frame, and a stray byte",
         support::WriteTemp("head-byte.lpc", LpcHeadWithoutFrames(1, 1)), 17307, told},
    };
}

} // namespace apptest
