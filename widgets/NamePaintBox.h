/*
 * Holds eight layout and text properties as plain fields, each with an inline getter and a setter
 * that stores it and repaints. With the defaults, a 48-pixel caption column 2 pixels in and a
 * 21-pixel box at the top fill the 160x30 size the constructor sets.
 */
#pragma once

// A read-only labelled value: a caption on the left and a sunken box on the right showing a text.

#include "widgets/PaintedControl.h"

namespace widgets {

class TNamePaintBox final : public TPaintedControl {
public:
    explicit TNamePaintBox(QWidget* parent = nullptr);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    int CaptionWidth() const { return m_captionWidth; }
    void SetCaptionWidth(int width);
    int CaptionLeft() const { return m_captionLeft; }
    void SetCaptionLeft(int left);
    int BoxOffs() const { return m_boxOffs; }
    void SetBoxOffs(int offset);
    const QString& Text() const { return m_text; }
    void SetText(const QString& text);
    bool BottomBevel() const { return m_bottomBevel; }
    void SetBottomBevel(bool bevel);
    int BoxHeight() const { return m_boxHeight; }
    void SetBoxHeight(int height);
    int BoxTop() const { return m_boxTop; }
    void SetBoxTop(int top);

protected:
    void Paint(ui::TCanvas& canvas) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_caption;
    // Width of the caption column, which is also the box's left edge. Zero or less hides the
    // caption.
    int m_captionWidth = 48;
    int m_captionLeft = 2;
    int m_boxOffs = 0;
    QString m_text;
    bool m_bottomBevel = false;
    int m_boxHeight = 21;
    int m_boxTop = 0;
};

} // namespace widgets
