#pragma once

// The playback window: plays a frame list on the laser through the PC playback thread and shows which
// frame is being output. A view thread waits for the playback thread's frame advances and has the window
// repainted on the main thread for each.

#include <QDialog>
#include <QImage>

#include <atomic>
#include <functional>
#include <memory>

#include "core/Bitmap24.h"
#include "platform/os/Event.h"
#include "platform/os/Thread.h"

class QLabel;
class QWidget;

namespace core {
class TBoxList;
}
namespace show {
class TQuoravelComm;
class TScannerConfig;
} // namespace show
namespace ui {
class TCanvas;
}
namespace widgets {
class TActivePanel;
class TLightBtn;
} // namespace widgets

namespace app {

// Waits (30 ms at a time) for the frame-advance event and, when it came, repaints the window on the main
// thread, then resets the event. It touches nothing but the event; the repaint runs on the main thread.
class TViewThread final : public os::TThread {
public:
    static constexpr uint32_t WaitMs = 30;

    TViewThread(os::TEvent& event, std::function<void()> repaint);
    ~TViewThread() override;

protected:
    void Execute() override;

private:
    os::TEvent& m_event;
    std::function<void()> m_repaint;
};

class TPlaybackForm final : public QDialog {
public:
    static constexpr int ClientWidth = 400;
    static constexpr int ClientHeight = 331;
    static constexpr int ToolsHeight = 31;

    // Plays list (not owned; kept until the window is gone) on board.
    TPlaybackForm(core::TBoxList& list, show::TQuoravelComm* board, const show::TScannerConfig& scanner,
                  QWidget* parent = nullptr);
    ~TPlaybackForm() override;

    widgets::TActivePanel* pbPreview = nullptr;
    QLabel* imNoOutput = nullptr;
    QWidget* pnTools = nullptr;
    widgets::TLightBtn* sbPrev = nullptr;
    widgets::TLightBtn* sbPlay = nullptr;
    widgets::TLightBtn* sbStop = nullptr;
    widgets::TLightBtn* sbPause = nullptr;
    widgets::TLightBtn* sbNext = nullptr;

    void sbPlayClick();
    void sbStopClick();
    void sbPauseClick();
    void sbPrevClick();
    void sbNextClick();

    // Draws the panel's picture again and shows it.
    void RepaintPreview();
    // The picture the panel shows, and the counter text in it.
    const QImage& Picture() const { return m_picture; }
    const QString& FrameText() const { return m_frameText; }
    // How often the view thread had the window repainted.
    int ViewRepaints() const { return m_viewRepaints; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pbPreviewPaint(ui::TCanvas& canvas);
    void SetButtons(bool play, bool stop, bool pause, bool prevNext);

    core::TBoxList& m_list;
    show::TQuoravelComm* m_board;
    const show::TScannerConfig& m_scanner;
    core::TBitmap24 m_bitmap;
    QImage m_picture;
    QString m_frameText;
    os::TEvent m_frameEvent{os::TEvent::Reset::Manual, false};
    std::unique_ptr<TViewThread> m_viewThread;
    std::atomic<bool> m_closing{false};
    int m_viewRepaints = 0;
};

// Plays list on board in the modal playback window, which is gone (and playback stopped) when this returns.
void ShowPlaybackForm(core::TBoxList& list, show::TQuoravelComm* board, const show::TScannerConfig& scanner,
                      QWidget* parent = nullptr);

} // namespace app
