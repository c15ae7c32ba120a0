#include "editors/FontSelFR.h"
#include "platform/ui/BitmapImageRT.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/CadrRT.h"
#include "core/GlyphSource.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "core/TTFImportRT.h"
#include "core/VFontRT.h"
#include "editors/TextInFR.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"
#include "platform/ui/DialogService.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"
#include "widgets/NamePaintBox.h"

namespace editors {

namespace {

constexpr char FontKey[] = "Font";
constexpr uint32_t Black = 0x000000;
constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Grey = 0x808080;
constexpr uint32_t Green = 0x00FF00;
constexpr int32_t LogSettingsError = 0xFF;

core::TFontDialogState& FontDialog() {
    assert(core::ImpFD() && "the text import unit is started with the program");
    return *core::ImpFD();
}

// Shows the hourglass while a font is converted.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Tells the user that the system gives the face used in place of the family chosen.
void TellSubstitute(const std::string& chosen, const std::string& used) {
    os::Messages().MessageDialog(os::Utf8ToUtf16("Font \"" + chosen + "\" was not found; \"" + used + "\" is used."),
                                 os::mtWarning, os::mbOK, 0);
}

// Opens the face the system gives for a family the user chose, with its name in used: the family itself, or
// the substitute the system gives in its place, which the user is told of. Null when no face opens.
std::unique_ptr<core::TGlyphFont> OpenChosenFamily(const std::string& chosen, std::string& used) {
    used = chosen;
    std::unique_ptr<core::TGlyphFont> face;
    if (core::IGlyphOutlineSource* source = core::GlyphOutlineSource())
        face = source->OpenFont(chosen, core::FontStyleNone, core::TVFont::SystemFontSize);
    if (face && face->IsSubstitute()) {
        used = face->FaceName();
        TellSubstitute(chosen, used);
    }
    return face;
}

} // namespace

TFontSelectForm::TFontSelectForm(QWidget* parent)
    : QDialog(parent), m_candidate(std::make_unique<core::TVFont>()), m_preview(std::make_unique<core::TCadr>()),
      m_bitmap(PreviewSize, PreviewSize) {
    setObjectName(QStringLiteral("TFontSelectForm"));
    SetupForm();
    m_loading = true;
    seDens->SetValue(core::TtfImportSettings.SplineDens);
    m_loading = false;
    lbCount->clear();
    try {
        const os::TIniFile ini(os::SettingsFileName());
        const std::string name = ini.ReadString(core::TtfImportSection, FontKey, "");
        if (!name.empty()) {
            FontDialog().Name = name;
            m_storedChoice = true;
        }
    } catch (const std::exception& e) {
        core::WriteLog(std::string("EXCEPTION, FontSelect, INI Load: ") + e.what(), LogSettingsError);
    }
    // The window always starts from the system font, whatever file font was chosen before.
    cbFontChange();
    // A family chosen in an earlier session may have gone from the system since (a font package removed,
    // another fontconfig setting). The choice stays the dialog's, so the window names it and keeps it stored,
    // and it is used again once the family is back; while it is missing the user is told, each
    // time the window opens, which face stands in for it.
    const core::TGlyphFont* face = m_candidate->SystemFont();
    if (m_storedChoice && face && face->IsSubstitute())
        TellSubstitute(FontDialog().Name, face->FaceName());
}

TFontSelectForm::~TFontSelectForm() {
    // The stored choice is the user's: only a face picked through "Import TTF font..." in a window confirmed
    // with OK replaces it. Cancel, or OK without a pick, changes nothing stored.
    if (!m_picked || !m_accepted)
        return;
    try {
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteString(core::TtfImportSection, FontKey, FontDialog().Name);
        core::UpdateSettingsFile(ini, core::SettingsSaveReport::LogOnly);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("EXCEPTION, FontSelect, INI Save: ") + e.what(), LogSettingsError);
    }
}

