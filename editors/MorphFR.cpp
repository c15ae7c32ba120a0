/*
 * Runs the Animate window. Two TFrameStrip rows pick a start and a finish frame of
 * m_state.Animation, and each pick goes through PickFrames, which hands both frames to the
 * TMorphEngine and redraws. Every change to a side control goes through DrawAll or DrawPreview.
 * These first copy the controls into the engine's sides with ReadSides, then draw the two
 * transformed end views and the in-between frame at the preview position. Dragging a corner handle
 * in a side view reshapes that side's warp quad. OK generates seMax frames, records an undo step
 * and splices the frames into the animation between the two picked frames; Copy puts the same
 * frames on the clipboard.
 */
#include "editors/MorphFR.h"
#include "platform/ui/BitmapImageRT.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/SystemRT.h"
#include "editors/EditorState.h"
#include "editors/Undo3D.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/CursorRT.h"
#include "widgets/DoubleSliderRT.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/RotatorRT.h"

namespace editors {

namespace {

constexpr int ScrollBarHeight = 16;
constexpr int ViewBorder = TMorphEngine::ViewBorder;
// A press or hover counts as being on a corner when both x and y lie within 2 pixels of it, which
// makes a 5 x 5 pixel square around each corner.
constexpr int CornerTolerance = 2;
constexpr uint32_t Navy = 0x800000;
constexpr uint32_t Grey = 0x808080;

// Restores the cursor on every way out of a long computation.
class HourglassCursor {
public:
    HourglassCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~HourglassCursor() { QApplication::restoreOverrideCursor(); }
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
};

} // namespace

// ---- TFrameStrip -----------------------------------------------------------------------------------------

TFrameStrip::TFrameStrip(QWidget* parent) : QWidget(parent) {
    // Strong focus lets the arrow keys reach keyPressEvent; focus also changes the colour of the
    // picked cell in OnDrawCell.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_bar = new QScrollBar(Qt::Horizontal, this);
    // Scrolling only shifts which columns paintEvent draws; it never changes the picked column.
    QObject::connect(m_bar, &QScrollBar::valueChanged, this, [this] { update(); });
    // One cell bitmap is reused for every column while painting.
    m_cell.SetSize(CellSize, CellSize);
}

void TFrameStrip::SetColCount(int count) {
    // A negative count becomes 0, and the pick is pulled back into range; with no columns m_col
    // stays 0.
    m_colCount = std::max(count, 0);
    m_col = std::clamp(m_col, 0, std::max(m_colCount - 1, 0));
    UpdateBar();
    update();
}

void TFrameStrip::SetCol(int col) {
    m_col = std::clamp(col, 0, std::max(m_colCount - 1, 0));
    // At least one column counts as visible, so even a widget narrower than a cell still scrolls
    // to the pick.
    const int visible = std::max(width() / CellSize, 1);
    // Scrolls just far enough to show the pick: with 8 visible columns, the bar at 0 and col 10,
    // the bar moves to 3 and shows columns 3..10.
    if (m_col < m_bar->value())
        m_bar->setValue(m_col);
    else if (m_col >= m_bar->value() + visible)
        m_bar->setValue(m_col - visible + 1);
    update();
}

int TFrameStrip::ColumnAt(int x) const {
    if (x < 0)
        return -1;
    // Adds the scroll offset to the cell under x: with the bar at 5 and x = 70, the column is 5 +
    // 2 = 7.
    const int col = m_bar->value() + x / CellSize;
    return col < m_colCount ? col : -1;
}

void TFrameStrip::UpdateBar() {
    const int visible = std::max(width() / CellSize, 1);
    // The range runs to the last possible first-visible column: 20 columns with 8 visible give
    // 0..12.
    m_bar->setRange(0, std::max(m_colCount - visible, 0));
    m_bar->setPageStep(visible);
}

void TFrameStrip::resizeEvent(QResizeEvent*) {
    m_bar->setGeometry(0, height() - ScrollBarHeight, width(), ScrollBarHeight);
    UpdateBar();
}

void TFrameStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Stops at the right edge or after the last column; area past the last column keeps the window
    // colour filled above.
    for (int x = 0, col = m_bar->value(); x < width() && col < m_colCount; x += CellSize, ++col) {
        if (OnDrawCell)
            OnDrawCell(col, col == m_col, hasFocus(), m_cell);
        // Cells sit in the top CellSize pixels; the scroll bar takes the row below them.
        painter.drawImage(x, 0, ui::BitmapToImage(m_cell));
    }
}

