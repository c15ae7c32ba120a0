#pragma once

// The laser output preview: the on-screen substitute for the laser while no board is online. The main
// window's play command sends the cue here; the window steps through its frames every 50 ms and draws
// each with the main window's live controls applied.
//
// The main window plugs in through three things: LiveValues (reads its rotation knobs, zoom, position pad,
// fade and visible-points controls), OnModeChanged (shows its current mode again) and the calls
// StartPreview, StopPreview and SetPaused (its step command) on its transport commands.

#include <QWidget>

#include <functional>

#include "app/PreviewDrawRT.h"
#include "core/Bitmap24.h"

class QTimer;

namespace core {
class TBoxList;
}
namespace ui {
class TCanvas;
}
namespace widgets {
class TActivePanel;
}

namespace app {

class TPreviewForm final : public QWidget {
public:
    static constexpr int ClientSize = 256;
    static constexpr int FrameIntervalMs = 50;

    explicit TPreviewForm(QWidget* parent = nullptr);
    ~TPreviewForm() override;

    widgets::TActivePanel* pnView = nullptr;
    QTimer* tmInt = nullptr;

    // Shows list (not owned: the caller keeps it until StopPreview or the window goes) from frame 0.
    void StartPreview(core::TBoxList* list);
    void StopPreview();
    // With more than one frame, the next one (wrapping); draws the frame, also while paused.
    void NextFrame();

    bool Active() const { return m_active; }
    bool Paused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }
    int FrameIndex() const { return m_index; }
    const core::TBoxList* List() const { return m_list; }
    // What the panel shows (for the tests and the benchmark).
    const core::TBitmap24& Bitmap() const { return m_bitmap; }

    // The main window's live controls; the start values while unset.
    std::function<TPreviewLiveValues()> LiveValues;
    // Asks the main window to show its current mode again.
    std::function<void()> OnModeChanged;

    void tmIntTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Draws the current frame into the bitmap and has the panel show it. A failure stops the preview.
    void Render();
    void pnViewPaint(ui::TCanvas& canvas);

    core::TBoxList* m_list = nullptr;
    int m_index = 0;
    bool m_paused = false;
    bool m_active = false;
    core::TBitmap24 m_bitmap;
    TPreviewDrawer m_drawer;
};

} // namespace app
