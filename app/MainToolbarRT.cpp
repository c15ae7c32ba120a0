// The main window's tool bar: light buttons for the workspace, cue and play commands and the upload. Each
// button runs its menu command and follows that command's enabled state, so the rules that enable the
// commands (by mode, by the current cue, by the upload count) hold for the buttons without repeating them.

#include "app/MainRT.h"

#include <QAction>
#include <QImage>

#include "app/StoreModuleRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

constexpr int ButtonSize = widgets::TLightBtn::DefaultSize;
constexpr int DividerWidth = 9;
constexpr int FirstButtonX = 4;

// The glyph strip of the tool bar: the program's 16 x 16 glyphs, then the same glyphs greyed for disabled
// buttons (a disabled button without a glyph of its own would look enabled). The strip's transparent colour
// stays as it is, so both halves draw transparently.
QImage ToolbarStrip(const QImage& glyphs) {
    const QImage source = glyphs.convertToFormat(QImage::Format_RGB32);
    QImage strip(source.width(), source.height() * 2, QImage::Format_RGB32);
    const QRgb transparent = source.pixel(0, source.height() - 1);
    for (int y = 0; y < source.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* normal = reinterpret_cast<QRgb*>(strip.scanLine(y));
        auto* greyed = reinterpret_cast<QRgb*>(strip.scanLine(y + source.height()));
        for (int x = 0; x < source.width(); ++x) {
            normal[x] = from[x];
            greyed[x] = widgets::DisabledGlyphPixel(from[x], transparent);
        }
    }
    return strip;
}

} // namespace

void TMainForm::BuildToolbar() {
    m_toolGlyphs = new widgets::TGlyphStorage(this);
    m_toolGlyphs->setObjectName(QStringLiteral("gsToolbar"));
    m_toolGlyphs->SetBitmap(ToolbarStrip(StoreModule().GS->Bitmap()));
    m_toolX = FirstButtonX;
    sbNewWorkspace = AddToolButton(mnNewWorkSpace, gs::New, QStringLiteral("New workspace"), "sbNewWorkspace");
    sbOpenWorkspace = AddToolButton(mnOpenWorkSpace, gs::Open, QStringLiteral("Open workspace"), "sbOpenWorkspace");
    sbSave = AddToolButton(mnSaveWorkSpace, gs::Save, QStringLiteral("Save workspace"), "sbSave");
    AddToolDivider();
    sbImportFile =
        AddToolButton(mnOpenFrameFile, gs::ImportFile, QStringLiteral("Import file into cue"), "sbImportFile");
    sbEditCue = AddToolButton(mnEditCell, gs::Edit, QStringLiteral("Edit animation"), "sbEditCue");
    sbCueProperties = AddToolButton(mnCueProperties, gs::Settings, QStringLiteral("Cue properties"), "sbCueProperties");
    sbDeleteCue = AddToolButton(mnDeleteCue, gs::Delete, QStringLiteral("Delete cue"), "sbDeleteCue");
    sbSetLink = AddToolButton(mnSetLink, gs::Link, QStringLiteral("Set link"), "sbSetLink");
    AddToolDivider();
    sbPlay = AddToolButton(mnPlay, gs::Play, QStringLiteral("Play"), "sbPlay");
    sbStop = AddToolButton(mnStop, gs::Stop, QStringLiteral("Stop"), "sbStop");
    sbPause = AddToolButton(mnPause, gs::Pause, QStringLiteral("Pause"), "sbPause");
    sbStep = AddToolButton(mnStep, gs::Step, QStringLiteral("Step"), "sbStep");
    sbBlackout = AddToolButton(mnBlackout, gs::Blackout, QStringLiteral("BLACKOUT"), "sbBlackout");
    AddToolDivider();
    sbUpload = AddToolButton(mnUpload, gs::Upload, QStringLiteral("Upload"), "sbUpload");
}

widgets::TLightBtn* TMainForm::AddToolButton(QAction* item, int glyph, const QString& hint, const char* name) {
    assert(item && "a tool button runs a command");
    auto* button = new widgets::TLightBtn(tbMain);
    button->setObjectName(QString::fromLatin1(name));
    UseToolGlyph(button, glyph);
    button->SetHint(hint);
    button->setAccessibleName(hint);
    button->setGeometry(m_toolX, (tbMain->height() - ButtonSize) / 2, ButtonSize, ButtonSize);
    m_toolX += ButtonSize + 1;
    // The command's own handler runs, with its exception handling, whichever way it was started.
    button->OnClick = [item] {
        if (item->isEnabled())
            item->trigger();
    };
    button->setEnabled(item->isEnabled());
    connect(item, &QAction::changed, button, [button, item] { button->setEnabled(item->isEnabled()); });
    return button;
}

void TMainForm::UseToolGlyph(widgets::TLightBtn* button, int glyph) const {
    button->SetGlyphStorage(m_toolGlyphs);
    button->SetIndNormal(glyph);
    button->SetIndDisabled(glyph + m_toolGlyphs->GlyphCount() / 2);
}

void TMainForm::AddToolDivider() {
    auto* divider = new widgets::TLightBtn(tbMain);
    divider->SetKind(widgets::TLightBtnKind::tbsDivider);
    divider->setGeometry(m_toolX, (tbMain->height() - ButtonSize) / 2, DividerWidth, ButtonSize);
    m_toolX += DividerWidth + 1;
}

} // namespace app
