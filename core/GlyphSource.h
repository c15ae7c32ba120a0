#pragma once

// Where the outlines of the system's fonts come from. The core asks for a glyph's outline in one fixed
// binary form (below) and never links a font library itself: the program installs the real source at
// start-up, tests install fakes.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace core {

// The glyph metrics record (20 bytes as stored with a font's characters).
struct TGlyphMetrics {
    uint32_t BlackBoxX = 0; // width of the inked box
    uint32_t BlackBoxY = 0; // height of the inked box
    int32_t OriginX = 0;    // upper-left corner of the inked box relative to the character origin (Y up)
    int32_t OriginY = 0;
    int16_t CellIncX = 0; // advance to the next character
    int16_t CellIncY = 0;

    static constexpr int Size = 20;
    friend bool operator==(const TGlyphMetrics&, const TGlyphMetrics&) = default;
};

// The outline form, all fields little-endian, coordinates in 16.16 fixed point (signed whole part in the
// high 16 bits), Y growing upwards, one glyph unit per pixel:
//
//   contour header (16 bytes): u32 byte count of the whole contour record, this header included;
//                              u32 type (OutlineContourType); start point x, y (i32 16.16 each)
//   then records up to the contour's byte count, each: u16 primitive type; u16 point count;
//                              that many points of x, y (i32 16.16 each)
//
// A line record draws straight lines through its points. A quadratic-spline record of n points holds
// n - 1 control points and the end point; between two control points the curve passes through their
// midpoint. Every contour is closed: its last point joins its start point with a straight line.
constexpr uint32_t OutlineContourType = 24;
constexpr uint16_t OutlinePrimLine = 1;
constexpr uint16_t OutlinePrimQSpline = 2;
constexpr int OutlineContourHeaderSize = 16;
constexpr int OutlineRecordHeaderSize = 4;
constexpr int OutlinePointSize = 8;

// Styles a font can be opened with.
enum TFontStyle : unsigned { FontStyleNone = 0, FontStyleBold = 1u << 0, FontStyleItalic = 1u << 1 };

// One font of the system at one size.
class TGlyphFont {
public:
    virtual ~TGlyphFont() = default;

    // The face actually used (a substitute when the wanted family is not installed).
    virtual std::string FaceName() const = 0;
    // True when the face is the system's substitute, of another family than the one asked for.
    virtual bool IsSubstitute() const { return false; }
    // The size in bytes of the glyph's outline (0 when it has none, as a space) and, with it, the glyph's
    // metrics. When buffer holds at least that many bytes the outline is written into it as well.
    virtual uint32_t GetGlyphOutline(uint16_t code, TGlyphMetrics& metrics, std::span<uint8_t> buffer) = 0;
};

class IGlyphOutlineSource {
public:
    virtual ~IGlyphOutlineSource() = default;
    // The font of this family and style at sizePoints points (96 dots per inch); nullptr when no face can
    // be had at all.
    virtual std::unique_ptr<TGlyphFont> OpenFont(const std::string& family, unsigned style, int sizePoints) = 0;
};

// The program-wide source, installed at start-up; nullptr (no outlines: every converted character is
// empty) until then.
void SetGlyphOutlineSource(IGlyphOutlineSource* source);
IGlyphOutlineSource* GlyphOutlineSource();

} // namespace core
