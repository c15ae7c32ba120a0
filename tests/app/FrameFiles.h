#pragma once

// Frame files built by the tests from readable code: ILDA and KRA (both big-endian) and plain text files.

#include <cstdint>
#include <string>
#include <vector>

namespace apptest {

using FileBytes = std::vector<uint8_t>;

// Sizes in the ILDA files below: a section header, and one point of a 2D indexed frame.
constexpr size_t IldaHeaderBytes = 32;
constexpr size_t IldaPointBytes = 6;

inline void Be16(FileBytes& b, int v) {
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// One point of an ILDA 2D indexed frame.
struct IldaPoint {
    int x = 0;
    int y = 0;
    uint8_t colour = 1;
};

// An ILDA file of 2D indexed frames (format 1), then the end header; the last point of each frame carries the
// last-point flag.
inline FileBytes IldaFile(const std::vector<std::vector<IldaPoint>>& frames) {
    FileBytes b;
    const int total = static_cast<int>(frames.size());
    const auto header = [&](int count, int number) {
        const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, 1};
        b.insert(b.end(), head, head + 8);
        b.insert(b.end(), 16, 'n'); // frame and company names
        Be16(b, count);
        Be16(b, number);
        Be16(b, total);
        b.push_back(0); // projector
        b.push_back(0);
    };
    for (int f = 0; f < total; ++f) {
        const std::vector<IldaPoint>& points = frames[static_cast<size_t>(f)];
        header(static_cast<int>(points.size()), f);
        for (size_t i = 0; i < points.size(); ++i) {
            Be16(b, points[i].x);
            Be16(b, points[i].y);
            b.push_back(i + 1 == points.size() ? 0x80 : 0x00);
            b.push_back(points[i].colour);
        }
    }
    header(0, total);
    return b;
}

// An ILDA file of `frames` lit squares 6000 wide, frame f centred at x = -12000 + f x 8000 in colour 1 + f.
inline FileBytes IldaFrames(int frames) {
    const int corners[4][2] = {{-3000, -3000}, {3000, -3000}, {3000, 3000}, {-3000, 3000}};
    std::vector<std::vector<IldaPoint>> list;
    for (int f = 0; f < frames; ++f) {
        std::vector<IldaPoint> points;
        for (const auto& c : corners)
            points.push_back({c[0] - 12000 + f * 8000, c[1], static_cast<uint8_t>(1 + f)});
        list.push_back(points);
    }
    return IldaFile(list);
}

// An ILDA file of one frame of three lit points.
inline FileBytes IldaTriangle() {
    return IldaFile({{{-1000, -1000}, {1000, -1000}, {0, 1000}}});
}

// A KRA file of two 2D frames of two points each: every header first, then every frame's points. Point p of
// frame f lies at (100 p + f, 50 p) in colour 3.
inline FileBytes KraTwoFrames() {
    FileBytes b = {'L', 'A', 'Z', 'R'};
    Be16(b, 2);
    for (int f = 0; f < 2; ++f) {
        b.insert(b.end(), 4, 0xEE);
        Be16(b, 2); // points
        Be16(b, 1); // 2D
        Be16(b, 0); // default Z
        b.insert(b.end(), 26, 0xEE);
    }
    for (int f = 0; f < 2; ++f) {
        for (int p = 0; p < 2; ++p) {
            Be16(b, 100 * p + f);
            Be16(b, 50 * p);
            b.push_back(0);
            b.push_back(3);
        }
    }
    return b;
}

inline FileBytes Text(const std::string& text) {
    return FileBytes(text.begin(), text.end());
}

} // namespace apptest
