#pragma once

// The "Font" window of the text tool: picks the vector font text is laid out in, either a font of the
// system converted at a chosen curve density or a KR font file, and previews one character of it.

#include <QDialog>

#include <memory>

#include "core/Bitmap24.h"

class QLabel;
class QPushButton;

namespace core {
class TCadr;
class TVFont;
} // namespace core
namespace widgets {
class TGHSlider;
class TGSpinEdit;
class TLightBtn;
class TNamePaintBox;
} // namespace widgets

namespace editors {

class TFontSelectForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 272;
    static constexpr int ClientHeight = 432;
    static constexpr int PreviewSize = 256;
    static constexpr int OriginX = 64;
    static constexpr int OriginY = 192;
    // The size the font dialog asks in, and the size fonts are converted at.
    static constexpr int PickSize = 14;
    static constexpr int ImportSize = 128;

    explicit TFontSelectForm(QWidget* parent = nullptr);
    ~TFontSelectForm() override;

    QLabel* Label1 = nullptr;
    widgets::TNamePaintBox* edFontName = nullptr;
    widgets::TLightBtn* sbFont = nullptr;
    widgets::TLightBtn* sbOpenKRF = nullptr;
    widgets::TGSpinEdit* seDens = nullptr;
    QLabel* IM = nullptr;
    QLabel* lbCount = nullptr;
    widgets::TGHSlider* seCH = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;

    void cbFontChange();
    void sbFontClick();
    void sbOpenKRFClick();
    void bbOkClick();
    // Draws the character of code seCH.
    void DrawPreview();

    bool Accepted() const { return m_accepted; }
    core::TVFont& Candidate() { return *m_candidate; }
    const core::TBitmap24& PreviewBitmap() const { return m_bitmap; }
    // Points of the previewed character.
    int PreviewCount() const;

private:
    void SetupForm();

    std::unique_ptr<core::TVFont> m_candidate;
    std::unique_ptr<core::TCadr> m_preview;
    core::TBitmap24 m_bitmap;
    bool m_accepted = false;
    bool m_loading = false;
    bool m_picked = false; // a face was picked through "Import TTF font..."
    bool m_storedChoice = false; // the settings named a family when the window opened
};

} // namespace editors