void TFontSelectForm::SetupForm() {
    setWindowTitle(QStringLiteral("Font"));
    setFixedSize(ClientWidth, ClientHeight);

    Label1 = new QLabel(QStringLiteral("Font import"), this);
    Label1->setGeometry(8, 6, 256, 17);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    edFontName = new widgets::TNamePaintBox(this);
    edFontName->setGeometry(8, 26, 256, 20);
    edFontName->SetCaption(QStringLiteral("Font name"));
    // 60 pixels, or the caption's width where the font in use is wider.
    edFontName->SetCaptionWidth(std::max(60, edFontName->fontMetrics().horizontalAdvance(edFontName->Caption()) + 6));
    edFontName->SetBoxHeight(20);

    sbFont = new widgets::TLightBtn(this);
    sbFont->setGeometry(8, 52, 125, 22);
    sbFont->SetCaption(QStringLiteral("Import TTF font..."));
    sbFont->OnClick = [this] { sbFontClick(); };
    sbOpenKRF = new widgets::TLightBtn(this);
    sbOpenKRF->setGeometry(139, 52, 125, 22);
    sbOpenKRF->SetCaption(QStringLiteral("Load KR font..."));
    sbOpenKRF->OnClick = [this] { sbOpenKRFClick(); };

    seDens = new widgets::TGSpinEdit(this);
    seDens->setGeometry(8, 80, 256, 22);
    seDens->SetCaption(QStringLiteral("TTF Import: Curve density"));
    seDens->SetMin(2);
    seDens->SetMax(16);
    seDens->SetDigits(1);
    seDens->SetIncrement(0.5);
    seDens->SetDefaultValue(6);
    seDens->OnChange = [this](QWidget*) { cbFontChange(); };

    IM = new QLabel(this);
    IM->setGeometry(8, 108, PreviewSize, PreviewSize);
    lbCount = new QLabel(IM);
    lbCount->setGeometry(PreviewSize - 124, 4, 120, 16);
    lbCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette yellow = lbCount->palette();
    yellow.setColor(QPalette::WindowText, QColor(255, 255, 0));
    lbCount->setPalette(yellow);

    seCH = new widgets::TGHSlider(this);
    seCH->setGeometry(8, 370, 256, 22);
    seCH->SetCaption(QStringLiteral("Code"));
    seCH->SetCaptionWidth(40);
    seCH->SetMin(1);
    seCH->SetMax(255);
    seCH->SetDigits(0);
    seCH->SetIncrement(1);
    seCH->SetValue(65);
    seCH->OnChange = [this](QWidget*) { DrawPreview(); };

    bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setGeometry(108, 400, 75, 25);
    bbOk->setDefault(true);
    connect(bbOk, &QPushButton::clicked, this, [this] { bbOkClick(); });
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(189, 400, 75, 25);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFontSelectForm::cbFontChange() {
    if (m_loading)
        return;
    core::TFontDialogState& dialog = FontDialog();
    dialog.SetSize(ImportSize);
    {
        TWaitCursor wait;
        core::TtfImportSettings.SplineDens = static_cast<float>(seDens->Value());
        m_candidate->SetTrueTypeFont(dialog.Name);
    }
    edFontName->SetText(QString::fromStdString(dialog.Name));
    DrawPreview();
}

void TFontSelectForm::sbFontClick() {
    core::TFontDialogState& dialog = FontDialog();
    dialog.SetSize(PickSize);
    QFont font(QString::fromStdString(dialog.Name));
    font.setPointSize(PickSize);
    if (!ui::Dialogs().PickFont(font, this)) {
        dialog.SetSize(ImportSize);
        return;
    }
    dialog.SetSize(ImportSize);
    const std::string chosen = font.family().toStdString();
    // The system gives its substitute for a family it cannot match: the user is told, and the font used is
    // the one named from then on.
    std::string name;
    if (!OpenChosenFamily(chosen, name)) {
        os::Messages().MessageDialog(os::Utf8ToUtf16("Font \"" + chosen + "\" could not be opened."), os::mtWarning,
                                     os::mbOK, 0);
        return;
    }
    dialog.Name = name;
    m_picked = true;
    edFontName->SetText(QString::fromStdString(name));
    seDens->setEnabled(true);
    cbFontChange();
}

void TFontSelectForm::sbOpenKRFClick() {
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Open font");
    request.filter = ui::NameFilter(QStringLiteral("Velkaron font"), {QStringLiteral("krf")});
    request.defaultExt = QStringLiteral("krf");
    const ui::TFileDialogResult chosen = ui::Dialogs().OpenFile(request, this);
    if (!chosen.accepted || chosen.files.isEmpty())
        return;
    const std::string fileName = chosen.files.front().toStdString();
    // A file that cannot be read has been reported by the import and leaves the candidate as it was.
    if (!m_candidate->ImportKrFontFile(fileName))
        return;
    edFontName->SetText(QString::fromStdString(os::ExtractFileName(fileName)));
    seDens->setEnabled(false);
    DrawPreview();
}

void TFontSelectForm::bbOkClick() {
    m_accepted = true;
    SetCurrentTextFont(m_candidate->Clone());
    accept();
}

int TFontSelectForm::PreviewCount() const {
    return m_preview->Count();
}

void TFontSelectForm::DrawPreview() {
    const core::TVChar* ch = m_candidate->GetChar(static_cast<int16_t>(seCH->IntValue()));
    m_preview->Clear();
    ch->AppendToCadr(*m_preview, core::FrameStart::Clear);

    m_bitmap.Fill(Black);
    core::TBitmapCanvas canvas(m_bitmap);
    canvas.SetPenColor(Grey);
    canvas.MoveTo(OriginX, 0);
    canvas.LineTo(OriginX, PreviewSize);
    canvas.MoveTo(0, OriginY);
    canvas.LineTo(PreviewSize, OriginY);
    uint32_t pen = Grey;
    for (int i = 1; i <= m_preview->Count(); ++i) {
        const core::TPointRec& p = m_preview->Point(i);
        const int x = OriginX + core::SaturatingRound<int>(p.X);
        const int y = OriginY + core::SaturatingRound<int>(p.Y);
        if (i == 1) {
            canvas.MoveTo(x, y);
        } else {
            pen = p.Color != 0 ? White : Grey;
            canvas.SetPenColor(pen);
            canvas.LineTo(x, y);
        }
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                core::SetBitmapPixel(m_bitmap, x + dx, y + dy, dx == 0 && dy == 0 ? Green : pen);
        canvas.MoveTo(x, y);
    }
    IM->setPixmap(QPixmap::fromImage(ui::BitmapToImage(m_bitmap)));
    lbCount->setText(QStringLiteral("%1 points").arg(m_preview->Count()));
}

} // namespace editors
