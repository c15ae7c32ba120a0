/*
 * Builds the sequencer box's child widgets at fixed pixel positions and ties them to the
 * show::TBtSequencer it holds by reference. The list, the step buttons, the menu actions and the
 * step panel's keys call the sequencer's commands; most of them then call Refresh, which rebuilds
 * the caption and repaints the step panel. The sequencer calls back through OnStepChanged,
 * OnBeatLight and OnRenamed. The constructor sets these callbacks and the destructor clears them.
 * Play, Stop and Edit share one group and one handler, sbStopBtSeqClick, which reads which button
 * is down to pick the mode and to lay out the step panel. Taps go through TapTempo, whose
 * m_tapping flag keeps the slider's echo from resetting the tempo.
 */
#include "app/BtSeqRT.h"

#include <QAction>
#include <QFontMetrics>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPainter>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ScreenRT.h"
#include "widgets/ActPanel.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

// Painting colours for the step panel, the marker, the tap text and the focus dots.
constexpr ui::TColor DarkGreen = ui::RGB(0, 128, 0);
constexpr ui::TColor Green = ui::RGB(0, 255, 0);
constexpr ui::TColor LightGreen = ui::RGB(128, 224, 0);
constexpr ui::TColor Yellow = ui::RGB(255, 255, 0);

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The group index that Play, Stop and Edit share.
constexpr int ModeGroup = 1;
// Room a caption leaves to the button's frame, and the smallest size it is fitted down to.
constexpr int CaptionMargin = 6;
constexpr int MinCaptionPixels = 9;

// An active panel that paints itself black and leaves the rest to its owner.
widgets::TActivePanel* MakePanel(QWidget* parent, const char* name, const QString& accessibleName) {
    auto* panel = new widgets::TActivePanel(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAccessibleName(accessibleName);
    panel->SetDefaultBorder(false);
    panel->SetColor(ui::clBlack);
    return panel;
}

// A focus frame of yellow dots, one pixel inside the edge.
void DottedFrame(ui::TCanvas& canvas, int width, int height, ui::TColor color) {
    // Dots sit on every second pixel of the outermost rows and columns. For example, width 108
    // gives x = 0, 2, … 106 on the top and bottom rows, and the vertical loop covers column 107.
    for (int x = 0; x < width; x += 2) {
        canvas.SetPixel(x, 0, color);
        canvas.SetPixel(x, height - 1, color);
    }
    for (int y = 0; y < height; y += 2) {
        canvas.SetPixel(0, y, color);
        canvas.SetPixel(width - 1, y, color);
    }
}

// The beat light: lit green while its tag is 1.
class TBeatLight final : public QWidget {
public:
    // Keeps a reference to the owner's int, not a copy, so each repaint shows the current value.
    // The int must outlive the light; here it is the parent box's m_beatTag.
    TBeatLight(const int& tag, QWidget* parent) : QWidget(parent), m_tag(tag) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ui::TCanvas canvas(painter);
        // Any nonzero tag paints bright green; zero paints the dim RGB(0, 64, 0).
        canvas.Brush.Color = m_tag ? Green : ui::RGB(0, 64, 0);
        canvas.Pen.Color = ui::clBlack;
        canvas.Ellipse(ui::Bounds(0, 0, width(), height()));
    }

private:
    const int& m_tag;
};

} // namespace

