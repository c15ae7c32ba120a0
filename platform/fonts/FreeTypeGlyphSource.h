#pragma once

// The system's fonts for the text import: fontconfig chooses the installed face for a family name (or its
// substitute), FreeType reads the glyph outlines unhinted.

#include <memory>
#include <string>

#include "core/GlyphSource.h"

namespace fonts {

class TFreeTypeLibrary;

// Fonts are opened at 96 dots per inch, so 128 points give an em of about 171 pixels. Not for use from
// several threads at once.
class TFreeTypeGlyphSource final : public core::IGlyphOutlineSource {
public:
    TFreeTypeGlyphSource();
    ~TFreeTypeGlyphSource() override;

    std::unique_ptr<core::TGlyphFont> OpenFont(const std::string& family, unsigned style, int sizePoints) override;

    // The font file, face index and whether it is a substitute that fontconfig chooses for a family name (which
    // may carry Qt's " [Foundry]" suffix) and style; false, with an empty file, when none.
    struct TFaceMatch {
        std::string file; // empty when none
        int index = 0;
        bool substitute = false; // of another family than the one asked for
    };
    static bool MatchFace(const std::string& name, unsigned style, TFaceMatch& face);

private:
    // Shared with every open font, so fonts may outlive the source.
    std::shared_ptr<TFreeTypeLibrary> m_library;
};

// Start-up and shut-down of the program's glyph source: creates it and installs it as the core's.
void InitFontUnit();
void FinalizeFontUnit();

} // namespace fonts
