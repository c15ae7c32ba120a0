#pragma once

// Vector fonts for laser text: characters as short lists of 16-bit points with a kind per point, read from
// KR font files or converted on demand from the system's fonts, their stream format, and the layout of a
// line of text into a frame (right-to-left runs and combining marks included).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/FrameParams.h"
#include "core/GlyphSource.h"
#include "core/MatrixRT.h"

namespace core {

class TCadr;
class TPointList;
class TStream;
class TTTFConverter;

// Point kinds of a character; KindCorner is added to a line point that is a corner.
enum TVKind : uint8_t { VKindMove = 0, VKindLine = 1, VKindCurve = 2, VKindCorner = 0x40 };

// One point of a character (6 bytes in a font stream).
struct TVCharPoint {
    int16_t X = 0;
    int16_t Y = 0;
    uint8_t Kind = VKindMove;
    uint8_t Flags = 0;
    friend bool operator==(const TVCharPoint&, const TVCharPoint&) = default;
};

struct TVBounds {
    float MinX = 0.0f;
    float MinY = 0.0f;
    float MaxX = 0.0f;
    float MaxY = 0.0f;
    friend bool operator==(const TVBounds&, const TVBounds&) = default;
};

// Whether an operation that fills a frame empties it first.
enum class FrameStart { Append, Clear };

// One character of a vector font.
class TVChar {
public:
    static constexpr int MaxPoints = 1000;
    static constexpr int32_t White = 0xFFFFFF;

    int Count() const { return static_cast<int>(m_points.size()); }
    std::span<TVCharPoint> Points() { return m_points; }
    std::span<const TVCharPoint> Points() const { return m_points; }
    // Drops the points and makes room for n zeroed ones (limited to 0..1000).
    void SetPointCount(int n);
    // The advance to the next character, in glyph units.
    int16_t AdvanceX() const { return Metrics.CellIncX; }
    // Min and max of X and Y over the points; zeros without points.
    void CalcBounds();

    // One point per list point (at most 1000): X, Y rounded, the kind from the low byte of the mark, the
    // flags from the first flag byte. Metrics are zeroed.
    void FromPointList(const TPointList& list);
    // One point per frame point (at most 1000): a lit point (colour 1 or more) becomes a line point, any
    // other a move.
    void FromCadr(const TCadr& frame);
    // Appends the points at Z = 0, white where the kind is not a move; stops when the frame is full.
    void AppendToCadr(TCadr& frame, FrameStart start) const;
    // Appends the points moved by m (no perspective divide) in colour, or blank for moves; a corner sets
    // bit 0 of the frame point's first flag byte.
    void AppendTransformedToCadr(TCadr& frame, const Matrix& m, int32_t colour) const;

    TGlyphMetrics Metrics;
    TVBounds Bounds;
    int16_t Code = 0;

private:
    std::vector<TVCharPoint> m_points;
};

// The characters of a font; the list owns them.
class TVCharList {
public:
    int Count() const { return static_cast<int>(m_chars.size()); }
    // The first character with this code, or -1.
    int IndexOfCode(int16_t code) const;
    int AddChar(std::unique_ptr<TVChar> ch);
    // nullptr outside the list.
    TVChar* GetChar(int i) const;
    // Replaces (and frees) character i; ignored outside the list.
    void Put(int i, std::unique_ptr<TVChar> ch);
    void Clear() { m_chars.clear(); }

private:
    std::vector<std::unique_ptr<TVChar>> m_chars;
};

// A vector font: either read from a KR font file (IsFileFont) or converted character by character from a
// font of the system named Name.
class TVFont {
public:
    static constexpr uint16_t StreamVersion = 1;
    // The system font is opened at this size in points.
    static constexpr int SystemFontSize = 128;
    static constexpr char DefaultName[] = "Arial";

    TVFont();
    ~TVFont();
    TVFont(const TVFont&) = delete;
    TVFont& operator=(const TVFont&) = delete;

    // Name "Arial", the default header, no file font, no system font, no characters.
    void Reset();

    // Makes this the font of the system named name and converts " ABCDE" at once.
    void SetTrueTypeFont(const std::string& name);
    // The character with this code, converted from the system font when the font lacks it (a file font
    // falls back to Arial outlines). Never nullptr: a glyph that cannot be had gives an empty character.
    TVChar* GetOrConvertChar(int16_t code);
    // As GetOrConvertChar, but a file font shows a lower-case letter it lacks in its upper-case form.
    TVChar* GetChar(int16_t code);
    // Recomputes every character's bounds and the font's; the space gets the bounds of the digit one.
    void CalcBounds();
    // Extends the font's bounds by box; an empty font takes the box.
    void UnionBounds(const TVBounds& box);

    // Writes the current stream form.
    void SaveToStream(TStream& stream) const;
    // Reads any of the three stream forms after Reset. A wrong tag is reported to the user and ends the
    // reading; a stream that ends early throws EReadError. Either way the font keeps what was read.
    void LoadFromStream(TStream& stream);
    // A copy through the stream form; it is a file font when this one is.
    std::unique_ptr<TVFont> Clone() const;

    // Reads a KR font file (the characters 32..255). False, with a message to the user and the font as
    // it was, when the file cannot be read, is too short for its header or gives no character.
    bool ImportKrFontFile(const std::string& fileName);

    // Lays out text from x = 0 on the base line into frame: each character scaled by (scaleX, scaleY) and
    // drawn in colour, the pen moving by scaleX x (spacing + advance). Right-to-left runs are reordered
    // first; after a combining mark the pen stays.
    void TextToCadr(std::u16string_view text, TCadr& frame, FrameStart start, int spacing, float scaleY, float scaleX,
                    int32_t colour);

    // The system font object conversions use; nullptr until the first conversion.
    TGlyphFont* SystemFont() const { return m_systemFont.get(); }

    std::string Name = DefaultName;
    TVCharList Chars;
    bool IsFileFont = false;
    TVBounds Bounds;
    TFrameParams Header;

private:
    TGlyphFont* SystemFontFor(const std::string& face);

    std::unique_ptr<TGlyphFont> m_systemFont;
    std::string m_systemFace;
    bool m_systemFontTried = false;
    std::unique_ptr<TTTFConverter> m_converter;
};

// Script classes of characters, for the right-to-left reordering.
enum class TScriptClass { Digit, Letter, RightToLeft, Other };
TScriptClass CharScriptClass(char16_t c);
// The text in drawing order: right-to-left runs reversed, numbers inside them kept in reading order.
std::u16string ReorderRightToLeft(std::u16string_view text);
// True when next is drawn at the position of placed (a combining mark and what follows it).
bool IsCombiningPair(char16_t placed, char16_t next);

} // namespace core
