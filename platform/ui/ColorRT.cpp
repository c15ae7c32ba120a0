/*
 * Converts the 0x00BBGGRR colour values to and from QColor. System colour references are resolved
 * through the application palette on each call, so a palette change shows up the next time a
 * colour is converted. ColorToQColor tests the flag and either looks up the palette by the low
 * byte or unpacks the three channels. QColorToColor packs a QColor back and drops its alpha.
 * ColorToRGB chains the two, so a system reference becomes a fixed plain value.
 */
#include "platform/ui/ColorRT.h"

#include <QGuiApplication>
#include <QPalette>

namespace ui {

// Several indices share a palette role. For example, ScrollBar, BtnFace and both borders all give
// the active Button colour, and Background, AppWorkSpace and BtnShadow all give Dark.
QColor SysColorToQColor(SysColor index) {
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case SysColor::ScrollBar:
    case SysColor::BtnFace:
    case SysColor::ActiveBorder:
    case SysColor::InactiveBorder:
        return palette.color(QPalette::Active, QPalette::Button);
    case SysColor::Background:
    case SysColor::AppWorkSpace:
        return palette.color(QPalette::Active, QPalette::Dark);
    case SysColor::ActiveCaption:
    case SysColor::Highlight:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case SysColor::InactiveCaption:
        return palette.color(QPalette::Inactive, QPalette::Highlight);
    case SysColor::Menu:
        return palette.color(QPalette::Active, QPalette::Window);
    case SysColor::Window:
        return palette.color(QPalette::Active, QPalette::Base);
    case SysColor::WindowFrame:
    case SysColor::DkShadow3D:
        return palette.color(QPalette::Active, QPalette::Shadow);
    case SysColor::MenuText:
        return palette.color(QPalette::Active, QPalette::WindowText);
    case SysColor::WindowText:
        return palette.color(QPalette::Active, QPalette::Text);
    case SysColor::CaptionText:
    case SysColor::HighlightText:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case SysColor::InactiveCaptionText:
        return palette.color(QPalette::Inactive, QPalette::HighlightedText);
    case SysColor::BtnShadow:
        return palette.color(QPalette::Active, QPalette::Dark);
    case SysColor::GrayText:
        return palette.color(QPalette::Disabled, QPalette::Text);
    case SysColor::BtnText:
        return palette.color(QPalette::Active, QPalette::ButtonText);
    case SysColor::BtnHighlight:
        return palette.color(QPalette::Active, QPalette::Light);
    case SysColor::Light3D:
        return palette.color(QPalette::Active, QPalette::Midlight);
    case SysColor::InfoText:
        return palette.color(QPalette::Active, QPalette::ToolTipText);
    case SysColor::InfoBk:
        return palette.color(QPalette::Active, QPalette::ToolTipBase);
    }
    // A low byte with no enumerator falls through to the button colour, for example 0x80000020,
    // which gives index 0x20.
    return palette.color(QPalette::Active, QPalette::Button);
}

QColor ColorToQColor(TColor color) {
    // Only the top bit is tested, so bits 8 to 30 of a system reference play no part.
    if (IsSysColor(color))
        return SysColorToQColor(static_cast<SysColor>(color & 0xFF));
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

TColor QColorToColor(const QColor& color) {
    // toRgb converts colours specified as HSV, HSL or CMYK first, so red(), green() and blue()
    // read true RGB channels.
    const QColor rgb = color.toRgb();
    return RGB(uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()));
}

TColor ColorToRGB(TColor color) {
    // For example, clBtnFace becomes the palette's Button colour as it is now, packed as
    // 0x00BBGGRR. The result no longer follows later palette changes.
    return IsSysColor(color) ? QColorToColor(ColorToQColor(color)) : color;
}

} // namespace ui
