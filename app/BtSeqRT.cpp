#include "app/BtSeqRT.h"

#include <QAction>
#include <QButtonGroup>
#include <QInputDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "widgets/FSliderRT.h"

namespace app {

namespace {

constexpr ui::TColor DarkGreen = ui::RGB(0, 128, 0);
constexpr ui::TColor Green = ui::RGB(0, 255, 0);
constexpr ui::TColor LightGreen = ui::RGB(128, 224, 0);
constexpr ui::TColor Yellow = ui::RGB(255, 255, 0);

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

QToolButton* MakeButton(QWidget* parent, const QString& caption, const QRect& rect) {
    auto* button = new QToolButton(parent);
    button->setText(caption);
    button->setGeometry(rect);
    return button;
}

// A focus frame of yellow dots, one pixel inside the edge.
void DottedFrame(ui::TCanvas& canvas, int width, int height, ui::TColor color) {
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
    TBeatLight(const int& tag, QWidget* parent) : QWidget(parent), m_tag(tag) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ui::TCanvas canvas(painter);
        canvas.Brush.Color = m_tag ? Green : ui::RGB(0, 64, 0);
        canvas.Pen.Color = ui::clBlack;
        canvas.Ellipse(ui::Bounds(0, 0, width(), height()));
    }

private:
    const int& m_tag;
};

} // namespace

// ---- Step panel

TBtStepPanel::TBtStepPanel(show::TBtSequencer& sequencer, QWidget* parent) : QWidget(parent), m_seq(sequencer) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Sequence steps"));
}

void TBtStepPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::TCanvas canvas(painter);
    canvas.FillRect(ui::Bounds(0, 0, width(), height()), ui::clBlack);
    canvas.FontColor = TextColor;
    canvas.TextOut(3, 1, Q(m_seq.StepText()));
    canvas.Pen.Color = DarkGreen;
    canvas.MoveTo(5, height() - 5);
    canvas.LineTo(width() - 5, height() - 5);
    const int x = m_seq.MarkerX(width());
    canvas.FillRect(ui::Bounds(x - 1, height() - 8, 3, 6), Green);
    if (hasFocus())
        DottedFrame(canvas, width(), height(), Yellow);
}

void TBtStepPanel::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers shifts =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (shifts != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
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
        if (event->modifiers() & Qt::KeypadModifier) {
            m_seq.AddStep();
            break;
        }
        [[fallthrough]];
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    update();
}

void TBtStepPanel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TBtStepPanel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// ---- Tap panel

TBtTapPanel::TBtTapPanel(show::TBtSequencer& sequencer, QWidget* parent) : QWidget(parent), m_seq(sequencer) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Tap tempo"));
}

uint32_t TBtTapPanel::TextColor() const {
    if (!Playing)
        return DarkGreen;
    return Tag ? LightGreen : Green;
}

QString TBtTapPanel::Text() const {
    const QString caption = Q(m_seq.TapCaption());
    return caption.isEmpty() ? QStringLiteral("%1 BPM").arg(m_seq.Bpm()) : caption;
}

void TBtTapPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::TCanvas canvas(painter);
    canvas.FillRect(ui::Bounds(0, 0, width(), height()), ui::clBlack);
    canvas.Font = font();
    canvas.Font.setBold(true);
    canvas.FontColor = TextColor();
    ui::TRect r = ui::Bounds(0, 0, width(), height());
    canvas.DrawText(Text(), r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    if (hasFocus())
        DottedFrame(canvas, width(), height(), Yellow);
}

void TBtTapPanel::DoTap() {
    m_seq.Tap();
    update();
    if (OnTempo)
        OnTempo();
}

void TBtTapPanel::DoResync() {
    m_seq.Resync();
    update();
}

void TBtTapPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space)
        DoTap();
    else if (event->key() == Qt::Key_Backspace)
        DoResync();
    else
        QWidget::keyPressEvent(event);
}