void TFrameStrip::mousePressEvent(QMouseEvent* event) {
    const int col = ColumnAt(event->position().toPoint().x());
    // Clicks on the scroll bar row, past the last column or with another button are ignored.
    if (event->button() != Qt::LeftButton || col < 0 || event->position().y() >= CellSize)
        return;
    SetCol(col);
    if (OnClick)
        OnClick();
}

void TFrameStrip::keyPressEvent(QKeyEvent* event) {
    int col = m_col;
    switch (event->key()) {
    case Qt::Key_Left: --col; break;
    case Qt::Key_Right: ++col; break;
    case Qt::Key_Home: col = 0; break;
    case Qt::Key_End: col = m_colCount - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // Clamping before the comparison means Left at column 0, or End on the last column, fires
    // nothing.
    col = std::clamp(col, 0, std::max(m_colCount - 1, 0));
    if (col == m_col)
        return;
    SetCol(col);
    if (OnClick)
        OnClick();
}

// ---- TMorphView ------------------------------------------------------------------------------------------

TMorphView::TMorphView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void TMorphView::SetPicture(const core::TBitmap24& bitmap) {
    m_picture = ui::BitmapToImage(bitmap);
    update();
}

void TMorphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TMorphView::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(event);
}

void TMorphView::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove)
        OnMouseMove(event);
}

void TMorphView::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp)
        OnMouseUp(event);
}

// ---- TMorphForm ------------------------------------------------------------------------------------------

TMorphForm::TMorphForm(TEditorState& state, TUndo3D& undo, int editorFrameCount, QWidget* parent)
    : QDialog(parent), m_state(state), m_undo(undo), m_editorFrameCount(editorFrameCount),
      m_generated(std::make_unique<core::TBoxList>()) {
    SetupForm();
    // With no animation both strips get zero columns.
    const int frames = m_state.Animation ? m_state.Animation->Count() : 0;
    DGA->SetColCount(frames);
    DGB->SetColCount(frames);
    // The finish strip starts on the frame after the current one, or on the same frame when the
    // current one is last.
    const int current = std::clamp(m_state.CurrentFrame, 0, std::max(frames - 1, 0));
    DGA->SetCol(current);
    DGB->SetCol(current + 1 < frames ? current + 1 : current);
    PickFrames();
}

TMorphForm::~TMorphForm() = default;