// For a caption, the font is fitted to the button's width less CaptionMargin; for example, Play's
// 34 pixels leave 28. The measuring lambda uses the widget's current font on each attempt. Buttons
// with an empty caption, such as the step arrows, skip the fitting.
widgets::TLightBtn* MakeCaptionButton(QWidget* parent, const char* name, const QString& caption, const QRect& rect) {
    auto* button = new widgets::TLightBtn(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->SetCaption(caption);
    // Framed, so that it reads as a button among the sliders and knobs.
    button->SetFlat(false);
    button->setGeometry(rect);
    if (!caption.isEmpty()) {
        ui::FitFont(*button, rect.width() - CaptionMargin, MinCaptionPixels, [](const QWidget& w) {
            return QFontMetrics(w.font()).horizontalAdvance(static_cast<const widgets::TLightBtn&>(w).Caption());
        });
    }
    return button;
}

// ---- The box

TBtSeqBox::TBtSeqBox(show::TBtSequencer& sequencer, QWidget* parent) : QGroupBox(parent), m_seq(sequencer) {
    setObjectName(QStringLiteral("gbBtSequencer"));
    resize(BoxWidth, BoxHeight);

    lbBtSequence = new QListWidget(this);
    lbBtSequence->setGeometry(6, 20, 110, 78);
    lbBtSequence->setAccessibleName(QStringLiteral("Sequences"));
    // A row of -1 (no selection) does not change the sequencer's sequence, but the caption and
    // step panel are still refreshed. RefreshList blocks this signal while it refills.
    connect(lbBtSequence, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_seq.SelectSequence(row);
        Refresh();
    });

    sbPlayBtSeq = MakeCaptionButton(this, "sbPlayBtSeq", QStringLiteral("Play"), QRect(122, 20, 34, 22));
    sbStopBtSeq = MakeCaptionButton(this, "sbStopBtSeq", QStringLiteral("Stop"), QRect(158, 20, 34, 22));
    sbEditBtSeq = MakeCaptionButton(this, "sbEditBtSeq", QStringLiteral("Edit"), QRect(194, 20, 36, 22));
    // All three buttons share one handler, which works out the mode from their Down states rather
    // than from which button was clicked.
    for (widgets::TLightBtn* button : {sbPlayBtSeq, sbStopBtSeq, sbEditBtSeq}) {
        button->SetKind(widgets::TLightBtnKind::tbsCheck);
        button->SetGroupIndex(ModeGroup);
        button->OnClick = [this] { sbStopBtSeqClick(); };
    }
    // Stop starts down, so the handler call at the end of the constructor sets Stop mode.
    sbStopBtSeq->SetDown(true);

    acTAP = MakePanel(this, "acTAP", QStringLiteral("Tap tempo"));
    acTAP->setGeometry(122, 46, 108, 26);
    acTAP->SetHint(QStringLiteral("Use Spacebar for making a tap,\r\nUse Backspace for re-sync"));
    acTAP->OnPaint = [this](ui::TCanvas& canvas) { acTAPPaint(canvas); };
    acTAP->OnKeyDown = [this](int key, Qt::KeyboardModifiers) { acTAPKeyDown(key); };
    acTAP->OnMouseDown = [this](Qt::MouseButton button, Qt::KeyboardModifiers, int, int) { acTAPMouseDown(button); };
    // The light reads m_beatTag through its reference, so OnBeatLight only has to toggle the int
    // and request a repaint.
    pbBtTimer = new TBeatLight(m_beatTag, this);
    pbBtTimer->setGeometry(124, 79, 14, 14);
    sbResync = MakeCaptionButton(this, "sbResync", QStringLiteral("Resync"), QRect(144, 76, 86, 20));
    sbResync->OnClick = [this] { ResyncSequencer(); };

    seSeqBPM = new widgets::TFHSlider(this);
    seSeqBPM->setGeometry(6, 102, 224, 24);
    seSeqBPM->SetKnobPSize(18);
    seSeqBPM->SetMin(show::TBtSequencer::MinBpm);
    seSeqBPM->SetMax(show::TBtSequencer::MaxBpm);
    seSeqBPM->SetKnobLSize(46);
    seSeqBPM->SetValue(m_seq.Bpm());
    seSeqBPM->setAccessibleName(QStringLiteral("Tempo"));
    // While m_tapping is set, the slider's change does not reach SetBpm. The tap panel is
    // repainted either way, since it may show the tempo.
    seSeqBPM->OnChange = [this](QWidget*) {
        if (!m_tapping)
            m_seq.SetBpm(static_cast<int>(seSeqBPM->Value()));
        acTAP->update();
    };
    // The knob shows the whole tempo between arrows, for example "< 120 >".
    seSeqBPM->OnPaintKnob = [this](QWidget*, ui::TCanvas& canvas, const ui::TRect& rect) {
        ui::TRect r = rect;
        canvas.FontColor = ui::clBtnText;
        canvas.DrawText(QStringLiteral("< %1 >").arg(static_cast<int>(seSeqBPM->Value())), r,
                        ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    };

    pnSeq = MakePanel(this, "pnSeq", QStringLiteral("Sequence steps"));
    pnSeq->OnPaint = [this](ui::TCanvas& canvas) { pnSeqPaint(canvas); };
    pnSeq->OnKeyDown = [this](int key, Qt::KeyboardModifiers shift) { pnSeqKeyDown(key, shift); };
    sbSeqPrev = MakeCaptionButton(this, "sbSeqPrev", QString(), QRect(160, 132, 22, 24));
    sbSeqNext = MakeCaptionButton(this, "sbSeqNext", QString(), QRect(184, 132, 22, 24));
    sbBtSeqMenu = MakeCaptionButton(this, "sbBtSeqMenu", QStringLiteral("..."), QRect(208, 132, 22, 24));
    sbSeqPrev->SetHint(QStringLiteral("Previous step"));
    sbSeqNext->SetHint(QStringLiteral("Next step"));
    sbBtSeqMenu->SetHint(QStringLiteral("Sequence menu"));
    // These buttons are enabled only in Edit mode (see sbStopBtSeqClick).
    sbSeqPrev->OnClick = [this] {
        m_seq.PrevStep();
        Refresh();
    };
    sbSeqNext->OnClick = [this] {
        m_seq.NextStep();
        Refresh();
    };

    // Outside Edit the step panel lies over the step buttons and hides them.
    pnSeq->raise();

    pmmBtSequencer = new QMenu(this);
    // Each action edits the sequencer, then calls Refresh so that the title and step panel show
    // the change.
    pmBtSeq_AddStep = pmmBtSequencer->addAction(QStringLiteral("Add Step"), this, [this] { m_seq.AddStep(); Refresh(); });
    pmBtSeq_InsertStep =
        pmmBtSequencer->addAction(QStringLiteral("Insert Step"), this, [this] { m_seq.InsertStep(); Refresh(); });
    pmBtSeq_DeleteStep =
        pmmBtSequencer->addAction(QStringLiteral("Delete Step"), this, [this] { m_seq.DeleteStep(); Refresh(); });
    pmmBtSequencer->addSeparator();
    Clearcurrentsequence1 = pmmBtSequencer->addAction(QStringLiteral("Clear Current Sequence"), this,
                                                      [this] { m_seq.ClearCurrentSequence(); Refresh(); });
    ClearAllSequences1 = pmmBtSequencer->addAction(QStringLiteral("Clear All Sequences"), this,
                                                   [this] { m_seq.ClearAllSequences(); Refresh(); });
    pmmBtSequencer->addSeparator();
    pmRenameSequence =
        pmmBtSequencer->addAction(QStringLiteral("Rename Sequence..."), this, [this] { pmRenameSequenceClick(); });
    // Rename is disabled each time the menu opens during Play.
    connect(pmmBtSequencer, &QMenu::aboutToShow, this, [this] { pmmBtSequencerPopup(); });
    sbBtSeqMenu->SetDropDownMenu(pmmBtSequencer);

    m_seq.OnStepChanged = [this] { pnSeq->update(); };
    m_seq.OnBeatLight = [this] { OnBeatLight(); };
    // QListWidget::item returns null for an index outside the list, so such an index changes
    // nothing.
    m_seq.OnRenamed = [this](int index, const std::u16string& name) {
        if (QListWidgetItem* item = lbBtSequence->item(index))
            item->setText(Q(name));
    };

    // pnSeq gets its geometry only in sbStopBtSeqClick, so that call must follow the widgets'
    // creation.
    RefreshList();
    sbStopBtSeqClick();
}

TBtSeqBox::~TBtSeqBox() {
    // The callbacks capture this box. Clearing them stops the sequencer, which the main window
    // owns, from calling into a destroyed box.
    m_seq.OnStepChanged = nullptr;
    m_seq.OnBeatLight = nullptr;
    m_seq.OnRenamed = nullptr;
}

void TBtSeqBox::RefreshList() {
    // Blocks currentRowChanged while the list is cleared and refilled. Otherwise each transient
    // row would call SelectSequence and Refresh. The selection is made explicitly below.
    const QSignalBlocker block(lbBtSequence);
    lbBtSequence->clear();
    show::TBtSequenceList& list = m_seq.BtList();
    for (int i = 0; i < list.Count(); ++i)
        lbBtSequence->addItem(Q(list.GetItem(i)->Name));
    lbBtSequence->setCurrentRow(list.Count() > 0 ? 0 : -1);
    m_seq.SelectSequence(0);
    Refresh();
}

void TBtSeqBox::Refresh() {
    // The caption is rebuilt before it is read for the title.
    m_seq.UpdateCaption();
    setTitle(Q(m_seq.Caption()));
    pnSeq->update();
}

void TBtSeqBox::sbStopBtSeqClick() {
    const bool play = sbPlayBtSeq->Down();
    const bool edit = sbEditBtSeq->Down();
    // Play takes priority over Edit, and Stop is chosen only when neither is down.
    m_seq.SetMode(play ? show::TBtSeqMode::Play : edit ? show::TBtSeqMode::Edit : show::TBtSeqMode::Stop);
    QFont stopFont = sbStopBtSeq->font();
    // While playing, the Stop caption turns bold red as a cue.
    stopFont.setBold(play);
    sbStopBtSeq->setFont(stopFont);
    QPalette palette = sbStopBtSeq->palette();
    palette.setColor(QPalette::ButtonText, play ? QColor(255, 0, 0) : ui::ColorToQColor(ui::clWindowText));
    sbStopBtSeq->setPalette(palette);
    m_playing = play;
    acTAP->update();
    if (OnPlayChanged)
        OnPlayChanged(play);

    sbSeqPrev->setEnabled(edit);
    sbSeqNext->setEnabled(edit);
    // In Edit the step panel leaves room for the step buttons and the menu.
    const int left = 3;
    // In Edit, the panel ends one pixel before the Prev button: 159 - 3 gives width 156.
    // Otherwise, with the box 236 wide, it spans 3 to 233 (width 230) and covers the raised-over
    // step buttons.
    const int right = edit ? sbSeqPrev->x() - 1 : left + width() - 6;
    pnSeq->setGeometry(left, 132, right - left, 24);
    sbBtSeqMenu->setVisible(edit);
    setTitle(Q(m_seq.Caption()));
}

void TBtSeqBox::StopSequencePlaying() {
    // Pressing Stop from code does not go through OnClick, so the handler is called directly.
    sbStopBtSeq->SetDown(true);
    sbStopBtSeqClick();
}

void TBtSeqBox::pmmBtSequencerPopup() {
    pmRenameSequence->setEnabled(m_seq.Mode() != show::TBtSeqMode::Play);
}

void TBtSeqBox::pmRenameSequenceClick() {
    show::TBtSequence* sequence = m_seq.CurrentSequence();
    // Returns without a dialog when there is no current sequence or when playing, even if the
    // action is reached some other way.
    if (!sequence || m_seq.Mode() == show::TBtSeqMode::Play)
        return;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("RenameSequence"));
    dialog.setWindowTitle(QStringLiteral("Rename sequence"));
    dialog.setLabelText(QStringLiteral("New name"));
    dialog.setTextValue(Q(sequence->Name));
    // A cancelled dialog leaves the name unchanged.
    if (ui::Dialogs().ExecForm(dialog) != QDialog::Accepted)
        return;
    m_seq.RenameSequence(dialog.textValue().toStdU16String());
    setTitle(Q(m_seq.Caption()));
}

