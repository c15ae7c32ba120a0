#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Bitmap24.h"
#include "core/CadrRT.h"
#include "core/Canvas.h"
#include "core/FrameParams.h"
#include "core/MatrixRT.h"

namespace core {

class TKRAbs;
class TPointList;
class TStream;

// Allocates point blocks without zeroing them: every way a block is filled (packing a frame, reading a
// record) writes all of its bytes, so a zero fill first would only cost time on every stored frame.
template <typename T> class NoFillAllocator : public std::allocator<T> {
public:
    using value_type = T;
    NoFillAllocator() = default;
    template <typename U> NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using TPointBlock = std::vector<uint8_t, NoFillAllocator<uint8_t>>;

// The compact stored frame: the frame parameter header and the points packed in one of seven encodings.
// Frame lists, cues and files hold frames in this form; a frame is expanded into a TCadr to be worked on.
class TBoxEx {
public:
    TBoxEx();
    ~TBoxEx();
    TBoxEx(const TBoxEx&) = delete;
    TBoxEx& operator=(const TBoxEx&) = delete;

    // Bytes per point of an encoding; 0 for an encoding outside the list.
    static int BytesPerPointOf(int encoding);

    int Count() const { return m_count; }
    int ByteSize() const { return static_cast<int>(m_bytes.size()); }
    int Encoding() const { return m_encoding; }
    const uint8_t* PointBytes() const { return m_bytes.data(); }
    TFrameParams& Header() { return m_header; }
    const TFrameParams& Header() const { return m_header; }
    TKRAbs* Abstract() const { return m_abstract.get(); }
    void SetAbstract(std::unique_ptr<TKRAbs> abstract);
    TExtraBlock* ExtraBlock() const { return m_extra.get(); }
    void SetExtraBlock(std::unique_ptr<TExtraBlock> block);

    // Frees points, abstract and extra block; default header; the encoding stays.
    void Clear();
    // Throws "Block type error" for an encoding outside the list.
    int BytesPerPoint() const;
    // Sizes the point block for n points (at most 8192), keeping the points that fit, and sets the count.
    void SetCapacity(int n);
    // Grows the block for a larger count; a smaller count keeps the block.
    void SetCount(int n);
    // Point n (1-based). Throws for an index outside 1..count or an encoding outside the list.
    void GetDot(int n, TPointRec& point) const;

    void StoreCadr(const TCadr* frame);
    // The same with the encoding the caller has already worked out while filling the frame; it must be the
    // one TCadr::ChooseEncoding gives, which saves a pass over the points.
    void StoreCadr(const TCadr* frame, int encoding);
    void ExtractCadr(TCadr* frame) const;
    // Nothing at all when the two frames together would pass 8192 points.
    void AppendToCadr(TCadr& frame) const;
    std::unique_ptr<TCadr> CreateCadr() const;
    void ToPointList(TPointList& list) const;
    void GetBounds(Vector& min, Vector& max) const;
    void UpdateBounds();

    // The direct layout, used for copies and inside the workspace. LoadDirect logs errors and returns
    // false; the frame keeps what had been read.
    void SaveDirect(TStream& stream) const;
    bool LoadDirect(TStream& stream);
    std::unique_ptr<TBoxEx> Clone() const;
    void Assign(const TBoxEx& source);

    // The scrambled frame record of frame-list streams (written as version 3; versions 1 to 3 are read).
    // index is the frame's place in its list; messages, when given, receives the error texts. A bad record
    // returns false and never throws.
    void SaveToStream(TStream& stream) const;
    bool LoadFromStream(TStream& stream, int index, std::vector<std::string>* messages);

    // Thumbnails: the frame range spans the rectangle.
    void DrawOnCanvas(ICanvas& canvas, const TRect& rect) const;
    void DrawOnBitmap(TBitmap24& bitmap, const TRect& rect) const;

    // (min X, min Y, max X, max Y), written by UpdateBounds.
    std::array<int32_t, 4> Bounds{};
    // Working fields of the KRA reader.
    uint8_t Is3D = 0;
    int16_t DefaultZ = 0;
    uint8_t Flag = 0;

private:
    void DecodeAll(TPointRec* out) const;
    void Draw(ICanvas& canvas, const TRect& rect, TBitmap24* endPixels) const;

    TPointBlock m_bytes;
    int m_count = 0;
    int m_encoding = EncodingFull32;
    TFrameParams m_header;
    std::unique_ptr<TKRAbs> m_abstract;
    std::unique_ptr<TExtraBlock> m_extra;
};

// The frame unit's start-up: the colour tables, then the default frame parameter header.
void InitFrameUnit();

} // namespace core