void TMorphForm::SetupForm() {
    setWindowTitle(QStringLiteral("Animate"));
    setFixedSize(ClientWidth, ClientHeight);
    // Three columns: start at the left, result in the middle, finish at the right, each one view
    // wide.
    constexpr int ColA = 8, ColC = 277, ColB = 545, ColWidth = TMorphEngine::ViewSize;

    const QColor face = ui::SysColorToQColor(ui::SysColor::BtnFace);
    // A lighter shade of the button face for the headings, each channel times 6/5 capped at 255:
    // 200 gives 240, and 220 gives 255.
    const QColor light(std::min(255, face.red() * 6 / 5), std::min(255, face.green() * 6 / 5),
                       std::min(255, face.blue() * 6 / 5));
    const auto heading = [&](const QString& text, int x) {
        auto* label = new QLabel(text, this);
        label->setGeometry(x, 8, ColWidth, 17);
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        QPalette p = label->palette();
        p.setColor(QPalette::Window, light);
        label->setPalette(p);
        return label;
    };
    lbA = heading(QStringLiteral("Start frame"), ColA);
    lbC = heading(QStringLiteral("Animation (result)"), ColC);
    lbB = heading(QStringLiteral("Finish frame"), ColB);

    DGA = new TFrameStrip(this);
    DGA->setGeometry(ColA, 30, ColWidth, TFrameStrip::CellSize + ScrollBarHeight);
    DGB = new TFrameStrip(this);
    DGB->setGeometry(ColB, 30, ColWidth, TFrameStrip::CellSize + ScrollBarHeight);
    for (TFrameStrip* strip : {DGA, DGB}) {
        // Cell background: Navy when picked and focused, Grey when picked without focus, otherwise
        // 0; the frame's thumbnail is then drawn over the whole cell. The column check guards
        // against a column beyond the animation's current count.
        strip->OnDrawCell = [this](int col, bool selected, bool focused, core::TBitmap24& bitmap) {
            bitmap.Fill(selected ? (focused ? Navy : Grey) : 0);
            if (m_state.Animation && col < m_state.Animation->Count())
                m_state.Animation->GetFrame(col)->DrawOnBitmap(bitmap, core::TRect{0, 0, bitmap.Width(), bitmap.Height()});
        };
    }
    DGA->OnClick = [this] { DGAClick(); };
    DGB->OnClick = [this] { DGBClick(); };

    seMax = new widgets::TGSpinEdit(this);
    seMax->setGeometry(ColC, 30, ColWidth, 22);
    seMax->SetCaption(QStringLiteral("Number of frames in animation"));
    seMax->SetHint(QStringLiteral("Number of frames"));
    seMax->SetMin(3);
    seMax->SetMax(500);
    seMax->SetDigits(0);
    seMax->SetValue(20);
    seMax->OnChange = [this](QWidget*) {
        // Keeps the preview slider inside the new frame count before redrawing.
        sePos->SetMax(seMax->IntValue());
        DrawPreview();
    };

    sePos = new widgets::TGHSlider(this);
    sePos->setGeometry(ColC, 56, ColWidth, 22);
    sePos->SetCaption(QStringLiteral("Preview frame"));
    sePos->SetHint(QStringLiteral("Frames preview"));
    sePos->SetCaptionWidth(100);
    sePos->SetMin(1);
    sePos->SetMax(20);
    sePos->SetIncrement(1);
    sePos->SetValue(1);
    sePos->OnChange = [this](QWidget*) { DrawPreview(); };

    constexpr int ViewTop = 84;
    PBA = new TMorphView(this);
    PBA->setGeometry(ColA, ViewTop, ColWidth, ColWidth);
    PBC = new TMorphView(this);
    PBC->setGeometry(ColC, ViewTop, ColWidth, ColWidth);
    PBB = new TMorphView(this);
    PBB->setGeometry(ColB, ViewTop, ColWidth, ColWidth);
    // Only the start and finish views get mouse handlers; the result view PBC has none.
    for (MorphEnd end : {MorphEnd::Start, MorphEnd::Finish}) {
        TMorphView* view = ViewOf(end);
        view->OnMouseDown = [this, end](QMouseEvent* e) { CornerDown(end, e); };
        view->OnMouseMove = [this, end](QMouseEvent* e) { CornerMove(end, e); };
        view->OnMouseUp = [this](QMouseEvent*) { CornerUp(); };
    }

    constexpr int CountTop = ViewTop + ColWidth + 4;
    lbSrcCount = new QLabel(this);
    lbSrcCount->setGeometry(ColA, CountTop, ColWidth, 16);
    lbDestCount = new QLabel(this);
    lbDestCount->setGeometry(ColB, CountTop, ColWidth, 16);

    constexpr int RangeHeight = 37;
    constexpr int RotationLabelWidth = 60;
    // Builds the same visible-range, brightness and rotation controls for one side at x, returning
    // the widgets through the references.
    const auto sideControls = [this](int x, widgets::TDoubleSlider*& vis, widgets::TAdobeSlider*& bright,
                                     widgets::TAbsRotator*& rotator, QLabel*& rotationLabel) {
        vis = new widgets::TDoubleSlider(this);
        vis->setGeometry(x, CountTop + 18, ColWidth, RangeHeight);
        vis->SetCaption(QStringLiteral("Visible points (%)"));
        vis->SetMin(0);
        vis->SetMax(100);
        vis->SetSelMin(0);
        vis->SetSelMax(100);
        vis->SetDigits(0);
        vis->SetSmallStep(1);
        // The range and brightness sliders redraw on user clicks; the rotator redraws on every
        // change.
        vis->OnUserClick = [this](QWidget*) { DrawAll(); };
        // Dark to full brightness under the track.
        bright = new widgets::TAdobeSlider(this);
        bright->setGeometry(x, CountTop + 56, ColWidth, 30);
        bright->SetCaption(QStringLiteral("Brightness"));
        bright->SetGradient(true);
        bright->SetMin(0);
        bright->SetMax(100);
        bright->SetDigits(0);
        bright->SetIncrement(1);
        bright->SetValue(100);
        bright->SetDefaultValue(100);
        bright->SetEnableDefault(true);
        bright->OnUserClick = [this](QWidget*) { DrawAll(); };
        rotationLabel = new QLabel(QStringLiteral("Rotation"), this);
        rotationLabel->setGeometry(x, CountTop + 90, RotationLabelWidth, 64);
        rotationLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        rotator = new widgets::TAbsRotator(this);
        rotator->setGeometry(x + RotationLabelWidth, CountTop + 90, ColWidth - RotationLabelWidth, 64);
        rotator->setToolTip(QStringLiteral("Rotation"));
        rotator->SetValue(0);
        rotator->OnChange = [this](QWidget*) { DrawAll(); };
        rotationLabel->setBuddy(rotator);
    };
    sideControls(ColA, seVisA, seBrightA, seRA, lbRA);
    sideControls(ColB, seVisB, seBrightB, seRB, lbRB);

    sbCOpy = new QToolButton(this);
    sbCOpy->setGeometry(ColC + (ColWidth - 100) / 2, CountTop + 20, 100, 26);
    sbCOpy->setText(QStringLiteral("Copy"));
    sbCOpy->setToolTip(QStringLiteral("Copy morph"));
    sbCOpy->setAutoRaise(true);
    QObject::connect(sbCOpy, &QToolButton::clicked, this, [this] { sbCOpyClick(); });

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setGeometry(ColC + 40, ClientHeight - 40, 88, 27);
    bbOK->setDefault(true);
    QObject::connect(bbOK, &QPushButton::clicked, this, [this] { bbOKClick(); });
    bbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bbCancel->setGeometry(ColC + 136, ClientHeight - 40, 88, 27);
    QObject::connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMorphForm::PickFrames() {
    core::TBoxList* animation = m_state.Animation;
    const auto frameAt = [animation](int col) -> const core::TBoxEx* {
        return animation && col >= 0 && col < animation->Count() ? animation->GetFrame(col) : nullptr;
    };
    m_engine.SetFrame(MorphEnd::Start, frameAt(DGA->Col()));
    m_engine.SetFrame(MorphEnd::Finish, frameAt(DGB->Col()));
    const int d = std::abs(DGA->Col() - DGB->Col());
    // The count includes both ends. Frames 2 and 7 give d = 5 and 7 frames, five of them new;
    // neighbours give 3; the same frame twice gives the editor's frame count.
    seMax->SetValue(d > 0 ? std::max(3, d + 2) : m_editorFrameCount);
    sePos->SetMax(seMax->IntValue());
    UpdateControls();
    DrawAll();
}

void TMorphForm::DGAClick() { PickFrames(); }
void TMorphForm::DGBClick() { PickFrames(); }

void TMorphForm::UpdateControls() {
    // The preview, the count and Copy only make sense when both ends have points.
    const bool both = m_engine.BothHavePoints();
    sePos->setEnabled(both);
    seMax->setEnabled(both);
    sbCOpy->setEnabled(both);
    const auto count = [](QLabel* label, const core::TCadr& frame) {
        label->setText(QStringLiteral("Total points: %1").arg(frame.Count()));
        label->setEnabled(frame.Count() > 0);
    };
    count(lbSrcCount, m_engine.Frame(MorphEnd::Start));
    count(lbDestCount, m_engine.Frame(MorphEnd::Finish));
}

// Must run before each engine draw or generation, because the engine reads its sides rather than
// the widgets.
void TMorphForm::ReadSides() {
    const auto read = [](TMorphSide& side, widgets::TDoubleSlider* vis, widgets::TAdobeSlider* bright,
                         widgets::TAbsRotator* rotator) {
        side.VisibleMin = vis->SelMin();
        side.VisibleMax = vis->SelMax();
        side.Brightness = static_cast<float>(bright->Value());
        side.Rotation = static_cast<float>(rotator->Value());
    };
    read(m_engine.Side(MorphEnd::Start), seVisA, seBrightA, seRA);
    read(m_engine.Side(MorphEnd::Finish), seVisB, seBrightB, seRB);
}

void TMorphForm::DrawAll() {
    ReadSides();
    // One bitmap serves all three views; each view takes its picture before the bitmap is redrawn.
    m_engine.DrawSideView(MorphEnd::Start, m_bitmap);
    PBA->SetPicture(m_bitmap);
    m_engine.DrawSideView(MorphEnd::Finish, m_bitmap);
    PBB->SetPicture(m_bitmap);
    DrawPreview();
}

void TMorphForm::DrawPreview() {
    ReadSides();
    const int n = seMax->IntValue();
    // t runs from 0 at position 1 to 1 at position n: with n = 20, position 10 gives 9/19. The max
    // keeps n = 1 from dividing by zero.
    m_engine.DrawPreview(static_cast<float>(sePos->IntValue() - 1) / static_cast<float>(std::max(n - 1, 1)), m_bitmap);
    PBC->SetPicture(m_bitmap);
}

void TMorphForm::GenerateAnimation() {
    // The wait cursor is restored when the function returns.
    HourglassCursor hourglass;
    ReadSides();
    // Generate appends, so old frames are cleared first.
    m_generated->Clear();
    m_engine.Generate(seMax->IntValue(), *m_generated);
}

void TMorphForm::bbOKClick() {
    core::TBoxList* animation = m_state.Animation;
    // With no frames there is nothing to splice into, and the window just closes.
    if (!animation || animation->Count() == 0) {
        accept();
        return;
    }
    // Disabled during the long generation so no further clicks act on half-changed frames.
    setEnabled(false);
    // The undo step is recorded before any frame changes.
    m_undo.PushFramesUndo("Animate");
    GenerateAnimation();
    const int s = DGA->Col(), f = DGB->Col();
    if (s == f) {
        // With one frame picked for both ends, the whole generated run goes in right after it.
        animation->InsertCopies(*m_generated, s + 1);
    } else {
        if (s > f)
            m_generated->Reverse();
        const int lo = std::min(s, f), hi = std::max(s, f);
        // The frames between the two ends give way to the generated ones; the ends themselves stay.
        for (int i = hi - 1; i > lo; --i)
            animation->Delete(i);
        // The first and last generated frames are the two ends at t = 0 and t = 1, already present
        // in the animation. With 7 generated, 5 go in at index 3 and the old frame 7 becomes 8;
        // seMax's minimum of 3 leaves at least one.
        m_generated->Delete(m_generated->Count() - 1);
        m_generated->Delete(0);
        animation->InsertCopies(*m_generated, lo + 1);
    }
    // After OK, Generated() reports an empty list.
    m_generated->Clear();
    animation->Modified = true;
    m_state.ChangedSinceOpen = true;
    ClampCurrentFrame(m_state);
    LoadCurrentFrame(m_state);
    m_state.RepaintRequest = true;
    if (OnFramesChanged)
        OnFramesChanged();
    setEnabled(true);
    accept();
}

void TMorphForm::sbCOpyClick() {
    GenerateAnimation();
    m_generated->CopyToClipboard();
}

void TMorphForm::CornerDown(MorphEnd end, QMouseEvent* event) {
    // Makes the position relative to the view's border, the same 0..255 square the corners are
    // stored in and DrawQuad offsets by ViewBorder.
    const QPoint p = event->position().toPoint() - QPoint(ViewBorder, ViewBorder);
    TMorphSide& side = m_engine.Side(end);
    if (event->button() == Qt::RightButton) {
        // A right click resets every corner of that side and redraws.
        side.Corners = DefaultCorners;
        DrawAll();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The first corner in tolerance, in order 0..3, is dragged; none gives -1, so moving does
    // nothing.
    m_dragged = -1;
    for (int i = 0; i < 4; ++i) {
        const TCorner c = side.Corners[static_cast<size_t>(i)];
        if (std::abs(c.X - p.x()) <= CornerTolerance && std::abs(c.Y - p.y()) <= CornerTolerance) {
            m_dragged = i;
            break;
        }
    }
}

void TMorphForm::CornerMove(MorphEnd end, QMouseEvent* event) {
    // An end without points shows no hover cursor and cannot be dragged.
    if (!m_engine.HasPoints(end))
        return;
    const QPoint p = event->position().toPoint() - QPoint(ViewBorder, ViewBorder);
    TMorphSide& side = m_engine.Side(end);
    TMorphView* view = ViewOf(end);
    // Only a bare hover, with no button and no modifier, updates the cursor.
    if (event->buttons() == Qt::NoButton && event->modifiers() == Qt::NoModifier) {
        const bool over = std::any_of(side.Corners.begin(), side.Corners.end(), [&](const TCorner& c) {
            return std::abs(c.X - p.x()) <= CornerTolerance && std::abs(c.Y - p.y()) <= CornerTolerance;
        });
        view->setCursor(over ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    if ((event->buttons() & Qt::LeftButton) && m_dragged >= 0) {
        TCorner& c = side.Corners[static_cast<size_t>(m_dragged)];
        // Keeps the corner inside the 0..255 square.
        c.X = std::clamp(p.x(), 0, 255);
        c.Y = std::clamp(p.y(), 0, 255);
        DrawAll();
    }
}

void TMorphForm::CornerUp() {
    // The release ends any drag and resets the cursor on both views, whichever one was used.
    m_dragged = -1;
    PBA->setCursor(Qt::ArrowCursor);
    PBB->setCursor(Qt::ArrowCursor);
}

} // namespace editors