void TBtTapPanel::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() == Qt::LeftButton)
        DoTap();
    else if (event->button() == Qt::RightButton)
        DoResync();
}

// ---- The box

TBtSeqBox::TBtSeqBox(show::TBtSequencer& sequencer, QWidget* parent) : QGroupBox(parent), m_seq(sequencer) {
    setObjectName(QStringLiteral("gbBtSequencer"));
    // A mode button that is down must read as chosen at a glance.
    setStyleSheet(QStringLiteral("QToolButton:checked { background-color: palette(highlight); "
                                 "color: palette(highlighted-text); border: 1px solid palette(shadow); "
                                 "border-radius: 2px; }"));
    resize(BoxWidth, BoxHeight);

    lbBtSequence = new QListWidget(this);
    lbBtSequence->setGeometry(6, 20, 110, 78);
    lbBtSequence->setAccessibleName(QStringLiteral("Sequences"));
    connect(lbBtSequence, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_seq.SelectSequence(row);
        Refresh();
    });

    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    sbPlayBtSeq = MakeButton(this, QStringLiteral("Play"), QRect(122, 20, 34, 22));
    sbStopBtSeq = MakeButton(this, QStringLiteral("Stop"), QRect(158, 20, 34, 22));
    sbEditBtSeq = MakeButton(this, QStringLiteral("Edit"), QRect(194, 20, 36, 22));
    for (QToolButton* button : {sbPlayBtSeq, sbStopBtSeq, sbEditBtSeq}) {
        button->setCheckable(true);
        modes->addButton(button);
        connect(button, &QToolButton::clicked, this, [this, button] { sbStopBtSeqClick(button); });
    }
    sbStopBtSeq->setChecked(true);

    acTAP = new TBtTapPanel(m_seq, this);
    acTAP->setGeometry(122, 46, 108, 26);
    acTAP->OnTempo = [this] {
        // The slider shows the tapped tempo; the timer keeps the tapped period, which the whole BPM only
        // approximates.
        m_tapping = true;
        seSeqBPM->SetValue(m_seq.Bpm());
        m_tapping = false;
    };
    pbBtTimer = new TBeatLight(m_beatTag, this);
    pbBtTimer->setGeometry(124, 79, 14, 14);
    sbResync = MakeButton(this, QStringLiteral("Resync"), QRect(144, 76, 86, 20));
    connect(sbResync, &QToolButton::clicked, this, [this] {
        m_seq.Resync();
        acTAP->update();
    });

    seSeqBPM = new widgets::TFHSlider(this);
    seSeqBPM->setGeometry(6, 102, 224, 24);
    seSeqBPM->SetKnobPSize(18);
    seSeqBPM->SetMin(show::TBtSequencer::MinBpm);
    seSeqBPM->SetMax(show::TBtSequencer::MaxBpm);
    seSeqBPM->SetKnobLSize(46);
    seSeqBPM->SetValue(m_seq.Bpm());
    seSeqBPM->setAccessibleName(QStringLiteral("Tempo"));
    seSeqBPM->OnChange = [this](QWidget*) {
        if (!m_tapping)
            m_seq.SetBpm(static_cast<int>(seSeqBPM->Value()));
        acTAP->update();
    };
    seSeqBPM->OnPaintKnob = [this](QWidget*, ui::TCanvas& canvas, const ui::TRect& rect) {
        ui::TRect r = rect;
        canvas.FontColor = ui::clBtnText;
        canvas.DrawText(QStringLiteral("< %1 >").arg(static_cast<int>(seSeqBPM->Value())), r,
                        ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
    };

    pnSeq = new TBtStepPanel(m_seq, this);
    sbSeqPrev = MakeButton(this, QStringLiteral("<"), QRect(160, 132, 22, 24));
    sbSeqNext = MakeButton(this, QStringLiteral(">"), QRect(184, 132, 22, 24));
    sbBtSeqMenu = MakeButton(this, QStringLiteral("..."), QRect(208, 132, 22, 24));
    connect(sbSeqPrev, &QToolButton::clicked, this, [this] { m_seq.PrevStep(); Refresh(); });
    connect(sbSeqNext, &QToolButton::clicked, this, [this] { m_seq.NextStep(); Refresh(); });

    pmmBtSequencer = new QMenu(this);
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
    connect(pmmBtSequencer, &QMenu::aboutToShow, this, [this] { pmmBtSequencerPopup(); });
    sbBtSeqMenu->setMenu(pmmBtSequencer);
    sbBtSeqMenu->setPopupMode(QToolButton::InstantPopup);

    m_seq.OnStepChanged = [this] { pnSeq->update(); };
    m_seq.OnBeatLight = [this] { OnBeatLight(); };
    m_seq.OnRenamed = [this](int index, const std::u16string& name) {
        if (QListWidgetItem* item = lbBtSequence->item(index))
            item->setText(Q(name));
    };

    RefreshList();
    sbStopBtSeqClick(sbStopBtSeq);
}

