#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/Bitmap24.h"
#include "core/Canvas.h"
#include "core/FrameParams.h"
#include "core/MatrixRT.h"

namespace core {

class TBoxEx;
class TKRAbs;
class TPointList;

constexpr int MaxCadrPoints = 8192;
// The extra block a frame may carry; the frame model only allocates, copies, stores and frees it.
constexpr size_t ExtraBlockSize = 49168;
using TExtraBlock = std::array<uint8_t, ExtraBlockSize>;

// Bit 2 of a point's flag byte: the point ends a long blanked move.
constexpr uint8_t PointFlagLongMove = 0x04;

// One point of a working frame (20 bytes). Colour 0 is a blanked point; most operations also treat the
// value 1 as blanked. FlagA and FlagB travel unchanged through every conversion; Flags steers the scan
// optimiser.
struct TPointRec {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    int32_t Color = 0;
    uint8_t FlagA = 0;
    uint8_t FlagB = 0;
    uint8_t Flags = 0;
    uint8_t Reserved = 0;

    // The four flag bytes as one little-endian word (FlagA lowest).
    uint32_t FlagsWord() const {
        return static_cast<uint32_t>(FlagA) | static_cast<uint32_t>(FlagB) << 8 | static_cast<uint32_t>(Flags) << 16 |
               static_cast<uint32_t>(Reserved) << 24;
    }
    void SetFlagsWord(uint32_t w) {
        FlagA = static_cast<uint8_t>(w);
        FlagB = static_cast<uint8_t>(w >> 8);
        Flags = static_cast<uint8_t>(w >> 16);
        Reserved = static_cast<uint8_t>(w >> 24);
    }
    friend bool operator==(const TPointRec&, const TPointRec&) = default;
};
static_assert(sizeof(TPointRec) == 20);

// The stored encodings of a frame's points.
enum FrameEncoding : int32_t {
    EncodingI32 = 0,       // X, Y, Z i32, colour word
    EncodingI16 = 1,       // X, Y, Z i16, colour word
    EncodingI32Padded = 2, // as 0 with 8 zero bytes
    EncodingFull32 = 10,   // colour bytes, flags, X, Y, Z i32
    EncodingFull16 = 11,   // colour bytes, flags, X, Y, Z i16
    EncodingFlat16 = 12,   // colour bytes, flags, X, Y i16 (no Z)
    EncodingFloatLit = -1, // X, Y, Z f32, lit byte, 32 further bytes
};

enum class Easing { Linear, Sine };
// What ClipToRect does with a frame that has no lit point left.
enum class DarkFrame { Keep, Empty };

struct TExtents {
    float MinX = 0.0f, MaxX = 0.0f;
    float MinY = 0.0f, MaxY = 0.0f;
    float MinZ = 0.0f, MaxZ = 0.0f;
};

// The working form of one laser frame: up to 8192 points, addressed from 1, with the frame parameter
// header. The point array is inline, so a frame is copied with block moves and never reallocated; create
// frames on the heap.
class TCadr {
public:
    TCadr();
    ~TCadr();
    TCadr(const TCadr&) = delete;
    TCadr& operator=(const TCadr&) = delete;

    int Count() const { return m_count; }
    // Sets the number of points in use (0..8192); the slots keep what they hold.
    void SetCount(int count);
    TFrameParams& Header() { return m_header; }
    const TFrameParams& Header() const { return m_header; }
    // Point i, 1 <= i <= 8192.
    TPointRec& Point(int i) { return m_points[static_cast<size_t>(i - 1)]; }
    const TPointRec& Point(int i) const { return m_points[static_cast<size_t>(i - 1)]; }
    // All 8192 slots, point 1 first.
    TPointRec* Points() { return m_points.data(); }
    const TPointRec* Points() const { return m_points.data(); }

    TKRAbs* Abstract() const { return m_abstract.get(); }
    void SetAbstract(std::unique_ptr<TKRAbs> abstract);
    std::unique_ptr<TKRAbs> TakeAbstract();
    TExtraBlock* ExtraBlock() const { return m_extra.get(); }
    void SetExtraBlock(std::unique_ptr<TExtraBlock> block);

