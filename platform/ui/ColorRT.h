#pragma once

// The system's colours are 32-bit values with red in the lowest byte (0x00BBGGRR). A value with the top bit
// set names a system colour by its index in the low byte; those map to the running style's palette, so the
// controls follow the desktop's look rather than fixed greys.

#include <QColor>

#include <cstdint>

namespace ui {

using TColor = uint32_t;

constexpr TColor SysColorFlag = 0x80000000u;

// Indices of the system colours (the low byte of a system colour reference).
enum class SysColor : uint8_t {
    ScrollBar = 0,
    Background = 1,
    ActiveCaption = 2,
    InactiveCaption = 3,
    Menu = 4,
    Window = 5,
    WindowFrame = 6,
    MenuText = 7,
    WindowText = 8,
    CaptionText = 9,
    ActiveBorder = 10,
    InactiveBorder = 11,
    AppWorkSpace = 12,
    Highlight = 13,
    HighlightText = 14,
    BtnFace = 15,
    BtnShadow = 16,
    GrayText = 17,
    BtnText = 18,
    InactiveCaptionText = 19,
    BtnHighlight = 20,
    DkShadow3D = 21,
    Light3D = 22,
    InfoText = 23,
    InfoBk = 24,
};

constexpr TColor SysColorRef(SysColor index) {
    return SysColorFlag | static_cast<uint8_t>(index);
}

// The system colour references under their usual names.
constexpr TColor clBtnFace = SysColorRef(SysColor::BtnFace);
constexpr TColor clBtnShadow = SysColorRef(SysColor::BtnShadow);
constexpr TColor clBtnHighlight = SysColorRef(SysColor::BtnHighlight);
constexpr TColor clBtnText = SysColorRef(SysColor::BtnText);
constexpr TColor clWindow = SysColorRef(SysColor::Window);
constexpr TColor clWindowText = SysColorRef(SysColor::WindowText);
constexpr TColor clGrayText = SysColorRef(SysColor::GrayText);
constexpr TColor clHighlight = SysColorRef(SysColor::Highlight);
constexpr TColor clHighlightText = SysColorRef(SysColor::HighlightText);
constexpr TColor clInfoBk = SysColorRef(SysColor::InfoBk);
constexpr TColor clInfoText = SysColorRef(SysColor::InfoText);
constexpr TColor cl3DDkShadow = SysColorRef(SysColor::DkShadow3D);
constexpr TColor cl3DLight = SysColorRef(SysColor::Light3D);
// Plain colours the controls name.
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;

constexpr bool IsSysColor(TColor color) {
    return (color & SysColorFlag) != 0;
}

// The palette colour a system colour index stands for under the running style.
QColor SysColorToQColor(SysColor index);
// Any colour value, system references resolved.
QColor ColorToQColor(TColor color);
// Back to 0x00BBGGRR (alpha dropped).
TColor QColorToColor(const QColor& color);
// A system reference resolved to its plain value; plain values pass unchanged.
TColor ColorToRGB(TColor color);

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t GetRValue(TColor c) {
    return uint8_t(c & 0xFF);
}
constexpr uint8_t GetGValue(TColor c) {
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(TColor c) {
    return uint8_t((c >> 16) & 0xFF);
}

} // namespace ui
