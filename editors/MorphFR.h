#pragma once

// The "Animate" window: carries one frame of the edited animation into another through a warp, a rotation,
// a brightness and a visible range of each end, and puts the frames in between into the animation or onto
// the clipboard.

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>

#include "core/Bitmap24.h"
#include "editors/MorphRT.h"

class QLabel;
class QPushButton;
class QScrollBar;
class QToolButton;

namespace core {
class TBoxList;
}
namespace widgets {
class TAbsRotator;
class TAdobeSlider;
class TDoubleSlider;
class TGHSlider;
class TGSpinEdit;
} // namespace widgets

namespace editors {

struct TEditorState;
class TUndo3D;

// One row of 32 x 32 frame thumbnails with a scroll bar; the picked column is the frame.
class TFrameStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int CellSize = 32;

    explicit TFrameStrip(QWidget* parent = nullptr);
    int ColCount() const { return m_colCount; }
    void SetColCount(int count);
    int Col() const { return m_col; }
    // Moves the pick (clamped) and scrolls it into view; fires nothing.
    void SetCol(int col);
    // The column under a point of the widget, or -1.
    int ColumnAt(int x) const;

    // Paints one cell: column, whether it is picked, the bitmap of the cell's size.
    std::function<void(int col, bool selected, bool focused, core::TBitmap24& bitmap)> OnDrawCell;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateBar();
    QScrollBar* m_bar = nullptr;
    int m_colCount = 0;
    int m_col = 0;
    core::TBitmap24 m_cell;
};

// A 264 x 264 view showing a picture drawn by the window.
class TMorphView : public QWidget {
    Q_OBJECT

public:
    explicit TMorphView(QWidget* parent = nullptr);
    void SetPicture(const core::TBitmap24& bitmap);
    const QImage& Picture() const { return m_picture; }

    std::function<void(QMouseEvent*)> OnMouseDown;
    std::function<void(QMouseEvent*)> OnMouseMove;
    std::function<void(QMouseEvent*)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_picture;
};

class TMorphForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 817;
    static constexpr int ClientHeight = 560;
    static constexpr int DefaultFrameCount = 40;

    // editorFrameCount is the editor's number-of-frames setting, used when start and finish are one frame.
    TMorphForm(TEditorState& state, TUndo3D& undo, int editorFrameCount = DefaultFrameCount,
               QWidget* parent = nullptr);
    ~TMorphForm() override;

    QLabel* lbA = nullptr;
    QLabel* lbC = nullptr;
    QLabel* lbB = nullptr;
    TFrameStrip* DGA = nullptr;
    TFrameStrip* DGB = nullptr;
    TMorphView* PBA = nullptr;
    TMorphView* PBC = nullptr;
    TMorphView* PBB = nullptr;
    widgets::TGSpinEdit* seMax = nullptr;
    widgets::TGHSlider* sePos = nullptr;
    widgets::TDoubleSlider* seVisA = nullptr;
    widgets::TDoubleSlider* seVisB = nullptr;
    widgets::TAdobeSlider* seBrightA = nullptr;
    widgets::TAdobeSlider* seBrightB = nullptr;
    widgets::TAbsRotator* seRA = nullptr;
    widgets::TAbsRotator* seRB = nullptr;
    // The "Rotation" labels beside the rotators.
    QLabel* lbRA = nullptr;
    QLabel* lbRB = nullptr;
    QLabel* lbSrcCount = nullptr;
    QLabel* lbDestCount = nullptr;
    QToolButton* sbCOpy = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

    TMorphEngine& Engine() { return m_engine; }
    // The frames of the last generation (emptied after OK).
    core::TBoxList& Generated() { return *m_generated; }
    int DraggedCorner() const { return m_dragged; }

    // Picks the strips' current columns as start and finish frames.
    void DGAClick();
    void DGBClick();
    void bbOKClick();
    void sbCOpyClick();
    // Redraws the two side views and the preview.
    void DrawAll();

    // The editor refreshes its frames and its frame grid.
    std::function<void()> OnFramesChanged;

private:
    void SetupForm();
    void PickFrames();
    void UpdateControls();
    void ReadSides();
    void DrawPreview();
    void GenerateAnimation();
    void CornerDown(MorphEnd end, QMouseEvent* event);
    void CornerMove(MorphEnd end, QMouseEvent* event);
    void CornerUp();
    TMorphView* ViewOf(MorphEnd end) const { return end == MorphEnd::Start ? PBA : PBB; }

    TEditorState& m_state;
    TUndo3D& m_undo;
    int m_editorFrameCount;
    TMorphEngine m_engine;
    std::unique_ptr<core::TBoxList> m_generated;
    core::TBitmap24 m_bitmap;
    int m_dragged = -1;
};

} // namespace editors