TBtSeqBox::~TBtSeqBox() {
    m_seq.OnStepChanged = nullptr;
    m_seq.OnBeatLight = nullptr;
    m_seq.OnRenamed = nullptr;
}

void TBtSeqBox::RefreshList() {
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
    m_seq.UpdateCaption();
    setTitle(Q(m_seq.Caption()));
    pnSeq->update();
}

void TBtSeqBox::sbStopBtSeqClick(QToolButton*) {
    const bool play = sbPlayBtSeq->isChecked();
    const bool edit = sbEditBtSeq->isChecked();
    m_seq.SetMode(play ? show::TBtSeqMode::Play : edit ? show::TBtSeqMode::Edit : show::TBtSeqMode::Stop);
    QFont stopFont = sbStopBtSeq->font();
    stopFont.setBold(play);
    sbStopBtSeq->setFont(stopFont);
    QPalette palette = sbStopBtSeq->palette();
    palette.setColor(QPalette::ButtonText,
                     play ? QColor(255, 0, 0) : ui::ColorToQColor(ui::clWindowText));
    sbStopBtSeq->setPalette(palette);
    acTAP->Playing = play;
    acTAP->update();
    if (OnPlayChanged)
        OnPlayChanged(play);

    sbSeqPrev->setEnabled(edit);
    sbSeqNext->setEnabled(edit);
    // In Edit the step panel leaves room for the step buttons and the menu.
    const int left = 3;
    const int right = edit ? sbSeqPrev->x() - 1 : left + width() - 6;
    pnSeq->setGeometry(left, 132, right - left, 24);
    sbBtSeqMenu->setVisible(edit);
    setTitle(Q(m_seq.Caption()));
}

void TBtSeqBox::StopSequencePlaying() {
    sbStopBtSeq->setChecked(true);
    sbStopBtSeqClick(sbStopBtSeq);
}

void TBtSeqBox::pmmBtSequencerPopup() {
    pmRenameSequence->setEnabled(m_seq.Mode() != show::TBtSeqMode::Play);
}

void TBtSeqBox::pmRenameSequenceClick() {
    show::TBtSequence* sequence = m_seq.CurrentSequence();
    if (!sequence || m_seq.Mode() == show::TBtSeqMode::Play)
        return;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("RenameSequence"));
    dialog.setWindowTitle(QStringLiteral("Rename sequence"));
    dialog.setLabelText(QStringLiteral("New name"));
    dialog.setTextValue(Q(sequence->Name));
    if (ui::Dialogs().ExecForm(dialog) != QDialog::Accepted)
        return;
    m_seq.RenameSequence(dialog.textValue().toStdU16String());
    setTitle(Q(m_seq.Caption()));
}

void TBtSeqBox::OnBeatLight() {
    m_beatTag = m_beatTag ? 0 : 1;
    pbBtTimer->update();
    acTAP->Tag = acTAP->Tag ? 0 : 1;
    acTAP->update();
}

} // namespace app
