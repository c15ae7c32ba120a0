#pragma once

// The program's tool buttons and the strip they sit on. TGlyphStorage holds one strip of equally sized
// pictures; TLightBtn is a flat tool button that takes its pictures by number from a storage, as a plain
// button, a check button (in radio groups), a drop-down button or a divider, with auto-repeat and a
// drop-down menu; TLightToolbar is the panel with line borders on chosen sides.

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

#include "widgets/PaintedControl.h"

#include <QMenu>

namespace widgets {

// Mouse events of the controls: button, modifiers and the point in the control.
using TMouseEvent = std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;

class TGlyphStorage final : public QObject {
public:
    static constexpr int DefaultGlyphSize = 16;
    static constexpr int MinGlyphSize = 2;
    static constexpr int MaxGlyphSize = 100;

    explicit TGlyphStorage(QObject* owner = nullptr);

    const QImage& Bitmap() const { return m_bitmap; }
    // Copies the picture in.
    void SetBitmap(const QImage& bitmap);
    int GlyphWidth() const { return m_glyphWidth; }
    int GlyphHeight() const { return m_glyphHeight; }
    // A size below 2 or above 100 is stored as 16.
    void SetGlyphWidth(int width);
    void SetGlyphHeight(int height);
    // Glyphs in the strip (whole cells only).
    int GlyphCount() const;

    // Draws glyph `index` with its top-left corner at `at`. Transparent: the colour of the glyph's bottom-left
    // pixel is left out. Nothing is drawn for a glyph outside the bitmap.
    void Draw(int index, ui::TCanvas* canvas, bool transparent, QPoint at) const;

private:
    static int Checked(int size);

    QImage m_bitmap;
    int m_glyphWidth = DefaultGlyphSize;
    int m_glyphHeight = DefaultGlyphSize;
    // Transparent copies of the glyphs drawn so far, made again when the picture or the sizes change.
    mutable std::map<int, QImage> m_transparent;
};

// A glyph pixel as a disabled button shows it: a light grey of the pixel's brightness. The strip's
// transparent colour stays as it is, so that the greyed glyph draws transparently too.
QRgb DisabledGlyphPixel(QRgb pixel, QRgb transparent);

enum class TLightBtnKind { tbsButton, tbsCheck, tbsDropDown, tbsDivider };
enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TLightBtn final : public TPaintedControl {
public:
    static constexpr int DefaultSize = 25;
    static constexpr int ArrowPartWidth = 13;
    static constexpr int ArrowReserve = 12;
    static constexpr uint32_t RepeatIntervalMs = 100;
    static constexpr int RepeatDelayTicks = 5;

    explicit TLightBtn(QWidget* parent = nullptr);
    ~TLightBtn() override;

    TLightBtnKind Kind() const { return m_kind; }
    void SetKind(TLightBtnKind kind);
    // Glyph numbers: 0 normal, 1 down, 2 disabled; -1 none.
    int IndNormal() const { return m_ind[0]; }
    int IndDown() const { return m_ind[1]; }
    int IndDisabled() const { return m_ind[2]; }
    void SetIndNormal(int index) { SetInd(0, index); }
    void SetIndDown(int index) { SetInd(1, index); }
    void SetIndDisabled(int index) { SetInd(2, index); }
    bool Down() const { return m_down; }
    // Check buttons only; a button that goes down puts every other button of its group up.
    void SetDown(bool down);
    TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing);
    int Margin() const { return m_margin; }
    void SetMargin(int margin);
    TGlyphStorage* GlyphStorage() const { return m_storage.data(); }
    void SetGlyphStorage(TGlyphStorage* storage);
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int group) { m_groupIndex = group; }
    bool AllowAllUp() const { return m_allowAllUp; }
    void SetAllowAllUp(bool allow) { m_allowAllUp = allow; }
    bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    QMenu* DropDownMenu() const { return m_menu.data(); }
    void SetDropDownMenu(QMenu* menu) { m_menu = menu; }
    bool AutoRepeat() const { return m_autoRepeat; }
    void SetAutoRepeat(bool repeat) { m_autoRepeat = repeat; }
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& caption);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);

    bool Hot() const { return m_hot; }
    bool Pressed() const { return m_pressed; }
    bool ArrowPressed() const { return m_arrowPressed; }
    // The button that is hot, if any.
    static TLightBtn* HotButton();

    std::function<void()> OnClick;
    std::function<void()> OnDropDownClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetInd(int which, int index);
    void HandleRelease(Qt::MouseButton button, QPoint at);
    void ShowDropDownMenu(Qt::MouseButton button, QPoint at);
    void MakeHot();
    void StopRepeat();
    bool PressedLook() const { return m_down || (m_pressed && !m_arrowPressed); }
    void PaintContent(ui::TCanvas& canvas);
    void DrawCaption(ui::TCanvas& canvas, int x, int y);

    TLightBtnKind m_kind = TLightBtnKind::tbsButton;
    int m_ind[3] = {-1, -1, -1};
    bool m_down = false;
    bool m_arrowPressed = false;
    bool m_pressed = false;
    TButtonLayout m_layout = TButtonLayout::blGlyphLeft;
    int m_spacing = 4;
    int m_margin = -1;
    QPointer<TGlyphStorage> m_storage;
    int m_groupIndex = 0;
    bool m_allowAllUp = false;
    bool m_flat = true;
    QPointer<QMenu> m_menu;
    bool m_menuShowing = false;
    bool m_autoRepeat = false;
    QString m_caption;
    QString m_transCaption;
    bool m_hot = false;
    ui::TColor m_color = ui::clBtnFace;
    // What this press changed, so that a release outside the button undoes just that.
    bool m_pressToggled = false;
    QPointer<TLightBtn> m_downBeforePress;
};

// Where a control is aligned in its parent; the toolbar is aligned to the top.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TBorderItem : unsigned { biTop = 1, biBottom = 2, biLeft = 4, biRight = 8 };
enum class TBordersKind { bkRaised, bkLowered, bkRaisedLine, bkLoweredLine };

class TLightToolbar final : public TPaintedControl {
public:
    static constexpr int DefaultHeight = 29;

    explicit TLightToolbar(QWidget* parent = nullptr);

    unsigned Borders() const { return m_borders; }
    void SetBorders(unsigned borders);
    TBordersKind BordersKind() const { return m_kind; }
    void SetBordersKind(TBordersKind kind);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);
    // The toolbar's alignment in its window; dividers on a strip aligned left or right lie across it.
    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align);

    // Paints over the strip after its borders.
    std::function<void(ui::TCanvas& canvas)> OnAddPaint;

protected:
    void Paint(ui::TCanvas& canvas) override;

private:
    unsigned m_borders = biTop | biBottom;
    TBordersKind m_kind = TBordersKind::bkLoweredLine;
    ui::TColor m_color = ui::clBtnFace;
    TAlign m_align = TAlign::alTop;
};

} // namespace widgets