void TBtSeqBox::OnBeatLight() {
    // Each beat flips both tags. While playing, this makes the tap text alternate between light
    // green and green in step with the light.
    m_beatTag = m_beatTag ? 0 : 1;
    pbBtTimer->update();
    m_tapTag = m_tapTag ? 0 : 1;
    acTAP->update();
}

// ---- Step panel

void TBtSeqBox::pnSeqPaint(ui::TCanvas& canvas) {
    const int w = pnSeq->width();
    const int h = pnSeq->height();
    // The text goes straight onto the panel's black.
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.Font = pnSeq->font();
    canvas.FontColor = StepTextColor;
    // The step text starts at (3, 1). The track line runs 5 pixels in from each side, 5 pixels
    // above the bottom; with height 24 that is y = 19.
    canvas.TextOut(3, 1, Q(m_seq.StepText()));
    canvas.Pen.Color = DarkGreen;
    canvas.MoveTo(5, h - 5);
    canvas.LineTo(w - 5, h - 5);
    const int x = m_seq.MarkerX(w);
    // The marker is 3 pixels wide, centred on MarkerX, and spans y = h-8 to h-3; with height 24
    // that is 16 to 21, straddling the track line.
    canvas.FillRect(ui::Bounds(x - 1, h - 8, 3, 6), Green);
    if (pnSeq->hasFocus())
        DottedFrame(canvas, w, h, Yellow);
}

