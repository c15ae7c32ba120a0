#pragma once

// Hand-made glyph outlines and a glyph source that serves them, for the text-import and vector-font tests.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/GlyphSource.h"
#include "core/Numeric.h"
#include "core/Stream.h"

namespace glyphtest {

inline int32_t Fixed(float v) {
    return core::SaturatingRound<int32_t>(static_cast<double>(v) * 65536.0);
}

struct XY {
    float x;
    float y;
};

// Writes outline bytes contour by contour; each contour's byte count is filled in when the next one starts.
class OutlineWriter {
public:
    OutlineWriter& Contour(float x, float y) {
        PatchCount();
        m_contourAt = static_cast<int64_t>(m_stream.Size());
        core::WriteLE<uint32_t>(m_stream, 0);
        core::WriteLE<uint32_t>(m_stream, core::OutlineContourType);
        core::WriteLE(m_stream, Fixed(x));
        core::WriteLE(m_stream, Fixed(y));
        return *this;
    }
    OutlineWriter& Record(uint16_t type, const std::vector<XY>& points) {
        return RecordClaiming(type, static_cast<uint16_t>(points.size()), points);
    }
    // A record whose point count may lie about the points that follow.
    OutlineWriter& RecordClaiming(uint16_t type, uint16_t count, const std::vector<XY>& points) {
        core::WriteLE(m_stream, type);
        core::WriteLE(m_stream, count);
        for (const XY& p : points) {
            core::WriteLE(m_stream, Fixed(p.x));
            core::WriteLE(m_stream, Fixed(p.y));
        }
        return *this;
    }
    std::vector<uint8_t> Bytes() {
        PatchCount();
        m_contourAt = -1;
        const auto* data = m_stream.Memory();
        return std::vector<uint8_t>(data, data + m_stream.Size());
    }

private:
    void PatchCount() {
        if (m_contourAt < 0)
            return;
        const auto count = static_cast<uint32_t>(m_stream.Size() - m_contourAt);
        const int64_t end = m_stream.Size();
        m_stream.SetPosition(m_contourAt);
        core::WriteLE(m_stream, count);
        m_stream.SetPosition(end);
    }

    core::TMemoryStream m_stream;
    int64_t m_contourAt = -1;
};

// A closed rectangle of line points from (0, 0) to (w, h).
inline std::vector<uint8_t> RectangleOutline(float w, float h) {
    return OutlineWriter().Contour(0, 0).Record(core::OutlinePrimLine, {{w, 0}, {w, h}, {0, h}}).Bytes();
}

struct Glyph {
    std::vector<uint8_t> outline;
    core::TGlyphMetrics metrics;
};

// Glyphs by code; a code without an entry has no outline and zero metrics.
using GlyphTable = std::map<uint16_t, Glyph>;

class FakeGlyphFont final : public core::TGlyphFont {
public:
    FakeGlyphFont(std::shared_ptr<const GlyphTable> glyphs, std::string face, std::vector<uint16_t>* asked)
        : m_glyphs(std::move(glyphs)), m_face(std::move(face)), m_asked(asked) {}
    std::string FaceName() const override { return m_face; }
    uint32_t GetGlyphOutline(uint16_t code, core::TGlyphMetrics& metrics, std::span<uint8_t> buffer) override {
        if (buffer.empty() && m_asked)
            m_asked->push_back(code);
        if (code == ThrowingCode)
            throw std::runtime_error("glyph source failed");
        const auto it = m_glyphs->find(code);
        if (it == m_glyphs->end()) {
            metrics = {};
            return 0;
        }
        metrics = it->second.metrics;
        const auto size = static_cast<uint32_t>(it->second.outline.size());
        if (buffer.size() >= size && size > 0)
            std::memcpy(buffer.data(), it->second.outline.data(), size);
        return size;
    }

    static constexpr uint16_t ThrowingCode = 0xFFFE;

private:
    std::shared_ptr<const GlyphTable> m_glyphs;
    std::string m_face;
    std::vector<uint16_t>* m_asked;
};

// Opens every family from one glyph table and remembers what was opened and which codes were asked for.
class FakeGlyphSource final : public core::IGlyphOutlineSource {
public:
    explicit FakeGlyphSource(GlyphTable glyphs) : m_glyphs(std::make_shared<const GlyphTable>(std::move(glyphs))) {}

    std::unique_ptr<core::TGlyphFont> OpenFont(const std::string& family, unsigned, int sizePoints) override {
        opened.emplace_back(family, sizePoints);
        return std::make_unique<FakeGlyphFont>(m_glyphs, family, &asked);
    }

    std::vector<std::pair<std::string, int>> opened;
    std::vector<uint16_t> asked;

private:
    std::shared_ptr<const GlyphTable> m_glyphs;
};

// Installs a glyph source for one test and takes it away after.
class ScopedGlyphSource {
public:
    explicit ScopedGlyphSource(core::IGlyphOutlineSource* source) { core::SetGlyphOutlineSource(source); }
    ~ScopedGlyphSource() { core::SetGlyphOutlineSource(nullptr); }
    ScopedGlyphSource(const ScopedGlyphSource&) = delete;
    ScopedGlyphSource& operator=(const ScopedGlyphSource&) = delete;
};

} // namespace glyphtest