    // Count 0, default header, every slot zero, abstract and extra block freed.
    void Clear();
    void CopyTo(TCadr& dest) const;
    void CopyParamFrom(const TCadr& source) { m_header = source.m_header; }
    void CopyParamFrom(const TPointList& source);
    void CopyParamFrom(const TFrameParams& header) { m_header = header; }
    TPointRec GetFirstPoint() const { return m_points[0]; }
    // The last point, or a zero record for an empty frame.
    TPointRec GetLastPoint() const;

    // False (nothing changes) when the frame is full. Inline: the readers call it for every point.
    bool AddPoint(const TPointRec& point) {
        if (m_count >= MaxCadrPoints)
            return false;
        m_points[static_cast<size_t>(m_count++)] = point;
        return true;
    }
    void AddXYZC(float x, float y, float z, int32_t colour);
    // Appends another frame's points, led by a blanked copy of its first point when that one is lit.
    void AppendCadr(const TCadr& other);
    void LoadFromPointList(const TPointList& list);
    void AppendPointList(const TPointList& list);
    void ToPointList(TPointList& list) const;

    void SaveToBox(TBoxEx& box) const;
    std::unique_ptr<TBoxEx> CreateBox() const;
    void LoadFromBox(const TBoxEx& box);
    // The encoding a stored frame uses: 10 when a coordinate leaves the 16-bit range, 11 when Z varies or
    // stands away from 0, else 12 (which drops Z).
    int ChooseEncoding() const;

    // Points first..last through m (homogeneous divide unless the fourth row gives exactly 1; a point that
    // gives 0 there is left undivided).
    void TransformPoints(const Matrix& m, int first, int last);
    void ScalePoints(float sx, float sy, float sz);
    void ZeroPoints();
    TExtents GetExtents() const;
    void GetBounds(Vector& min, Vector& max) const;
    // (min X, min Y, max X, max Y).
    FloatRect GetBoundsRect() const;
    bool IsOutOfRange() const;
    static bool SamePoint(const TPointRec& a, const TPointRec& b);
    void ClipToRect(float xmin, float xmax, float ymin, float ymax, DarkFrame dark);
    void MarkLongMoves();
    void HalvePoints();
    void SubdivideLitSegments(float step, Easing easing);
    void AddDwellAndReturn(int n, int m, int k);

    void ScaleColors(int r, int g, int b);
    void ScaleBrightness(float f);
    void DimOutsideRange(int first, int last, float f);
    void SetColorRange(int first, int last, float f, int32_t colour);
    void BlankEnds(float head, float tail);
    void ConvertColors(int kind);

    // Blanked lines: n copies of from, the line's interior points, c copies of to.
    void AddLineByStep(const TPointRec& from, const TPointRec& to, Easing easing, float step, int c, int n);
    void AddLineByCount(const TPointRec& from, const TPointRec& to, Easing easing, int total, int c, int n);
    void AddLineFill(const TPointRec& from, const TPointRec& to, Easing easing, int target, float step, int c, int n);

    // Thumbnails.
    void DrawToBitmap(TBitmap24& bitmap, bool blackBackground) const;
    void DrawZoomed(TBitmap24& bitmap, float xOffset, bool useColours, int zoom, float yOffset) const;
    // As DrawZoomed, at any scale: unitsPerPixel frame units to a pixel, the frame's origin at the offsets.
    void DrawScaled(TBitmap24& bitmap, double unitsPerPixel, double xOffset, double yOffset, bool useColours) const;
    int DrawInRect(TBitmap24& bitmap, const TRect& rect, uint32_t background, bool fill) const;

private:
    void AppendInterior(const TPointRec& from, const TPointRec& to, Easing easing, int first, int last, double divisor);

    int m_count = 0;
    TFrameParams m_header;
    std::array<TPointRec, MaxCadrPoints> m_points;
    std::unique_ptr<TKRAbs> m_abstract;
    std::unique_ptr<TExtraBlock> m_extra;
};

// n x n pixels, black.
void PrepareSquareBitmap(TBitmap24& bitmap, int n);
void ClearBitmap(TBitmap24& bitmap);

} // namespace core