void TBtSeqBox::pnSeqKeyDown(int key, Qt::KeyboardModifiers shift) {
    // Any Shift, Ctrl, Alt or Meta key blocks the shortcuts. The keypad flag is not in this mask,
    // so keypad keys still pass.
    if (shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return;
    switch (key) {
    case Qt::Key_End:
        m_seq.LastStep();
        break;
    case Qt::Key_Home:
        m_seq.FirstStep();
        break;
    case Qt::Key_Left:
        m_seq.PrevStep();
        break;
    case Qt::Key_Right:
        m_seq.NextStep();
        break;
    case Qt::Key_Insert:
        m_seq.InsertStep();
        break;
    case Qt::Key_Delete:
        m_seq.DeleteStep();
        break;
    case Qt::Key_Plus:
        // Only the numeric pad's plus adds a step.
        if (!(shift & Qt::KeypadModifier))
            return;
        m_seq.AddStep();
        break;
    default:
        return;
    }
    // A handled key repaints the step panel; an unhandled key returns earlier without a repaint.
    pnSeq->update();
}

// ---- Tap panel

uint32_t TBtSeqBox::TapTextColor() const {
    // When not playing, the text stays dark green whatever the tap tag is.
    if (!m_playing)
        return DarkGreen;
    return m_tapTag ? LightGreen : Green;
}

QString TBtSeqBox::TapText() const {
    const QString caption = Q(m_seq.TapCaption());
    // An empty tap caption falls back to the tempo, for example "120 BPM".
    return caption.isEmpty() ? QStringLiteral("%1 BPM").arg(m_seq.Bpm()) : caption;
}

void TBtSeqBox::acTAPPaint(ui::TCanvas& canvas) {
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.Font = acTAP->font();
    // A bold copy of the panel's font is used, centred on one line.
    canvas.Font.setBold(true);
    canvas.FontColor = TapTextColor();
    ui::TRect r = ui::Bounds(0, 0, acTAP->width(), acTAP->height());
    canvas.DrawText(TapText(), r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    if (acTAP->hasFocus())
        DottedFrame(canvas, acTAP->width(), acTAP->height(), Yellow);
}

void TBtSeqBox::acTAPKeyDown(int key) {
    if (key == Qt::Key_Space)
        TapTempo();
    else if (key == Qt::Key_Backspace)
        ResyncSequencer();
}

void TBtSeqBox::acTAPMouseDown(Qt::MouseButton button) {
    if (button == Qt::LeftButton)
        TapTempo();
    else if (button == Qt::RightButton)
        ResyncSequencer();
}

// After the tap, the slider is set to the sequencer's new whole tempo.
void TBtSeqBox::TapTempo() {
    m_seq.Tap();
    acTAP->update();
    // The slider shows the tapped tempo; the timer keeps the tapped period, which the whole BPM only
    // approximates.
    m_tapping = true;
    seSeqBPM->SetValue(m_seq.Bpm());
    m_tapping = false;
}

void TBtSeqBox::ResyncSequencer() {
    m_seq.Resync();
    acTAP->update();
}

} // namespace app
