#include "core/TTFImportRT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "core/SystemRT.h"
#include "platform/os/IniFile.h"

namespace core {

namespace {

constinit IGlyphOutlineSource* g_glyphSource = nullptr;
constinit std::unique_ptr<TFontDialogState> g_fontDialog;

// A line point's density flag lies in this range.
constexpr int MinLineFlag = 2;
constexpr int MaxLineFlag = 8;
// A quadratic segment's length is estimated from this many chords and sampled in this many steps at most.
constexpr int SplineLengthChords = 80;
constexpr int MinSplineSteps = 2;
constexpr int MaxSplineSteps = 10;
// Two outline points closer than this in X and in Y are one point.
constexpr float SamePointDistance = 0.1f;
constexpr int CleanPasses = 3;
// Reals are stored in the settings file as whole thousandths.
constexpr double SettingsRealScale = 1000.0;

// a * b / c rounded to the nearest, halves away from zero, as the platform's font sizes are computed.
int MulDiv(int a, int b, int c) {
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

// The little-endian fields of an outline; the caller checks the bytes are there.
uint16_t U16At(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t U32At(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

float FixedAt(std::span<const uint8_t> b, size_t at) {
    return FixedToFloat(static_cast<int32_t>(U32At(b, at)));
}

bool Coincide(const T3Point& a, const T3Point& b) {
    return std::fabs(a.X - b.X) < SamePointDistance && std::fabs(a.Y - b.Y) < SamePointDistance;
}

// Removes the selected points in one sweep (a long outline may hold thousands of duplicates).
void RemoveSelected(TPointList& list) {
    TPointList kept;
    kept.SetCapacity(list.Count());
    for (int i = 0; i < list.Count(); ++i)
        if (!list.GetPoint(i)->Selected)
            kept.Add(list.GetPoint(i)->Clone());
    list.Clear();
    kept.MoveTo(list);
}

void WriteReal(os::TIniFile& ini, const char* key, float value) {
    ini.WriteInteger(TtfImportSection, key, SaturatingRound<int>(value * SettingsRealScale));
}

float ReadReal(os::TIniFile& ini, const char* key, float current) {
    const int def = SaturatingRound<int>(current * SettingsRealScale);
    return static_cast<float>(ini.ReadInteger(TtfImportSection, key, def) / SettingsRealScale);
}

} // namespace

void SetGlyphOutlineSource(IGlyphOutlineSource* source) {
    g_glyphSource = source;
}

IGlyphOutlineSource* GlyphOutlineSource() {
    return g_glyphSource;
}

// ---- Settings and the font dialog

int TFontDialogState::Size() const {
    return -MulDiv(Height, 72, PixelsPerInch);
}

void TFontDialogState::SetSize(int points) {
    Height = -MulDiv(points, PixelsPerInch, 72);
}

void InitTtfImportUnit() {
    WriteLog("FontLS - Create default font dialog", LogUnitStart);
    g_fontDialog = std::make_unique<TFontDialogState>();
}

void FinalizeTtfImportUnit() {
    g_fontDialog.reset();
}

TFontDialogState* ImpFD() {
    return g_fontDialog.get();
}

void SaveTtfImportSettings(os::TIniFile& ini) {
    try {
        const TTtfImportSettings& s = TtfImportSettings;
        WriteReal(ini, "cffSplineDens", s.SplineDens);
        WriteReal(ini, "cffLineDens", s.LineDens);
        WriteReal(ini, "cffRemDist", s.RemDist);
        ini.WriteInteger(TtfImportSection, "cffOptiMode", s.OptiMode);
        ini.WriteInteger(TtfImportSection, "cffOverLapVis", s.OverLapVis);
        ini.WriteInteger(TtfImportSection, "cffOverLapBlank", s.OverLapBlank);
        ini.WriteInteger(TtfImportSection, "cffCornerNum", s.CornerNum);
        ini.WriteBool(TtfImportSection, "cffUseLineDens", s.UseLineDens);
        ini.WriteBool(TtfImportSection, "cffRemOnline", s.RemOnline);
        if (g_fontDialog)
            ini.WriteString(TtfImportSection, "FontName", g_fontDialog->Name);
        // Saved as the font window closes, which the user did not ask for as a save: a failure is logged.
        UpdateSettingsFile(ini, SettingsSaveReport::LogOnly);
    } catch (const std::exception& e) {
        // A settings file that cannot be written costs the user only these preferences.
        WriteLog(std::string("Settings not saved: ") + e.what(), LogWarning);
    }
}

void LoadTtfImportSettings(os::TIniFile& ini) {
    TTtfImportSettings& s = TtfImportSettings;
    s.SplineDens = ReadReal(ini, "cffSplineDens", s.SplineDens);
    s.LineDens = ReadReal(ini, "cffLineDens", s.LineDens);
    s.RemDist = ReadReal(ini, "cffRemDist", s.RemDist);
    s.OptiMode = static_cast<int16_t>(ini.ReadInteger(TtfImportSection, "cffOptiMode", s.OptiMode));
    s.OverLapVis = static_cast<int16_t>(ini.ReadInteger(TtfImportSection, "cffOverLapVis", s.OverLapVis));
    s.OverLapBlank = static_cast<int16_t>(ini.ReadInteger(TtfImportSection, "cffOverLapBlank", s.OverLapBlank));
    s.CornerNum = static_cast<int16_t>(ini.ReadInteger(TtfImportSection, "cffCornerNum", s.CornerNum));
    s.UseLineDens = ini.ReadBool(TtfImportSection, "cffUseLineDens", s.UseLineDens);
    s.RemOnline = ini.ReadBool(TtfImportSection, "cffRemOnline", s.RemOnline);
    if (g_fontDialog)
        g_fontDialog->Name = ini.ReadString(TtfImportSection, "FontName", g_fontDialog->Name);
}

float FixedToFloat(int32_t v) {
    const auto bits = static_cast<uint32_t>(v);
    const auto whole = static_cast<int16_t>(bits >> 16);
    const auto fraction = static_cast<uint16_t>(bits & 0xFFFF);
    return static_cast<float>(whole) + static_cast<float>(fraction) / 65536.0f;
}

// ---- The converter

TTTFConverter::TTTFConverter(const TTtfImportSettings& settings) : m_settings(settings) {}

void TTTFConverter::ConvertGlyph(TGlyphFont* font, uint16_t code, TGlyphMetrics& metrics, TPointList& list) {
    list.Clear();
    if (!font)
        return;
    m_busy = true;
    try {
        const uint32_t size = font->GetGlyphOutline(code, metrics, {});
        // Outlines beyond the buffer are refused whole: half a glyph is worse than none.
        if (size > 0 && size <= MaxOutlineSize) {
            m_buffer.assign(MaxOutlineSize, 0);
            TGlyphMetrics fetched;
            const std::span<uint8_t> outline(m_buffer.data(), size);
            if (font->GetGlyphOutline(code, fetched, outline) == size) {
                ParseOutline(outline, list);
                if (list.Count() > 0)
                    CleanOutline(list);
            }
        }
    } catch (const std::exception&) {
        list.Clear();
    }
    m_busy = false;
}

void TTTFConverter::ParseOutline(std::span<const uint8_t> outline, TPointList& list) {
    const size_t size = outline.size();
    size_t pos = 0;
    bool damaged = false;
    while (!damaged && size - pos >= OutlineContourHeaderSize) {
        const size_t contourStart = pos;
        const uint32_t byteCount = U32At(outline, pos);
        const float startX = FixedAt(outline, pos + 8);
        const float startY = FixedAt(outline, pos + 12);
        pos += OutlineContourHeaderSize;
        // The contour's records may not reach past its own byte count nor past the outline.
        const size_t contourEnd = contourStart + std::min<size_t>(byteCount, size - contourStart);
        AddOutlinePoint(list, OutlineMove, startX, startY);

        while (pos < contourEnd) {
            if (contourEnd - pos < OutlineRecordHeaderSize) {
                damaged = true;
                break;
            }
            const uint16_t type = U16At(outline, pos);
            const uint16_t count = U16At(outline, pos + 2);
            pos += OutlineRecordHeaderSize;
            const size_t recordBytes = static_cast<size_t>(count) * OutlinePointSize;
            if (recordBytes > contourEnd - pos) {
                damaged = true;
                break;
            }
            if (type == OutlinePrimLine) {
                for (size_t i = 0; i < count; ++i)
                    AddOutlinePoint(list, OutlineLine, FixedAt(outline, pos + i * OutlinePointSize),
                                    FixedAt(outline, pos + i * OutlinePointSize + 4));
            } else if (type == OutlinePrimQSpline) {
                // The spline starts where the outline stands: the last point, back in glyph units.
                float sx = startX, sy = startY;
                if (const T3Point* last = list.LastPoint()) {
                    sx = last->X;
                    sy = -last->Y;
                }
                AddOutlinePoint(list, OutlineCurve, sx, sy);
                for (size_t i = 0; i + 1 < count; ++i) {
                    const size_t at = pos + i * OutlinePointSize;
                    const float cx = FixedAt(outline, at), cy = FixedAt(outline, at + 4);
                    const float nx = FixedAt(outline, at + OutlinePointSize);
                    const float ny = FixedAt(outline, at + OutlinePointSize + 4);
                    // Between two control points the curve passes through their midpoint; the last
                    // segment ends on the record's end point.
                    const bool lastSegment = i + 2 == count;
                    const float ex = lastSegment ? nx : (cx + nx) / 2.0f;
                    const float ey = lastSegment ? ny : (cy + ny) / 2.0f;
                    AddSplineSegment(list, sx, sy, cx, cy, ex, ey);
                    sx = ex;
                    sy = ey;
                }
            }
            // Records of other types are passed over.
            pos += recordBytes;
        }
        AddOutlinePoint(list, OutlineLine, startX, startY);
    }
}

void TTTFConverter::AddOutlinePoint(TPointList& list, int kind, float x, float y) {
    if (list.Count() >= MaxOutlinePoints)
        return;
    const float px = x, py = -y;
    const T3Point* last = list.LastPoint();
    if (!last) {
        list.AddXY(px, py, 0, OutlineMove, 0);
        return;
    }
    switch (kind) {
    case OutlineMove:
        if (!last->IsBlank())
            list.AddXY(px, py, 0, OutlineMove, 0);
        break;
    case OutlineLine: {
        const double distance = std::hypot(static_cast<double>(px) - last->X, static_cast<double>(py) - last->Y);
        const int flag =
            std::clamp(SaturatingRound<int>(RoundHalfEven(distance) / m_settings.LineDens), MinLineFlag, MaxLineFlag);
        list.AddXY(px, py, LineColour, OutlineLine, static_cast<uint8_t>(flag));
        break;
    }
    case OutlineCurve:
        list.AddXY(px, py, CurveColour, OutlineCurve, 0);
        break;
    default:
        break;
    }
}

void TTTFConverter::AddSplineSegment(TPointList& list, float x0, float y0, float x1, float y1, float x2, float y2) {
    // B(t) = P0 + 2t (P1 - P0) + t^2 (P0 - 2 P1 + P2)
    const double ax = x0 - 2.0 * x1 + x2, ay = y0 - 2.0 * y1 + y2;
    const double bx = 2.0 * (x1 - x0), by = 2.0 * (y1 - y0);
    const auto at = [&](double t, double& x, double& y) {
        x = x0 + bx * t + ax * t * t;
        y = y0 + by * t + ay * t * t;
    };
    double length = 0.0, px = x0, py = y0;
    for (int k = 1; k <= SplineLengthChords; ++k) {
        double x, y;
        at(static_cast<double>(k) / SplineLengthChords, x, y);
        // Plain square root: glyph coordinates cannot overflow, and this loop runs 80 times a segment.
        length += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
        px = x;
        py = y;
    }
    const int steps = std::clamp(SaturatingRound<int>(length / m_settings.SplineDens), MinSplineSteps, MaxSplineSteps);
    for (int k = 0; k <= steps; ++k) {
        double x, y;
        at(static_cast<double>(k) / steps, x, y);
        AddOutlinePoint(list, OutlineCurve, static_cast<float>(x), static_cast<float>(y));
    }
}

void TTTFConverter::CleanOutline(TPointList& list) {
    while (list.Count() > 0 && list.LastPoint()->Mark == OutlineMove)
        list.DeletePoint(list.Count() - 1);
    for (int i = list.Count() - 1; i >= 1; --i)
        if (list.GetPoint(i)->Mark == OutlineMove && list.GetPoint(i - 1)->Mark == OutlineMove)
            list.DeletePoint(i - 1);

    list.ClearSelection();
    // Each pass drops the points it marked, so a run of three or more coinciding points shrinks further
    // in the next pass.
    for (int pass = 0; pass < CleanPasses; ++pass) {
        bool marked = false;
        for (int i = 2; i < list.Count(); ++i) {
            T3Point& prev = *list.GetPoint(i - 1);
            T3Point& cur = *list.GetPoint(i);
            if (!Coincide(prev, cur))
                continue;
            if ((prev.Mark == OutlineCurve && cur.Mark == OutlineLine) || prev.Mark == cur.Mark) {
                prev.Selected = 1;
                marked = true;
            } else if (prev.Mark == OutlineLine && cur.Mark == OutlineCurve) {
                cur.Selected = 1;
                marked = true;
            }
        }
        if (!marked)
            break;
        RemoveSelected(list);
    }

    for (int i = 1; i < list.Count(); ++i) {
        T3Point& p = *list.GetPoint(i);
        if (p.Mark == OutlineLine)
            p.Mark |= OutlineCornerBit;
    }
}

} // namespace core
