#pragma once

// The frame editor's drawing canvas: the current frame's points, the shape being drawn, the previous
// frame, the coordinate plane and an optional background picture, through a zoomable, rotatable view.

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/Canvas.h"
#include "core/PointsRT.h"
#include "editors/DrawView.h"
#include "platform/ui/CanvasRT.h"

class QScrollBar;

namespace core {
class TBoxEx;
}
namespace widgets {
class TActivePanel;
}

namespace editors {

struct TEditorState;
class TEditTools;

// The editor's View menu switches that steer what the canvas draws.
struct TCanvasOptions {
    bool ShowBackground = true;
    bool PaintPreviousFrame = false;
    bool ShowCoordinatePlane = true;
    bool ShowPoints = true;
    bool ShowBlanking = false;
};

class TSubDrawForm : public QWidget {
    Q_OBJECT

public:
    // Entries of each projection cache; a longer list is projected only this far.
    static constexpr int CacheSize = 16384;
    static constexpr int ScrollBarThickness = 16;

    explicit TSubDrawForm(TEditorState& state, QWidget* parent = nullptr);
    ~TSubDrawForm() override;

    widgets::TActivePanel* PB = nullptr;
    QScrollBar* sbMoveX = nullptr;
    QScrollBar* sbMoveY = nullptr;

    TDrawView& View() { return m_view; }
    TCanvasOptions Options;

    // Limits and snaps the view, projects every list and updates the point count.
    void ClampView();
    // Fits the frame area into the drawing surface at the editor's zoom factor.
    void FitView();
    // Rotations and moves to 0; repaints and reports the view.
    void HomeView();
    // Zoom in (+1) or out (-1) by one step, then fit.
    void StepZoom(int direction);
    // Draws the whole picture into the image (sized to the surface first).
    void RenderFrame(QImage& image) const;
    // Repaints the surface.
    void RepaintCanvas();

    void BuildGrid();
    // True when the file's picture is now the background. A missing or unreadable file leaves the background
    // as it was.
    bool LoadBackgroundImage(const std::string& fileName);
    void ClearBackground();
    bool HasBackground() const { return !m_background.isNull(); }
    int BackgroundScale() const { return m_backgroundScale; }
    // The temporary list becomes the stored frame's points, marked as vector points.
    void SetTemporaryFrame(const core::TBoxEx& frame);

    // "<n> points": the edited and temporary points.
    QString PointCountText() const { return m_pointCount; }
    const std::vector<core::TPoint>& EditedCache() const { return m_editedCache; }

    // Rubber bands and the lasso, painted over the picture until cleared.
    ui::TOverlay& Overlay() { return m_overlay; }
    void SetOverlayChanged() { RepaintCanvas(); }

    // The view's rotations, reported after a change by the user.
    std::function<void(float x, float y, float z)> OnViewReport;
    // The point count and the editor's status line need updating.
    std::function<void()> OnStatus;
    // The tools have handled one mouse or key event (the window updates its status line and output).
    std::function<void()> OnToolInput;

    // ---- mouse and key handling: the canvas hands its input to the editor tools and shows what they did.
    // The tools are owned by the editor window; without them the canvas only draws.
    void AttachTools(TEditTools* tools);
    TEditTools* Tools() const { return m_tools; }
    void PBMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void PBMouseMove(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void PBMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // True when the key was handled.
    bool PBKeyDown(int key, Qt::KeyboardModifiers shift);
    void PBKeyUp(int key, Qt::KeyboardModifiers shift);
    // The pointer over the canvas, and over the screen while a move drags, as the tools ask for it.
    void ShowToolCursor();
    // The virtual-key code of a Qt key, or 0.
    static int VirtualKey(int qtKey);
    static unsigned ShiftState(Qt::KeyboardModifiers shift);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayoutControls();
    void PaintSurface(ui::TCanvas& canvas);
    void ScrollMoved(QScrollBar* bar, int value);
    void ReportView();
    void Project(core::TPointList& list, std::vector<core::TPoint>& cache) const;

    TEditorState& m_state;
    TDrawView m_view;
    std::vector<core::TPoint> m_editedCache;
    std::vector<core::TPoint> m_tempCache;
    std::vector<core::TPoint> m_gridCache;
    core::TPointList m_grid;
    QImage m_background;
    int m_backgroundScale = 256;
    QImage m_buffer;
    ui::TOverlay m_overlay;
    QString m_pointCount;
    bool m_updatingBars = false;

    void AfterToolInput();
    void UpdateToolOverlay();
    // The scale, rotate and warp tools' areas under the points, and their frames and handles over them.
    void PaintToolBackground(QImage& image) const;
    void PaintToolHandles(QImage& image) const;
    // The zone of the zone recolour drag: a dotted frame in the current colour over a darker fill of it.
    void PaintZone(QImage& image) const;
    static constexpr double ZoneFillFactor = 0.33;
    TEditTools* m_tools = nullptr;
    QPoint m_lastCursor;
    Qt::MouseButtons m_buttons;
    bool m_screenHandClosed = false;
};

} // namespace editors
