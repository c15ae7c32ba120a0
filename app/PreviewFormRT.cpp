#include "app/PreviewFormRT.h"

#include <QCloseEvent>
#include <QImage>
#include <QTimer>

#include <exception>

#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "platform/ui/CanvasRT.h"
#include "platform/ui/QtMessageService.h"
#include "widgets/ActPanel.h"

namespace app {

TPreviewForm::TPreviewForm(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Laser output preview"));
    resize(ClientSize, ClientSize);
    // A mode change closes the window: a message raised while it is active belongs to the main window.
    ui::MarkWindowClosingByItself(this);

    pnView = new widgets::TActivePanel(this);
    pnView->SetDefaultBorder(false);
    pnView->SetDefaultErase(false);
    pnView->SetBevelOuter(widgets::TPanelBevel::bvNone);
    pnView->setGeometry(0, 0, ClientSize, ClientSize);
    pnView->OnPaint = [this](ui::TCanvas& canvas) { pnViewPaint(canvas); };

    tmInt = new QTimer(this);
    tmInt->setInterval(static_cast<int>(os::ScaledWait(FrameIntervalMs)));
    connect(tmInt, &QTimer::timeout, this, [this] { tmIntTimer(); });

    m_bitmap.SetSize(ClientSize, ClientSize);
}

TPreviewForm::~TPreviewForm() = default;

void TPreviewForm::StartPreview(core::TBoxList* list) {
    m_list = list;
    m_index = 0;
    // The interval follows the program's time source, so that a scaled clock runs the preview faster.
    tmInt->setInterval(static_cast<int>(os::ScaledWait(FrameIntervalMs)));
    tmInt->start();
    Render();
    m_paused = false;
    m_active = m_list != nullptr;
    if (OnModeChanged)
        OnModeChanged();
}

void TPreviewForm::StopPreview() {
    m_list = nullptr;
    m_paused = false;
    m_active = false;
    Render();
    if (OnModeChanged)
        OnModeChanged();
}

void TPreviewForm::NextFrame() {
    if (m_list && m_list->Count() > 1)
        m_index = (m_index + 1) % m_list->Count();
    // Drawn here, not by the timer: the main window's step command moves a paused preview, whose timer
    // draws nothing.
    Render();
}

void TPreviewForm::tmIntTimer() {
    if (!m_list) {
        tmInt->stop();
        m_index = 0;
        return;
    }
    if (m_paused)
        return;
    NextFrame();
}

void TPreviewForm::Render() {
    const int width = pnView->width();
    const int height = pnView->height();
    try {
        m_drawer.Draw(m_bitmap, width, height, m_list, m_index, LiveValues ? LiveValues() : TPreviewLiveValues{});
    } catch (...) {
        core::WriteLog("Exception in PreviewForm, pnViewPaint(), play mode stoped", core::LogWarning);
        try {
            throw;
        } catch (const std::exception& e) {
            core::WriteLog(e.what(), core::LogWarning);
        } catch (...) {
        }
        m_list = nullptr;
        m_paused = false;
        m_active = false;
        m_bitmap.SetSize(width, height);
        m_bitmap.Fill(0);
        if (OnModeChanged)
            OnModeChanged();
    }
    pnView->update();
}

void TPreviewForm::pnViewPaint(ui::TCanvas& canvas) {
    // The bitmap was drawn when the frame or the size changed; a paint only shows it.
    const QImage image(m_bitmap.ScanLine(0), m_bitmap.Width(), m_bitmap.Height(), m_bitmap.Stride(),
                       QImage::Format_BGR888);
    canvas.Draw(0, 0, image);
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
    StopPreview();
    tmInt->stop();
    QWidget::closeEvent(event);
}

void TPreviewForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    pnView->setGeometry(rect());
    Render();
}

} // namespace app
