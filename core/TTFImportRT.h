#pragma once

// Vector characters from the fonts installed on the system: a glyph's outline (lines and quadratic splines
// in 16.16 fixed point, see GlyphSource.h) becomes an editor point list, with curve points sampled at a
// density that follows each spline's length, closed contours and no duplicate points.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/GlyphSource.h"

namespace os {
class TIniFile;
}

namespace core {

class TPointList;

// The settings of the text import, section "TTFImport" of the settings file.
struct TTtfImportSettings {
    float SplineDens = 8.0f; // spline sampling step in glyph units at size 128 (the curve density)
    float LineDens = 12.0f;  // divisor of a line's length for its point-density flag
    float RemDist = 0.96f;   // the following ones are the text-import dialog's
    int16_t OptiMode = 1;
    int16_t OverLapVis = 4;
    int16_t OverLapBlank = 2;
    int16_t CornerNum = 4;
    bool UseLineDens = true;
    bool RemOnline = false;
};

// The program-wide settings of the text import.
inline constinit TTtfImportSettings TtfImportSettings{};

inline constexpr char TtfImportSection[] = "TTFImport";

// The state of the program-wide font dialog "ImpFD" from which text import takes its font.
struct TFontDialogState {
    // Option bits of the dialog.
    static constexpr uint32_t OptionTrueTypeOnly = 1u << 1;
    static constexpr uint32_t OptionEffects = 1u << 2;
    static constexpr int PixelsPerInch = 96;

    int CharSet = 0;
    uint32_t Color = 0x808000;
    int Height = -171; // negative: the em height in pixels
    std::string Name = "Verdana";
    unsigned Style = FontStyleNone;
    // Kept as the dialog stores them, the minimum above the maximum.
    int MinFontSize = 256;
    int MaxFontSize = 64;
    uint32_t Options = OptionTrueTypeOnly | OptionEffects;

    // The size in points that Height gives at 96 dots per inch, and the height for a size.
    int Size() const;
    void SetSize(int points);
};

// Creates the program-wide font dialog state (start-up of the text import); FinalizeTtfImportUnit frees it.
void InitTtfImportUnit();
void FinalizeTtfImportUnit();
// The font dialog state; nullptr before InitTtfImportUnit.
TFontDialogState* ImpFD();

// Writes TtfImportSettings (reals as whole thousandths) and the font dialog's face as "FontName"; writing
// errors are ignored.
void SaveTtfImportSettings(os::TIniFile& ini);
// Reads them back, the current values serving as defaults.
void LoadTtfImportSettings(os::TIniFile& ini);

// 16.16 fixed point to float: the signed high word plus the low word / 65536.
float FixedToFloat(int32_t v);

// Point kinds of outline points, kept in a point's Mark.
enum TOutlineKind : int32_t { OutlineMove = 0, OutlineLine = 1, OutlineCurve = 2 };
// Added to the Mark of a line point that is a corner.
constexpr int32_t OutlineCornerBit = 0x40;

// Turns glyph outlines into editor point lists.
class TTTFConverter {
public:
    // The largest outline accepted; larger glyphs come out empty.
    static constexpr uint32_t MaxOutlineSize = 65536;
    static constexpr int MaxOutlinePoints = 8192;
    static constexpr int32_t LineColour = 0xFFFFFF;
    static constexpr int32_t CurveColour = 0x00FFFF;

    // The densities are read from settings at every use, so changes reach later conversions.
    explicit TTTFConverter(const TTtfImportSettings& settings = TtfImportSettings);

    // Converts one glyph of the font into list (emptied first). No font, an empty or refused outline, or an
    // error give an empty list; metrics come back whenever the font answered.
    void ConvertGlyph(TGlyphFont* font, uint16_t code, TGlyphMetrics& metrics, TPointList& list);

    // Parses an outline into list (appended). Used by ConvertGlyph; open for tests of hand-made outlines.
    void ParseOutline(std::span<const uint8_t> outline, TPointList& list);
    // Adds one outline point in glyph units (the list gets X = x, Y = -y).
    void AddOutlinePoint(TPointList& list, int kind, float x, float y);
    // Samples the quadratic segment p0, p1, p2 into curve points.
    void AddSplineSegment(TPointList& list, float x0, float y0, float x1, float y1, float x2, float y2);
    // Drops redundant blank moves and coinciding points, and marks line points as corners.
    static void CleanOutline(TPointList& list);

    // Set while a conversion runs.
    bool Busy() const { return m_busy; }

private:
    const TTtfImportSettings& m_settings;
    bool m_busy = false;
    std::vector<uint8_t> m_buffer;
};

} // namespace core
