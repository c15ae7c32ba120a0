#pragma once

// A caption bar: a box filled with a two-colour gradient (across, down, or out from both ends to the
// middle), with bevelled edges and a wide caption.

#include <functional>

#include "widgets/PaintedControl.h"

namespace widgets {

class TCapPaintBox final : public TPaintedControl {
public:
    explicit TCapPaintBox(QWidget* parent = nullptr);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    ui::TColor ColorStart() const { return m_colorStart; }
    void SetColorStart(ui::TColor color);
    ui::TColor ColorEnd() const { return m_colorEnd; }
    void SetColorEnd(ui::TColor color);
    bool Beveled() const { return m_beveled; }
    void SetBeveled(bool beveled);
    // The gradient runs top to bottom.
    bool Vectical() const { return m_vertical; }
    void SetVectical(bool vertical);
    // The gradient runs from the start colour at both ends to the end colour in the middle.
    bool Dual() const { return m_dual; }
    void SetDual(bool dual);

    // The colour of gradient line i of n.
    ui::TColor LineColor(int i, int n) const;

    // Paints over the gradient, under the caption.
    std::function<void(ui::TCanvas& canvas)> OnPaint;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_caption;
    ui::TColor m_colorStart = ui::clWhite;
    ui::TColor m_colorEnd = ui::RGB(192, 192, 192);
    bool m_beveled = true;
    bool m_vertical = false;
    bool m_dual = false;
};

} // namespace widgets
