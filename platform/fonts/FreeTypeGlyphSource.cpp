/*
 * Supplies glyph outlines from installed fonts. fontconfig picks a scalable face file for a family
 * name and style, FreeType opens it at the requested point size at 96 dpi, and each glyph outline
 * is decomposed into a TOutlineBuilder, whose Finish gives the bytes handed to callers. Each
 * TFreeTypeFont shares the library wrapper with the source, so the library outlives every face
 * made from it. InitFontUnit installs a single global source through core::SetGlyphOutlineSource,
 * and FinalizeFontUnit unregisters it before destroying it.
 */
#include "platform/fonts/FreeTypeGlyphSource.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "core/Numeric.h"
#include "platform/fonts/OutlineBuilder.h"

namespace fonts {

namespace {

constexpr unsigned DotsPerInch = 96;
// FreeType gives positions in 26.6 and advances in 16.16 fixed point.
constexpr double Pos26_6 = 64.0;
constexpr double Fixed16_16 = 65536.0;

// Owns the source that core::SetGlyphOutlineSource receives only as a raw pointer.
std::unique_ptr<TFreeTypeGlyphSource> g_source;

// Converts 26.6 fixed point to pixels: 160 becomes 2.5.
double Px(FT_Pos v) {
    return static_cast<double>(v) / Pos26_6;
}

// Each callback forwards to the builder passed as user and returns 0, which tells FreeType to keep
// decomposing.
int MoveToFn(const FT_Vector* to, void* user) {
    static_cast<TOutlineBuilder*>(user)->MoveTo(Px(to->x), Px(to->y));
    return 0;
}

int LineToFn(const FT_Vector* to, void* user) {
    static_cast<TOutlineBuilder*>(user)->LineTo(Px(to->x), Px(to->y));
    return 0;
}

int ConicToFn(const FT_Vector* control, const FT_Vector* to, void* user) {
    static_cast<TOutlineBuilder*>(user)->ConicTo(Px(control->x), Px(control->y), Px(to->x), Px(to->y));
    return 0;
}

int CubicToFn(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<TOutlineBuilder*>(user)->CubicTo(Px(c1->x), Px(c1->y), Px(c2->x), Px(c2->y), Px(to->x), Px(to->y));
    return 0;
}

// Shift 0 and delta 0 pass the coordinates on unchanged.
constexpr FT_Outline_Funcs DecomposeFuncs = {MoveToFn, LineToFn, ConicToFn, CubicToFn, 0, 0};

// Qt names a family that several foundries offer "Family [Foundry]"; fontconfig takes the two apart.
void SplitFoundry(const std::string& name, std::string& family, std::string& foundry) {
    family = name;
    foundry.clear();
    const size_t open = name.rfind(" [");
    // Splits only a trailing " [x]" with a non-empty foundry after a non-empty family: "Mono [X]"
    // gives family "Mono" and foundry "X", while "Mono []" and " [X]" are kept whole as the
    // family.
    if (open == std::string::npos || open == 0 || name.back() != ']' || name.size() - open <= 3)
        return;
    family = name.substr(0, open);
    // The length drops the " [" prefix and the closing "]".
    foundry = name.substr(open + 2, name.size() - open - 3);
}

// Whether any of the matched face's family names is this one.
bool HasFamily(FcPattern* match, const std::string& family) {
    FcChar8* name = nullptr;
    // Walks the face's family names by index until fontconfig reports no more.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (name && FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0)
            return true;
    return false;
}

} // namespace

class TFreeTypeLibrary {
public:
    TFreeTypeLibrary() {
        // A failed init leaves the handle null, so OpenFont returns nullptr for every request.
        if (FT_Init_FreeType(&m_library) != 0)
            m_library = nullptr;
    }
    ~TFreeTypeLibrary() {
        if (m_library)
            FT_Done_FreeType(m_library);
    }
    TFreeTypeLibrary(const TFreeTypeLibrary&) = delete;
    TFreeTypeLibrary& operator=(const TFreeTypeLibrary&) = delete;

    FT_Library Get() const { return m_library; }

private:
    FT_Library m_library = nullptr;
};

namespace {

class TFreeTypeFont final : public core::TGlyphFont {
public:
    TFreeTypeFont(std::shared_ptr<TFreeTypeLibrary> library, FT_Face face, bool substitute)
        : m_library(std::move(library)), m_face(face), m_substitute(substitute) {}
    // The destructor body runs before the members are destroyed, so the face is freed while
    // m_library still holds the library.
    ~TFreeTypeFont() override { FT_Done_Face(m_face); }
    TFreeTypeFont(const TFreeTypeFont&) = delete;
    TFreeTypeFont& operator=(const TFreeTypeFont&) = delete;

    std::string FaceName() const override { return m_face->family_name ? m_face->family_name : std::string(); }
    bool IsSubstitute() const override { return m_substitute; }

