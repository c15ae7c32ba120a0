#pragma once

// A scrolling side panel: TMaxBox stacks TMaxSubBox panels, which the user scrolls by dragging when the
// stack is taller than the box, and shows the visible part in a thin gauge along its right edge. A
// TMaxSubBox has a gradient header that collapses the box to the header or expands it on a click.
// TMaxGauge is the gauge as a control of its own.

#include <QFont>
#include <QImage>
#include <QPointer>

#include <functional>
#include <vector>

#include "widgets/PaintedControl.h"

namespace widgets {

class TMaxBox;

// The cursor slots of the panel: over the gauge strip, and the screen cursor while dragging.
constexpr int32_t CR_MAX0 = -23;
constexpr int32_t CR_MAX1 = -24;
// Puts the panel's own cursors into their slots (once, before the first panel is used).
void LoadMaxBoxCursors();

enum class TGradientType { grNone, grFromLeft, grFromTop };

class TMaxSubBox final : public TPaintedControl {
public:
    explicit TMaxSubBox(QWidget* parent = nullptr);
    ~TMaxSubBox() override;

    bool Collapsed() const { return m_collapsed; }
    void SetCollapsed(bool collapsed);
    bool Fixed() const { return m_fixed; }
    void SetFixed(bool fixed);
    TGradientType Gradient() const { return m_gradient; }
    void SetGradient(TGradientType gradient);
    ui::TColor Grad_Start() const { return m_gradStart; }
    void SetGrad_Start(ui::TColor color);
    ui::TColor Grad_End() const { return m_gradEnd; }
    void SetGrad_End(ui::TColor color);
    ui::TColor ArrowColor() const { return m_arrowColor; }
    void SetArrowColor(ui::TColor color);
    const QFont& HeaderFont() const { return m_headerFont; }
    void SetHeaderFont(const QFont& font);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& caption);
    // The height to restore on expanding.
    int ExpandedHeight() const { return m_expandedHeight; }

    // Height of the header text (at least 10 when painting) and of the collapsed box.
    int HeaderTextHeight() const;
    int CollapsedHeight() const { return HeaderTextHeight() + 5; }
    // The header's pre-rendered gradient (built when first needed).
    const QImage& HeaderBitmap();
    // The header text as painted: shortened with an ellipsis to fit.
    QString ShownCaption(int available) const;

    void setVisible(bool visible) override;

    // Set by the owning box: called after size, visibility and collapse changes.
    std::function<void()> LayoutCallback;
    std::function<void(TMaxSubBox& sender, bool collapsed)> OnCollapseChange;
    std::function<void()> OnBeginScroll;
    std::function<void()> OnEndScroll;
    std::function<void(ui::TCanvas& canvas, const ui::TRect& rect, bool& drawBackground, bool& drawTriangle,
                       bool& drawCaption)>
        OnBeforePaintHeader;
    std::function<void(ui::TCanvas& canvas, const ui::TRect& rect)> OnAfterPaintHeader;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Layout();
    void HeaderChanged();
    void EndDrag();
    TMaxBox* Container() const;

    bool m_dragging = false;
    int m_lastY = 0;
    QImage m_header;
    bool m_headerValid = false;
    int m_expandedHeight = 0;
    bool m_collapsed = false;
    TGradientType m_gradient = TGradientType::grFromLeft;
    ui::TColor m_gradStart = ui::clWhite;
    ui::TColor m_gradEnd = ui::RGB(192, 192, 192);
    QFont m_headerFont;
    ui::TColor m_arrowColor = ui::RGB(128, 128, 255);
    ui::TColor m_color = ui::clBtnFace;
    bool m_fixed = false;
    QString m_caption;
    QString m_transCaption;
};

class TMaxBox final : public TPaintedControl {
public:
    explicit TMaxBox(QWidget* parent = nullptr);
    ~TMaxBox() override;

    // Collects every sub box that is a child of this box, in the order they were made, and arranges them.
    void Loaded();
    // Places the visible sub boxes one below the other and updates the view range.
    void Arrange();
    // Scrolls the stack by delta pixels within its limits; true when it moved.
    bool ScrollBy(int delta);
    // Scrolls a sub box of this box fully into view.
    void EnsureVisible(TMaxSubBox* box);
    // A sub box going away leaves the list.
    void RemoveSubBox(TMaxSubBox* box);

    const std::vector<QPointer<TMaxSubBox>>& SubBoxes() const { return m_boxes; }
    double ViewStart() const { return m_viewStart; }
    double ViewEnd() const { return m_viewEnd; }
    int GaugeWidth() const { return m_gaugeWidth; }
    void SetGaugeWidth(int width);
    ui::TColor ColorGauge() const { return m_colorGauge; }
    void SetColorGauge(ui::TColor color);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);
    bool Dragging() const { return m_dragging; }

    std::function<void()> OnBeginScroll;
    std::function<void()> OnEndScroll;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<TMaxSubBox*> VisibleBoxes() const;
    // The client area inside the sunken edge.
    int ClientWidth() const;
    int ClientHeight() const;
    static int TopOf(const TMaxSubBox* box);
    void PlaceAt(TMaxSubBox* box, int top);
    static QPoint ClientPoint(const QMouseEvent* event);

    double m_viewStart = 0;
    double m_viewEnd = 0;
    bool m_dragging = false;
    QPoint m_last;
    bool m_arranging = false;
    std::vector<QPointer<TMaxSubBox>> m_boxes;
    ui::TColor m_colorGauge = ui::RGB(128, 128, 128);
    ui::TColor m_color = ui::clBtnFace;
    int m_gaugeWidth = 4;
};

class TMaxGauge final : public TPaintedControl {
public:
    explicit TMaxGauge(QWidget* parent = nullptr);

    void SetRange(double start, double end);
    double Start() const { return m_start; }
    double End() const { return m_end; }
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void PassToParent(QMouseEvent* event);

    double m_start = 0;
    double m_end = 1;
    bool m_dragging = false;
    QPoint m_last;
    ui::TColor m_color = ui::RGB(128, 128, 128);
};

} // namespace widgets
