#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/VFontRT.h"

namespace editortest {

// A file font of two characters: "I", a bar 100 units high standing on the base line, and "-", a dash 40
// units long at half height.
inline std::unique_ptr<core::TVFont> BarFont() {
    auto font = std::make_unique<core::TVFont>();
    font->IsFileFont = true;
    font->Name = "bars.krf";
    const auto add = [&](char16_t code, std::vector<core::TVCharPoint> points, int16_t advance) {
        auto ch = std::make_unique<core::TVChar>();
        ch->Code = static_cast<int16_t>(code);
        ch->SetPointCount(static_cast<int>(points.size()));
        std::copy(points.begin(), points.end(), ch->Points().begin());
        ch->Metrics.CellIncX = advance;
        ch->CalcBounds();
        font->Chars.AddChar(std::move(ch));
    };
    add(u'I', {{0, -100, core::VKindMove, 0}, {0, 0, core::VKindLine, 0}}, 20);
    add(u'-', {{0, -50, core::VKindMove, 0}, {40, -50, core::VKindLine, 0}}, 50);
    return font;
}

} // namespace editortest
