/*
 * Runs a stay-on-top text dialog that turns typed lines into frame points with the current vector
 * font, rendering again on every control change and handing each result to the editor as a
 * temporary frame. The font and the dialog's last screen position live in file-scope globals that
 * outlast each dialog: the constructor creates a font only when none is set, and the destructor
 * saves the position. RenderText lays out each line to a column, stacks the lines at a common
 * pitch, then moves the block to a row and fits it into the target rectangle. done() commits or
 * drops the temporary points exactly once, through callbacks that ExecuteTextTool wires to the
 * canvas and tools.
 */
#include "editors/TextInFR.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "core/CadrRT.h"
#include "core/MatrixRT.h"
#include "core/Numeric.h"
#include "core/TTFImportRT.h"
#include "core/VFontRT.h"
#include "editors/EditorState.h"
#include "editors/FontSelFR.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"
#include "widgets/SizeRect.h"

namespace editors {

namespace {

// The text font shared by every dialog. It is null until a dialog or SetCurrentTextFont sets it,
// and ResetTextState clears it.
std::unique_ptr<core::TVFont> g_textFont;
// The last dialog's top-left corner. The constructor treats a zero x or a zero y as "no saved
// position".
QPoint g_position;

// The group index that all nine alignment buttons join.
constexpr int AlignGroup = 1;

// The program's shared glyph store and the number of the first of its nine alignment glyphs.
QPointer<widgets::TGlyphStorage> g_alignGlyphs;
int g_firstAlignGlyph = 0;

// Copies the UTF-16 code units unchanged. size() counts code units, so a surrogate pair stays two
// units.
std::u16string ToU16(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

} // namespace

// A QPointer turns null when the storage is destroyed, so buttons built after that get a null
// glyph storage.
void SetAlignmentGlyphs(widgets::TGlyphStorage* storage, int first) {
    g_alignGlyphs = storage;
    g_firstAlignGlyph = first;
}

core::TVFont* CurrentTextFont() {
    return g_textFont.get();
}

void SetCurrentTextFont(std::unique_ptr<core::TVFont> font) {
    g_textFont = std::move(font);
}

void ResetTextState() {
    g_textFont.reset();
    g_position = QPoint();
}

QPoint TextFormPosition() {
    return g_position;
}

void SetTextFormPosition(QPoint topLeft) {
    g_position = topLeft;
}

// Picks the work area that overlaps the form most, then slides the form inside it. If no area
// overlaps, the first area is used. Example: an area 1920 wide at x 0 and a form 450 wide at x
// 1800 give min(1800, 1470) = 1470.
QPoint ClampFormPosition(QPoint topLeft, QSize size, const QList<QRect>& workAreas) {
    if (workAreas.isEmpty())
        return topLeft;
    const QRect form(topLeft, size);
    QRect best = workAreas.front();
    qint64 bestOverlap = 0;
    for (const QRect& area : workAreas) {
        const QRect common = area.intersected(form);
        // The product is taken in 64 bits, so large areas cannot overflow an int.
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = area;
        }
    }
    // A window larger than the area keeps its top-left corner on it, so the caption stays reachable.
    const int x = std::max(best.left(), std::min(topLeft.x(), best.right() + 1 - size.width()));
    const int y = std::max(best.top(), std::min(topLeft.y(), best.bottom() + 1 - size.height()));
    return {x, y};
}

TTextInForm::TTextInForm(TTextTarget target, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_target(std::move(target)),
      m_work(std::make_unique<core::TCadr>()), m_result(std::make_unique<core::TCadr>()) {
    setObjectName(QStringLiteral("TTextInForm"));
    // A font is created only when missing, so one chosen earlier carries over between dialogs. It
    // takes the import dialog's font name when ImpFD returns state, and the default name
    // otherwise.
    if (!CurrentTextFont()) {
        auto font = std::make_unique<core::TVFont>();
        const core::TFontDialogState* dialog = core::ImpFD();
        font->SetTrueTypeFont(dialog ? dialog->Name : std::string(core::TVFont::DefaultName));
        SetCurrentTextFont(std::move(font));
    }
    SetupForm();
    const QPoint saved = TextFormPosition();
    // A position with a zero coordinate is not restored, so the window system places the dialog.
    if (saved.x() != 0 && saved.y() != 0) {
        QList<QRect> areas;
        for (const QScreen* screen : QGuiApplication::screens())
            areas.push_back(screen->availableGeometry());
        // Takes the larger of the frame and client sizes in each direction before clamping.
        move(ClampFormPosition(saved, frameGeometry().size().expandedTo(size()), areas));
    }
}

TTextInForm::~TTextInForm() {
    // Saved for the next dialog's constructor.
    SetTextFormPosition(pos());
}

void TTextInForm::SetupForm() {
    setWindowTitle(QStringLiteral("Text"));
    setFixedSize(ClientWidth, ClientHeight);

    GroupBox1 = new QGroupBox(QStringLiteral("Text"), this);
    GroupBox1->setGeometry(8, 4, 434, 128);
    mmText = new QPlainTextEdit(GroupBox1);
    mmText->setGeometry(8, 18, 418, 78);
    mmText->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every edit of the text renders the whole text again.
    connect(mmText, &QPlainTextEdit::textChanged, this, [this] { sbApplyClick(); });
    sbFont = new widgets::TLightBtn(GroupBox1);
    sbFont->setGeometry(8, 100, 90, 22);
    sbFont->SetCaption(QStringLiteral("Font...."));
    sbFont->OnClick = [this] { sbFontClick(); };

    GroupBox2 = new QGroupBox(QStringLiteral("Position and alignment"), this);
    GroupBox2->setGeometry(8, 136, 220, 178);
    sePos = new widgets::TSizeRect(GroupBox2);
    sePos->setGeometry(14, 24, 100, 100);
    // Both rectangles span -50 to 50, percent of the frame around its centre. RenderText reads the
    // sub rectangle.
    sePos->SetBaseRect(-50, -50, 50, 50);
    sePos->SetSubRect(-50, -50, 50, 50);
    sePos->SetBackColor(ui::RGB(240, 240, 240));
    sePos->SetRectColor(ui::RGB(0, 128, 128));
    sePos->SetBorderType(widgets::TBorderType::btLowered);
    sePos->setToolTip(QStringLiteral("Target rectangle in percent of the frame"));
    sePos->OnUserClick = [this] { sbApplyClick(); };

    constexpr int ButtonSize = 26, GridLeft = 130, GridTop = 32;
    for (int i = 0; i < 9; ++i) {
        auto* button = new widgets::TLightBtn(GroupBox2);
        button->setObjectName(QStringLiteral("sb%1").arg(i + 1));
        static const char* const rows[3] = {"Top", "Middle", "Bottom"};
        static const char* const cols[3] = {"left", "centre", "right"};
        button->setAccessibleName(QStringLiteral("%1 %2").arg(QLatin1String(rows[i / 3]), QLatin1String(cols[i % 3])));
        // Lays out a 3x3 grid, row i/3 and column i%3; button i is alignment i+1. Example: i=5
        // sits at x 130+2*28=186, y 32+28=60.
        button->setGeometry(GridLeft + (i % 3) * (ButtonSize + 2), GridTop + (i / 3) * (ButtonSize + 2), ButtonSize,
                            ButtonSize);
        button->SetKind(widgets::TLightBtnKind::tbsCheck);
        button->SetGroupIndex(AlignGroup);
        button->SetGlyphStorage(g_alignGlyphs);
        button->SetIndNormal(g_firstAlignGlyph + i);
        button->SetIndDown(g_firstAlignGlyph + i);
        button->SetIndDisabled(g_firstAlignGlyph + i);
        button->OnClick = [this] { sbApplyClick(); };
        sb[static_cast<size_t>(i)] = button;
    }
    // Middle centre is down at the start, so Alignment() begins at 5.
    sb[4]->SetDown(true);

    GroupBox3 = new QGroupBox(QStringLiteral("Options"), this);
    GroupBox3->setGeometry(234, 136, 208, 178);
    // Each slider's starting value is also its default value.
    const auto slider = [this](const QString& caption, double min, double max, int digits, double increment,
                               double value, int top) {
        auto* s = new widgets::TGHSlider(GroupBox3);
        s->setGeometry(8, top, 192, 36);
        s->SetCaption(caption);
        // The caption above the track leaves the track the control's whole width.
        s->SetCaptionPos(widgets::TCaptionPos::cpTop);
        s->SetMin(min);
        s->SetMax(max);
        s->SetDigits(digits);
        s->SetIncrement(increment);
        s->SetValue(value);
        s->SetDefaultValue(value);
        s->OnChange = [this](QWidget*) { sbApplyClick(); };
        return s;
    };
    seDist = slider(QStringLiteral("Letter spacing"), -50, 200, 0, 1, 4, 18);
    seDistY = slider(QStringLiteral("Line spacing"), 0, 5, 2, 0.01, 1.2, 57);
    seScaleX = slider(QStringLiteral("Scale X"), 0.01, 5, 2, 0.01, 1, 96);
    seScaleY = slider(QStringLiteral("Scale Y"), 0.01, 5, 2, 0.01, 1, 135);

    bbOk = new QPushButton(QStringLiteral("OK"), this);
    bbOk->setGeometry(286, 322, 75, 25);
    bbOk->setDefault(true);
    connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(367, 322, 75, 25);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(mmText, sbFont);
    setTabOrder(sbFont, seDist);
    setTabOrder(seDist, seDistY);
    setTabOrder(seDistY, seScaleX);
    setTabOrder(seScaleX, seScaleY);
    setTabOrder(seScaleY, bbOk);
    setTabOrder(bbOk, bbCancel);
}

// Reads the buttons row by row and returns the 1-based number of the first one down: 1 is top
// left, 9 is bottom right. Returns 5 when none is down.
int TTextInForm::Alignment() const {
    for (size_t i = 0; i < sb.size(); ++i)
        if (sb[i]->Down())
            return static_cast<int>(i) + 1;
    return 5;
}

void TTextInForm::sbApplyClick() {
    // The controls report their set-up values while the form is built; there is nothing to show yet.
    if (!bbCancel || m_closing)
        return;
    RenderText();
}

void TTextInForm::RenderLine(const std::u16string& line, core::TCadr& frame) {
    // Uses the target's colour callback when set, otherwise InitialColour.
    const int32_t colour = m_target.Colour ? m_target.Colour() : InitialColour;
    // FrameStart::Clear replaces the work frame on every call. Letter spacing is rounded with
    // saturation, and the scale sliders are passed as percent.
    CurrentTextFont()->TextToCadr(line, frame, core::FrameStart::Clear, core::SaturatingRound<int>(seDist->Value()),
                                  static_cast<float>(100.0 * seScaleY->Value()),
                                  static_cast<float>(100.0 * seScaleX->Value()), colour);
}

void TTextInForm::RenderText() {
    ++m_renders;
    std::vector<std::u16string> lines;
    const QString text = mmText->toPlainText();
    // Empty text gives no lines, so an empty result is still stored and clears the preview.
    if (!text.isEmpty())
        for (const QString& line : text.split(QLatin1Char('\n')))
            lines.push_back(ToU16(line));

    // The tallest line sets the pitch, so lines of capitals and of small letters sit on one grid.
    int height = 0;
    for (const std::u16string& line : lines) {
        RenderLine(line, *m_work);
        // A line that yields no points adds nothing to the height.
        if (m_work->Count() == 0)
            continue;
        const core::FloatRect r = m_work->GetBoundsRect();
        height = std::max(height, core::SaturatingRound<int>(r.Bottom - r.Top));
    }
    // Example: a tallest line of 100 units at line spacing 1.2 gives a pitch of 120, so line k
    // starts at y = k*120.
    const double pitch = height * seDistY->Value();

    // Example: alignment 6 gives align 5, which is column 2 (right) and row 1 (middle).
    const int align = Alignment() - 1;
    const int column = align % 3, row = align / 3;
    m_result->Clear();
    for (size_t k = 0; k < lines.size(); ++k) {
        RenderLine(lines[k], *m_work);
        // A line with no points is skipped, but k still advances, so a blank line leaves a gap of
        // one pitch.
        if (m_work->Count() == 0)
            continue;
        const core::FloatRect r = m_work->GetBoundsRect();
        // Left puts the line's left edge at -FrameEdge, centre centres it on 0, and right puts its
        // right edge at FrameEdge.
        const int shift = column == 0   ? core::SaturatingRound<int>(-r.Left - FrameEdge)
                          : column == 1 ? core::SaturatingRound<int>(-(r.Left + r.Right) / 2)
                                        : core::SaturatingRound<int>(FrameEdge - r.Right);
        core::Matrix m;
        core::Translation(m, static_cast<float>(shift), static_cast<float>(static_cast<double>(k) * pitch), 0.0f);
        m_work->TransformPoints(m, 1, m_work->Count());
        m_result->AppendCadr(*m_work);
    }

    // The rows are aligned on the whole stacked block, so the lines keep their pitch.
    if (m_result->Count() > 0) {
        const core::FloatRect r = m_result->GetBoundsRect();
        const int shift = row == 0   ? core::SaturatingRound<int>(-r.Top - FrameEdge)
                          : row == 1 ? core::SaturatingRound<int>(-(r.Top + r.Bottom) / 2)
                                     : core::SaturatingRound<int>(FrameEdge - r.Bottom);
        core::Matrix m;
        core::Translation(m, 0.0f, static_cast<float>(shift), 0.0f);
        m_result->TransformPoints(m, 1, m_result->Count());

        using C = widgets::TSizeRect::Coord;
        const float l = static_cast<float>(sePos->Coordinate(C::SubRectL));
        const float t = static_cast<float>(sePos->Coordinate(C::SubRectT));
        const float rr = static_cast<float>(sePos->Coordinate(C::SubRectR));
        const float b = static_cast<float>(sePos->Coordinate(C::SubRectB));
        // Z is scaled by 0: the text lies flat in the frame's plane.
        core::Scaling(m, (rr - l) / 100.0f, (b - t) / 100.0f, 0.0f);
        m_result->TransformPoints(m, 1, m_result->Count());
        // Moves the block's centre to the sub rectangle's centre. Example: l -50, r 0 give
        // (0-50)/200 = -0.25, so x moves by -0.25*FrameEdge.
        core::Translation(m, (rr + l) / 200.0f * FrameEdge, (b + t) / 200.0f * FrameEdge, 0.0f);
        m_result->TransformPoints(m, 1, m_result->Count());
    }

    // Stored even when the result is empty, so the preview follows a cleared text.
    m_box.StoreCadr(m_result.get());
    if (m_target.SetViewRecord)
        m_target.SetViewRecord(m_box);
}

void TTextInForm::sbFontClick() {
    // Hiding a dialog ends its modal loop, so the text window only turns invisible while the font window
    // is up (where the desktop draws window opacity at all).
    const double opacity = windowOpacity();
    setWindowOpacity(0.0);
    {
        // The font window belongs to this window and keeps on top as it does: every window manager then
        // stacks it above the text window, with or without a compositor.
        TFontSelectForm form(this);
        form.setWindowFlag(Qt::WindowStaysOnTopHint, windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        ui::Dialogs().ExecForm(form);
        // The text is rendered again with the new font only when the font window was accepted.
        if (form.Accepted())
            sbApplyClick();
    }
    setWindowOpacity(opacity);
}

void TTextInForm::done(int result) {
    // The guard makes the commit or the drop happen once, even if done() runs again. A result
    // other than Accepted drops the temporary points.
    if (!m_closing) {
        m_closing = true;
        if (result == QDialog::Accepted) {
            if (m_target.CommitText)
                m_target.CommitText();
        } else if (m_target.DropTempPoints) {
            m_target.DropTempPoints();
        }
    }
    QDialog::done(result);
}

// Joins the dialog to the canvas and tools. Each preview, commit or drop updates the canvas and
// then calls afterChange. Returns true when the dialog was accepted. The form lives only inside
// this call, so the captured references outlive it.
bool ExecuteTextTool(TEditorState& state, TSubDrawForm& canvas, TEditTools& tools, QWidget* owner,
                     const std::function<void()>& afterChange) {
    const auto changed = [&afterChange] {
        if (afterChange)
            afterChange();
    };
    TTextTarget target;
    target.SetViewRecord = [&canvas, changed](const core::TBoxEx& frame) {
        canvas.SetTemporaryFrame(frame);
        changed();
    };
    // Commit and drop both clamp the view (which projects the lists again) before repainting, so
    // the canvas shows the tools' new point lists.
    target.CommitText = [&tools, &canvas, changed] {
        tools.CommitText();
        canvas.ClampView();
        canvas.RepaintCanvas();
        changed();
    };
    target.DropTempPoints = [&tools, &canvas, changed] {
        tools.DropTempPoints();
        canvas.ClampView();
        canvas.RepaintCanvas();
        changed();
    };
    // The colour is read at each render, so every render uses the editor's current colour.
    target.Colour = [&state] { return state.CurrentColour; };
    TTextInForm form(std::move(target), owner);
    return ui::Dialogs().ExecForm(form) == QDialog::Accepted;
}

} // namespace editors
