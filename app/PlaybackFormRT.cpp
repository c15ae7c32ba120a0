/*
 * Shows a playback dialog that runs the show's playback over a frame list and previews it. Each
 * button calls a show playback function, sets which buttons are enabled and redraws the preview.
 * The preview is built off screen: the current frame drawn into a bitmap, copied to an image, then
 * a frame counter added, plus a crossed-out beam when playback is not running. A view thread waits
 * on the event that playback sets at each frame advance and runs the same redraw on the main
 * thread. The destructor stops playback and joins that thread before clearing the event.
 */
#include "app/PlaybackFormRT.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <utility>

#include "app/StoreModuleRT.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "platform/ui/CanvasRT.h"
#include "platform/ui/DialogService.h"
#include "show/PlaybackRT.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

constexpr int ButtonSize = 25;
constexpr ui::TColor CounterColor = 0x00808080; // grey, as 0x00BBGGRR

// The picture shown while nothing goes to the laser: a beam crossed out.
QPixmap NoOutputPicture() {
    // A 64 x 64 image, which the preview centres when playback is not running.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(96, 96, 96), 4));
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.setPen(QPen(QColor(0, 160, 0), 3));
    p.drawLine(QPointF(16, 46), QPointF(46, 18));
    p.setPen(QPen(QColor(200, 40, 40), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 18), QPointF(46, 46));
    return QPixmap::fromImage(image);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TViewThread

TViewThread::TViewThread(os::TEvent& event, std::function<void()> repaint)
    : m_event(event), m_repaint(std::move(repaint)) {}

// The loop checks Terminated at least every WaitMs, so the join waits at most that long plus any
// repaint still running.
TViewThread::~TViewThread() {
    Terminate();
    WaitFor();
}

void TViewThread::Execute() {
    while (!Terminated()) {
        // A timeout goes back to the Terminated check, so a stop request is noticed even when no
        // frames advance.
        if (m_event.WaitFor(WaitMs) != os::WaitResult::Signaled)
            continue;
        os::invokeOnMainBlocking(m_repaint);
        // The event is reset only after the repaint, so several advances before that point lead to
        // a single repaint.
        m_event.ResetEvent();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TPlaybackForm

TPlaybackForm::TPlaybackForm(core::TBoxList& list, show::TQuoravelComm* board, const show::TScannerConfig& scanner,
                             QWidget* parent)
    : QDialog(parent), m_list(list), m_board(board), m_scanner(scanner) {
    setObjectName(QStringLiteral("PlaybackForm"));
    setWindowTitle(QStringLiteral("Playback"));
    resize(ClientWidth, ClientHeight);

    pbPreview = new widgets::TActivePanel(this);
    pbPreview->SetDefaultBorder(false);
    pbPreview->SetDefaultErase(false);
    pbPreview->SetBevelOuter(widgets::TPanelBevel::bvNone);
    pbPreview->OnPaint = [this](ui::TCanvas& canvas) { pbPreviewPaint(canvas); };
    pbPreview->OnKeyDown = [this](int key, Qt::KeyboardModifiers) {
        // The panel takes every key; Escape still belongs to the window.
        if (key == Qt::Key_Escape) {
            sbStopClick();
            close();
        }
    };

    imNoOutput = new QLabel(this);
    imNoOutput->setPixmap(NoOutputPicture());
    imNoOutput->hide();

    pnTools = new QWidget(this);
    pnTools->setAutoFillBackground(true);
    const auto button = [this](int glyph, const char* hint, bool repeat, void (TPlaybackForm::*click)()) {
        auto* b = new widgets::TLightBtn(pnTools);
        b->SetGlyphStorage(StoreModule().GS);
        b->SetIndNormal(glyph);
        b->SetIndDisabled(gs::GreyTransportGlyph(glyph));
        b->SetAutoRepeat(repeat);
        b->SetHint(QString::fromUtf8(hint));
        b->setAccessibleName(QString::fromUtf8(hint));
        b->OnClick = [this, click] { (this->*click)(); };
        b->resize(ButtonSize, ButtonSize);
        return b;
    };
    sbPrev = button(gs::PrevFrame, "Previous frame", true, &TPlaybackForm::sbPrevClick);
    sbPlay = button(gs::Play, "Play", false, &TPlaybackForm::sbPlayClick);
    sbStop = button(gs::Stop, "Stop", false, &TPlaybackForm::sbStopClick);
    sbPause = button(gs::Pause, "Pause", false, &TPlaybackForm::sbPauseClick);
    sbNext = button(gs::NextFrame, "Next frame", true, &TPlaybackForm::sbNextClick);
    int x = 4;
    for (widgets::TLightBtn* b : {sbPrev, sbPlay, sbStop, sbPause, sbNext}) {
        b->move(x, 3);
        x += ButtonSize + 2;
    }
    // At the start only Play is enabled.
    SetButtons(true, false, false, false);

    m_bitmap.SetSize(ClientWidth, ClientHeight - ToolsHeight);
    // The playback thread sets the event at every frame advance; the view thread turns that into a repaint.
    show::SetPlaybackFrameEvent(&m_frameEvent);
    m_viewThread = std::make_unique<TViewThread>(m_frameEvent, [this] {
        // m_closing is set first in the destructor, so a repaint already on its way to the main
        // thread does nothing to a form that is being destroyed.
        if (m_closing)
            return;
        ++m_viewRepaints;
        RepaintPreview();
    });
    m_viewThread->Start();
    RepaintPreview();
}

TPlaybackForm::~TPlaybackForm() {
    // Playback stops first so no new advances come, then the thread is joined, and only then is
    // the event cleared.
    m_closing = true;
    show::StopPlayback();
    // The view thread may be waiting for the main thread right now: the join serves its call.
    m_viewThread->Terminate();
    m_viewThread->WaitFor();
    m_viewThread.reset();
    show::ClearPlaybackFrameEvent();
}

void TPlaybackForm::SetButtons(bool play, bool stop, bool pause, bool prevNext) {
    sbPlay->setEnabled(play);
    sbStop->setEnabled(stop);
    sbPause->setEnabled(pause);
    sbPrev->setEnabled(prevNext);
    sbNext->setEnabled(prevNext);
}

void TPlaybackForm::sbPlayClick() {
    show::StartPlayback(m_board, m_scanner, &m_list, false, -1, nullptr, nullptr, nullptr);
    SetButtons(false, true, true, false);
    RepaintPreview();
}

void TPlaybackForm::sbStopClick() {
    show::StopPlayback();
    RepaintPreview();
    SetButtons(true, false, false, false);
}

void TPlaybackForm::sbPauseClick() {
    show::TogglePlaybackPause();
    RepaintPreview();
    // Each pause toggle flips Prev/Next: on the first pause they are disabled, so they become
    // enabled, and resuming disables them again.
    const bool prevNext = !sbPrev->isEnabled();
    SetButtons(false, true, true, prevNext);
}

void TPlaybackForm::sbPrevClick() {
    show::PlaybackPrevFrame();
    RepaintPreview();
}

void TPlaybackForm::sbNextClick() {
    show::PlaybackNextFrame();
    RepaintPreview();
}

void TPlaybackForm::RepaintPreview() {
    const int width = pbPreview->width();
    const int height = pbPreview->height();
    if (m_bitmap.Width() != width || m_bitmap.Height() != height)
        m_bitmap.SetSize(width, height);
    m_bitmap.Fill(0);
    const int index = show::GetPlaybackFrameIndex();
    const bool running = show::IsPlaybackRunning();
    // A frame is drawn only while running and with an index inside the list; otherwise the preview
    // stays black.
    if (running && index >= 0 && index < m_list.Count())
        m_list.GetFrame(index)->DrawOnBitmap(m_bitmap, core::TRect{2, 2, width - 4, height - 4});

    // copy() gives the image its own pixels, since the bitmap is filled again on the next repaint.
    m_picture = QImage(m_bitmap.ScanLine(0), width, height, m_bitmap.Stride(), QImage::Format_BGR888).copy();
    // The counter is one-based with four zero-padded digits: index 6 gives "Frame 0007" and index
    // -1 gives "Frame 0000".
    m_frameText = QStringLiteral("Frame %1").arg(index + 1, 4, 10, QLatin1Char('0'));
    {
        // The canvas puts its painter's settings back when it goes, so it goes first and painting ends after.
        QPainter painter(&m_picture);
        ui::TCanvas canvas(painter);
        canvas.Font = font();
        canvas.Font.setPixelSize(12);
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        canvas.FontColor = CounterColor;
        canvas.TextOut(1, 1, m_frameText);
        if (!running) {
            const QPixmap picture = imNoOutput->pixmap();
            // The picture is centred: with a 400-wide preview and a 64-wide picture, x = (400 -
            // 64) / 2 = 168.
            canvas.Draw((width - picture.width()) / 2, (height - picture.height()) / 2, picture);
        }
    }
    // repaint() draws at once rather than queuing, so the panel shows the image just built.
    pbPreview->repaint();
}

void TPlaybackForm::pbPreviewPaint(ui::TCanvas& canvas) {
    canvas.Draw(0, 0, m_picture);
}

void TPlaybackForm::keyPressEvent(QKeyEvent* event) {
    // The window sees every key first: Escape stops the laser before the window closes.
    if (event->key() == Qt::Key_Escape) {
        sbStopClick();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TPlaybackForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    pbPreview->setGeometry(0, 0, width(), height() - ToolsHeight);
    pnTools->setGeometry(0, height() - ToolsHeight, width(), ToolsHeight);
    // Until the constructor has started the view thread, a resize only lays out the widgets; the
    // constructor then repaints on its own.
    if (m_viewThread)
        RepaintPreview();
}

void ShowPlaybackForm(core::TBoxList& list, show::TQuoravelComm* board, const show::TScannerConfig& scanner,
                      QWidget* parent) {
    // The form lives on the stack: playback starts before the modal loop, and the destructor stops
    // it once ExecForm returns.
    TPlaybackForm form(list, board, scanner, parent);
    form.sbPlayClick();
    ui::Dialogs().ExecForm(form);
}

} // namespace app