    uint32_t GetGlyphOutline(uint16_t code, core::TGlyphMetrics& metrics, std::span<uint8_t> buffer) override {
        // The size is asked for first and the outline fetched after, so the last glyph is kept.
        if (!m_cached || m_cachedCode != code)
            Load(code);
        metrics = m_metrics;
        // If the buffer is too small, nothing is copied but the needed size is still returned.
        if (!m_outline.empty() && buffer.size() >= m_outline.size())
            std::memcpy(buffer.data(), m_outline.data(), m_outline.size());
        return static_cast<uint32_t>(m_outline.size());
    }

private:
    void Load(uint16_t code) {
        // The code is cached before loading, so a failed load is remembered as empty metrics and
        // an empty outline.
        m_cached = true;
        m_cachedCode = code;
        m_metrics = {};
        m_outline.clear();
        // A code the face lacks gives its missing-glyph shape, glyph 0.
        const FT_UInt index = FT_Get_Char_Index(m_face, code);
        if (FT_Load_Glyph(m_face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            return;
        const FT_GlyphSlot slot = m_face->glyph;
        // linearHoriAdvance is 16.16 fixed point: 655360 gives an advance of 10.
        m_metrics.CellIncX = core::SaturatingRound<int16_t>(static_cast<double>(slot->linearHoriAdvance) / Fixed16_16);
        // A glyph without an outline, such as a space, keeps its advance but gets a zero box and
        // no outline bytes.
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0)
            return;
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        // The control box is rounded outward to whole pixels: xMin -40 (-0.625) gives -1 and xMax
        // 600 (9.375) gives 10, so BlackBoxX is 11. OriginY is the top because y grows upward.
        const auto left = static_cast<int32_t>(std::floor(Px(box.xMin)));
        const auto right = static_cast<int32_t>(std::ceil(Px(box.xMax)));
        const auto bottom = static_cast<int32_t>(std::floor(Px(box.yMin)));
        const auto top = static_cast<int32_t>(std::ceil(Px(box.yMax)));
        m_metrics.BlackBoxX = static_cast<uint32_t>(right - left);
        m_metrics.BlackBoxY = static_cast<uint32_t>(top - bottom);
        m_metrics.OriginX = left;
        m_metrics.OriginY = top;
        TOutlineBuilder builder;
        // The outline is kept only if the whole decomposition succeeds.
        if (FT_Outline_Decompose(&slot->outline, &DecomposeFuncs, &builder) == 0)
            m_outline = builder.Finish();
    }

    std::shared_ptr<TFreeTypeLibrary> m_library;
    FT_Face m_face;
    bool m_substitute;
    bool m_cached = false;
    uint16_t m_cachedCode = 0;
    core::TGlyphMetrics m_metrics;
    std::vector<uint8_t> m_outline;
};

} // namespace

TFreeTypeGlyphSource::TFreeTypeGlyphSource() : m_library(std::make_shared<TFreeTypeLibrary>()) {}

TFreeTypeGlyphSource::~TFreeTypeGlyphSource() = default;

bool TFreeTypeGlyphSource::MatchFace(const std::string& name, unsigned style, TFaceMatch& face) {
    face = {};
    if (!FcInit())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    std::string family, foundry;
    SplitFoundry(name, family, foundry);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!foundry.empty())
        FcPatternAddString(pattern, FC_FOUNDRY, reinterpret_cast<const FcChar8*>(foundry.c_str()));
    // Style maps only to bold or regular weight and to italic or roman slant.
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & core::FontStyleBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & core::FontStyleItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Outlines only: a bitmap face has nothing to convert.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Config and default substitutions are applied before FcFontMatch, as fontconfig matching
    // expects.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
        face.file = reinterpret_cast<const char*>(path);
        int faceIndex = 0;
        // A match without an index leaves the face index at its default.
        if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) == FcResultMatch)
            face.index = faceIndex;
        // fontconfig always finds some face; one of another family is its fallback, not the family asked for.
        face.substitute = !HasFamily(match, family);
    }
    FcPatternDestroy(match);
    // A match counts as found only if it named a file.
    return !face.file.empty();
}

std::unique_ptr<core::TGlyphFont> TFreeTypeGlyphSource::OpenFont(const std::string& family, unsigned style,
                                                                 int sizePoints) {
    if (!m_library->Get() || sizePoints <= 0)
        return nullptr;
    TFaceMatch match;
    if (!MatchFace(family, style, match))
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(m_library->Get(), match.file.c_str(), match.index, &face) != 0)
        return nullptr;
    // The return value is ignored: a face without a Unicode charmap keeps whatever charmap
    // FreeType chose.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // The size is given in 26.6 points: 12 pt becomes 768, which is 16 pixels at 96 dpi.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(sizePoints) * 64, DotsPerInch, DotsPerInch) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    return std::make_unique<TFreeTypeFont>(m_library, face, match.substitute);
}

void InitFontUnit() {
    g_source = std::make_unique<TFreeTypeGlyphSource>();
    core::SetGlyphOutlineSource(g_source.get());
}

void FinalizeFontUnit() {
    // The global pointer is cleared before the source is destroyed, so core never holds a dangling
    // pointer.
    core::SetGlyphOutlineSource(nullptr);
    g_source.reset();
}

} // namespace fonts
