/*
 * Implements the glyph strip, the tool button and the toolbar strip. A button takes glyph numbers
 * from a TGlyphStorage, which cuts its bitmap into cells and caches transparent copies per number.
 * Press, release and menu closing move a button through its pressed, down and arrow states, and
 * only a release or a closed menu ends a press. All buttons share one hot-button pointer and one
 * auto-repeat object with its target. Check buttons in a group coordinate by scanning their
 * parent's children, and a divider reads its toolbar's Align when it paints.
 */
#include "widgets/LightTb.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <memory>

#include "platform/os/UiServices.h"
#include "platform/ui/AutoRepeat.h"
#include "platform/ui/CursorRT.h"

namespace widgets {

namespace {

// One button at a time is hot, and one at a time repeats its click.
QPointer<TLightBtn> g_hotButton;
// Created on the first auto-repeating press and kept afterwards; g_repeatTarget says which button
// its ticks click, and being a QPointer it turns null if that button is destroyed.
std::unique_ptr<ui::TAutoRepeat> g_repeat;
QPointer<TLightBtn> g_repeatTarget;

// The 8 x 8 checker of a check button that is down: highlight where row and column have the same parity.
QBrush CheckerBrush() {
    // Pixel (0,0) and (1,1) get the highlight, (1,0) and (0,1) the face colour, giving a one-pixel
    // checkerboard.
    QImage pattern(8, 8, QImage::Format_RGB32);
    const QColor face = ui::ColorToQColor(ui::clBtnFace);
    const QColor light = ui::ColorToQColor(ui::clBtnHighlight);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pattern.setPixelColor(x, y, (x % 2) == (y % 2) ? light : face);
    return QBrush(pattern);
}

} // namespace

// ---- TGlyphStorage

TGlyphStorage::TGlyphStorage(QObject* owner) : QObject(owner) {}

// Only the colour bytes are compared, so a pixel matching the transparent colour in a different
// alpha byte still counts as transparent. Worked range: qGray 0 gives 112, qGray 255 gives 112 +
// 127 = 239, so greyed pixels stay in 112..239.
QRgb DisabledGlyphPixel(QRgb pixel, QRgb transparent) {
    if ((pixel & 0xFFFFFF) == (transparent & 0xFFFFFF))
        return pixel;
    const int grey = 112 + qGray(pixel) / 2;
    return qRgb(grey, grey, grey);
}

// A size of 1 or 101 becomes 16; 2 and 100 are kept as given.
int TGlyphStorage::Checked(int size) {
    return size < MinGlyphSize || size > MaxGlyphSize ? DefaultGlyphSize : size;
}

void TGlyphStorage::SetBitmap(const QImage& bitmap) {
    // The cached transparent glyphs came from the old picture, so the cache is dropped along with
    // it.
    m_bitmap = bitmap.convertToFormat(QImage::Format_RGB32);
    m_transparent.clear();
}

// A new width moves every index's cell, so the cached copies no longer match and are dropped.
void TGlyphStorage::SetGlyphWidth(int width) {
    m_glyphWidth = Checked(width);
    m_transparent.clear();
}

void TGlyphStorage::SetGlyphHeight(int height) {
    m_glyphHeight = Checked(height);
    m_transparent.clear();
}

// Integer division counts whole cells only: a 70 x 20 bitmap with 16 x 16 glyphs has 4 columns and
// 1 row, so 4 glyphs; the 6 leftover columns are never drawn.
int TGlyphStorage::GlyphCount() const {
    return (m_bitmap.width() / m_glyphWidth) * (m_bitmap.height() / m_glyphHeight);
}

void TGlyphStorage::Draw(int index, ui::TCanvas* canvas, bool transparent, QPoint at) const {
    // columns is 0 when the bitmap is narrower than one glyph; returning then keeps the modulo
    // below from dividing by zero.
    const int columns = m_bitmap.width() / m_glyphWidth;
    if (!canvas || index < 0 || columns <= 0)
        return;
    // Numbers run left to right, then row by row: with 4 columns, index 5 is column 1, row 1, so
    // left = glyph width and top = glyph height.
    const int left = (index % columns) * m_glyphWidth;
    const int top = (index / columns) * m_glyphHeight;
    if (left >= m_bitmap.width() || top >= m_bitmap.height())
        return;
    if (!transparent) {
        // The opaque path copies the cell on every call and does not use the cache.
        canvas->Draw(at.x(), at.y(), m_bitmap.copy(left, top, m_glyphWidth, m_glyphHeight));
        return;
    }
    // The cache is mutable so that this const method can fill it on a glyph's first transparent
    // draw.
    auto cached = m_transparent.find(index);
    if (cached == m_transparent.end()) {
        const QImage glyph = m_bitmap.copy(left, top, m_glyphWidth, m_glyphHeight);
        // The key colour is the bottom-left pixel of this cell, not of the whole bitmap, so each
        // glyph may use its own background colour.
        const ui::TColor key = ui::QColorToColor(glyph.pixelColor(0, glyph.height() - 1));
        cached = m_transparent.emplace(index, ui::MakeTransparent(glyph, key)).first;
    }
    canvas->Draw(at.x(), at.y(), cached->second);
}

// ---- TLightBtn

TLightBtn::TLightBtn(QWidget* parent) : TPaintedControl(parent) {
    // NoFocus keeps a click from taking keyboard focus; mouse tracking delivers moves with no
    // button held, which is what makes the button hot on hover.
    resize(DefaultSize, DefaultSize);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

// The shared hot pointer and repeat object must not keep acting for a button that is going away,
// so the repeat is stopped if this button owns it.
TLightBtn::~TLightBtn() {
    if (g_hotButton == this)
        g_hotButton = nullptr;
    if (g_repeatTarget == this)
        StopRepeat();
}

TLightBtn* TLightBtn::HotButton() {
    return g_hotButton.data();
}

void TLightBtn::SetKind(TLightBtnKind kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

// which is 0 normal, 1 down, 2 disabled; the parent repaints the button's area as well as the
// button itself.
void TLightBtn::SetInd(int which, int index) {
    m_ind[which] = index;
    if (parentWidget())
        parentWidget()->update(geometry());
    update();
}

// The early return on an unchanged state also ends the recursion below: each other member is set
// up once, and an up member returns at once. Example: A, B, C in group 1 with B down; A going down
// puts B up, and C returns unchanged.
void TLightBtn::SetDown(bool down) {
    if (m_kind != TLightBtnKind::tbsCheck || down == m_down)
        return;
    m_down = down;
    update();
    if (down && m_groupIndex != 0 && parentWidget()) {
        for (QObject* child : parentWidget()->children()) {
            auto* other = dynamic_cast<TLightBtn*>(child);
            if (!other || other == this || other->m_groupIndex != m_groupIndex)
                continue;
            // Every other member of the group loses its hot look, even one that was already up.
            other->m_hot = false;
            other->SetDown(false);
        }
    }
}

void TLightBtn::SetLayout(TButtonLayout layout) {
    if (layout == m_layout)
        return;
    m_layout = layout;
    update();
}

void TLightBtn::SetSpacing(int spacing) {
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    update();
}

void TLightBtn::SetMargin(int margin) {
    if (margin == m_margin)
        return;
    m_margin = margin;
    update();
}

void TLightBtn::SetGlyphStorage(TGlyphStorage* storage) {
    if (storage == m_storage.data())
        return;
    m_storage = storage;
    update();
}

void TLightBtn::SetFlat(bool flat) {
    if (flat == m_flat)
        return;
    m_flat = flat;
    update();
}

void TLightBtn::SetCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void TLightBtn::SetTransCaption(const QString& caption) {
    m_transCaption = caption;
    update();
}

void TLightBtn::SetColor(ui::TColor color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TLightBtn::StopRepeat() {
    // The repeat object is kept for the next press: it may be this very tick's caller.
    g_repeatTarget = nullptr;
    if (g_repeat)
        g_repeat->Stop();
}

// OnMouseDown fires for any mouse button and any button state; only a left press on an enabled,
// non-divider button starts a press, and the records of what the press changed are reset here.
void TLightBtn::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(event->button(), event->modifiers(), at.x(), at.y());
    if (event->button() != Qt::LeftButton || !isEnabled() || m_kind == TLightBtnKind::tbsDivider)
        return;
    m_pressed = true;
    m_pressToggled = false;
    m_downBeforePress = nullptr;
    // The rightmost 13 pixels are the arrow part: on a 25-wide button, x from 13 up. Pressing
    // there only shows the menu; there is no toggle, repeat or click.
    if (m_kind == TLightBtnKind::tbsDropDown && at.x() > width() - ArrowPartWidth) {
        m_arrowPressed = true;
        update();
        ShowDropDownMenu(event->button(), at);
        return;
    }
    // The down member of a group that may not go all up ignores the press. Before another member
    // goes down, the one that was down is remembered so a release outside can put it back.
    if (m_kind == TLightBtnKind::tbsCheck && (m_groupIndex == 0 || m_allowAllUp || !m_down)) {
        if (!m_down && m_groupIndex != 0 && parentWidget()) {
            for (QObject* child : parentWidget()->children()) {
                auto* other = dynamic_cast<TLightBtn*>(child);
                if (other && other != this && other->m_groupIndex == m_groupIndex && other->m_down)
                    m_downBeforePress = other;
            }
        }
        m_pressToggled = true;
        SetDown(!m_down);
    }
    // Only plain buttons repeat. The shared timer is retargeted to this button, and the tick reads
    // g_repeatTarget each time instead of capturing this, so once the target is cleared or
    // destroyed the ticks click nothing.
    if (m_autoRepeat && m_kind == TLightBtnKind::tbsButton) {
        if (!g_repeat)
            g_repeat = std::make_unique<ui::TAutoRepeat>();
        g_repeatTarget = this;
        g_repeat->Start(
            [] {
                if (TLightBtn* target = g_repeatTarget.data(); target && target->OnClick)
                    target->OnClick();
            },
            RepeatIntervalMs, RepeatDelayTicks);
    }
    update();
    // A non-drop-down button with a menu shows it on every press, after its toggle and repeat have
    // started; closing the menu ends the press.
    if (m_menu && m_kind != TLightBtnKind::tbsDropDown)
        ShowDropDownMenu(event->button(), at);
}

// exec runs its own event loop, so m_menuShowing stops a second press from opening the menu again,
// and self tells whether the button was deleted meanwhile, in which case no member is touched.
void TLightBtn::ShowDropDownMenu(Qt::MouseButton button, QPoint at) {
    if (!m_menu || m_menuShowing)
        return;
    m_menuShowing = true;
    QPointer<TLightBtn> self(this);
    m_menu->exec(mapToGlobal(QPoint(-1, height())));
    if (!self)
        return;
    m_menuShowing = false;
    // The menu took the button's release; the press ends here as if it had come.
    HandleRelease(button, at);
}

// self is checked because HandleRelease can call OnClick, which may delete the button; OnMouseUp
// still fires for every mouse button.
void TLightBtn::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    QPointer<TLightBtn> self(this);
    if (event->button() == Qt::LeftButton)
        HandleRelease(event->button(), at);
    if (self && OnMouseUp)
        OnMouseUp(event->button(), event->modifiers(), at.x(), at.y());
}

// A release counts only for a press that started here, so once the menu has ended a press the real
// release is ignored. Outside the button the toggle is undone; inside, the body gives OnClick and
// the arrow gives OnDropDownClick.
void TLightBtn::HandleRelease(Qt::MouseButton button, QPoint at) {
    if (button != Qt::LeftButton || !m_pressed || !isEnabled() || m_kind == TLightBtnKind::tbsDivider)
        return;
    m_pressed = false;
    StopRepeat();
    QPointer<TLightBtn> self(this);
    if (!rect().contains(at)) {
        m_hot = false;
        m_arrowPressed = false;
        // Only what this press did is undone: the group member that was down before is down again.
        if (m_kind == TLightBtnKind::tbsCheck && m_pressToggled) {
            // Example: A down in a group, B pressed goes down and puts A up; released outside, B
            // goes up and A down again. A button that the press put up goes down again.
            if (m_down) {
                SetDown(false);
                if (m_downBeforePress)
                    m_downBeforePress->SetDown(true);
            } else {
                SetDown(true);
            }
        }
    } else if (!m_arrowPressed) {
        if (OnClick)
            OnClick();
    } else {
        m_arrowPressed = false;
        if (OnDropDownClick)
            OnDropDownClick();
    }
    // The click callbacks may delete the button, which is why m_pressed and the repeat were
    // cleared before them and the rest only here.
    if (self) {
        m_pressToggled = false;
        m_downBeforePress = nullptr;
        update();
    }
}

// A button that is down, has its arrow pressed, is disabled or is a divider never turns hot; one
// already hot returns early.
void TLightBtn::MakeHot() {
    if (m_hot || m_down || m_arrowPressed || !isEnabled() || m_kind == TLightBtnKind::tbsDivider)
        return;
    // g_hotButton moves to this button either way, so a previous button still under the pointer
    // keeps its hot look without being the one HotButton returns.
    if (TLightBtn* previous = g_hotButton.data(); previous && previous != this) {
        // The previous hot button keeps its look only while the pointer is still over it.
        const QPoint pointer = previous->mapFromGlobal(ui::CursorPos());
        if (!previous->rect().contains(pointer)) {
            previous->m_hot = false;
            previous->update();
        }
    }
    g_hotButton = this;
    m_hot = true;
    update();
}

// Each move retries MakeHot, so a button refused on entering, for example while down, turns hot
// once its state allows. OnMouseMove reports the left button as held or no button at all.
void TLightBtn::mouseMoveEvent(QMouseEvent* event) {
    MakeHot();
    if (OnMouseMove) {
        const QPoint at = event->position().toPoint();
        OnMouseMove(event->buttons() & Qt::LeftButton ? Qt::LeftButton : Qt::NoButton, event->modifiers(), at.x(),
                    at.y());
    }
}

void TLightBtn::enterEvent(QEnterEvent* event) {
    TPaintedControl::enterEvent(event);
    MakeHot();
}

// Only a hot button does anything on leaving; the shared pointer is cleared only if it still names
// this button.
void TLightBtn::leaveEvent(QEvent* event) {
    TPaintedControl::leaveEvent(event);
    if (!m_hot)
        return;
    m_hot = false;
    if (g_hotButton == this)
        g_hotButton = nullptr;
    if (isEnabled() && m_kind != TLightBtnKind::tbsDivider)
        update();
}

// A disabled button can no longer be hot; a font change repaints because the caption's size
// changes.
void TLightBtn::changeEvent(QEvent* event) {
    TPaintedControl::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            m_hot = false;
            if (g_hotButton == this)
                g_hotButton = nullptr;
        }
        update();
    } else if (event->type() == QEvent::FontChange) {
        update();
    }
}

// Hiding drops the hot state, so a button shown again is not painted hot until the pointer makes
// it so.
void TLightBtn::hideEvent(QHideEvent* event) {
    TPaintedControl::hideEvent(event);
    m_hot = false;
    if (g_hotButton == this)
        g_hotButton = nullptr;
}

// Painting goes background, frame, checker, divider or arrow, then glyph and caption. A flat
// button gets a frame only while pressed, down, hot or arrow-pressed, and r then shrinks by one so
// the checker stays inside it.
void TLightBtn::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    ui::TRect r = ui::Rect(0, 0, w, h);
    canvas.FillRect(r, m_color);
    const bool pressedLook = PressedLook();

    if (m_kind != TLightBtnKind::tbsDivider) {
        if (m_flat) {
            if (isEnabled() && (m_pressed || m_down || m_hot || m_arrowPressed)) {
                ui::TRect edge = r;
                canvas.DrawEdge(edge, pressedLook ? ui::BDR_SUNKENOUTER : ui::BDR_RAISEDINNER, ui::BF_RECT);
                r.Inflate(-1, -1);
            }
        } else if (pressedLook) {
            canvas.DrawButtonFrame(r, true);
        } else if (m_hot) {
            canvas.DrawButtonFrame(r, false);
        } else {
            ui::TRect edge = r;
            canvas.DrawEdge(edge, ui::BDR_RAISEDINNER, ui::BF_RECT);
        }
    }

    if (isEnabled() && m_kind == TLightBtnKind::tbsCheck && m_down) {
        // Built once, on the first paint of a down check button, and shared by all buttons.
        static const QBrush checker = CheckerBrush();
        canvas.Painter().fillRect(r.ToQRect(), checker);
    }

    if (m_kind == TLightBtnKind::tbsDivider) {
        // A divider on a strip aligned to the left or right side of its window lies across it.
        const auto* bar = dynamic_cast<const TLightToolbar*>(parentWidget());
        const bool across = bar && (bar->Align() == TAlign::alLeft || bar->Align() == TAlign::alRight);
        if (across) {
            // A two-pixel line, shadow above highlight: for h = 25 it takes rows 12 and 13.
            const int y = h / 2;
            canvas.FillRect(ui::Rect(0, y, w, y + 1), ui::clBtnShadow);
            canvas.FillRect(ui::Rect(0, y + 1, w, y + 2), ui::clBtnHighlight);
        } else {
            const int x = w / 2;
            canvas.FillRect(ui::Rect(x, 0, x + 1, h), ui::clBtnShadow);
            canvas.FillRect(ui::Rect(x + 1, 0, x + 2, h), ui::clBtnHighlight);
        }
        return;
    }

    if (m_kind == TLightBtnKind::tbsDropDown) {
        // The arrow part is 13 wide, or 12 in the pressed look, so its left edge moves one pixel
        // right: at 25 wide it starts at 12 or 13. The etched separator shows on a non-flat or hot
        // button that is not down.
        ui::TRect arrow = ui::Rect(w - (pressedLook ? ArrowReserve : ArrowPartWidth), 0, w, h);
        if (m_arrowPressed) {
            if (m_flat)
                canvas.DrawEdge(arrow, ui::BDR_SUNKENOUTER, ui::BF_RECT);
            else
                canvas.DrawButtonFrame(arrow, true);
        } else if ((!m_flat || m_hot) && !m_down) {
            canvas.DrawEdge(arrow, ui::EDGE_ETCHED, ui::BF_LEFT);
        }
        // Traced for 25 x 25, not pressed: x = 18, y = 12, points (16,11), (20,11), (18,13), a
        // downward triangle; a pressed look moves it one pixel down and right.
        const int s = (pressedLook || m_arrowPressed) ? 1 : 0;
        const int x = w - 7 + s;
        const int y = h / 2 + s;
        const std::array<QPoint, 3> triangle{QPoint(x - 2, h / 2 - 1 + s), QPoint(x + 2, y - 1), QPoint(x, y + 1)};
        const ui::TColor colour = isEnabled() ? ui::clBtnText : ui::clBtnShadow;
        canvas.Pen = ui::TPen{colour};
        canvas.Brush = ui::TBrush{colour};
        canvas.Polygon(triangle);
    }

    PaintContent(canvas);
}

void TLightBtn::DrawCaption(ui::TCanvas& canvas, int x, int y) {
    canvas.Font = font();
    canvas.CaptionOut(x, y, m_caption, isEnabled(), ui::QColorToColor(palette().color(QPalette::ButtonText)));
}

// A drop-down button centres its content in the width left of the arrow; a glyph is drawn only
// with a storage whose bitmap is at least 2 high and a normal index set.
void TLightBtn::PaintContent(ui::TCanvas& canvas) {
    const bool pressedLook = PressedLook();
    const int width = m_kind == TLightBtnKind::tbsDropDown ? this->width() - ArrowReserve : this->width();
    const int height = this->height();
    const int cx = width / 2;
    const int cy = height / 2;
    const int shift = pressedLook ? 1 : 0;
    TGlyphStorage* storage = m_storage.data();
    const bool glyph = storage && storage->Bitmap().height() >= 2 && m_ind[0] >= 0;
    const bool caption = !m_caption.isEmpty();
    canvas.Font = font();
    const QSize text = caption ? canvas.TextExtent(m_caption) : QSize();
    const int cw = text.width();
    const int ch = text.height();

    // Disabled wins over pressed, and a chosen index of -1 falls back to the normal one: a
    // disabled button with no disabled glyph draws its normal glyph.
    int glyphIndex = pressedLook ? m_ind[1] : m_ind[0];
    if (!isEnabled())
        glyphIndex = m_ind[2];
    if (glyphIndex < 0)
        glyphIndex = m_ind[0];

    if (glyph) {
        const int gw = storage->GlyphWidth();
        const int gh = storage->GlyphHeight();
        int gx = cx - gw / 2;
        int gy = cy - gh / 2;
        int tx = 0;
        int ty = 0;
        // With a negative margin, glyph, spacing and text are centred as one block; otherwise the
        // glyph sits margin + 1 from its side. Example, glyph left, width 60, text 20, glyph 16,
        // spacing 4: margin -1 gives gx 10, tx 30; margin 2 gives gx 3, tx 23.
        if (caption) {
            switch (m_layout) {
            case TButtonLayout::blGlyphLeft: {
                const int g = cx - (cw + gw + m_spacing) / 2;
                gx = m_margin >= 0 ? m_margin + 1 : g;
                tx = m_margin >= 0 ? gw + m_margin + m_spacing + 1 : g + gw + m_spacing;
                ty = (height - ch) / 2;
                break;
            }
            // The mirror of the left case: text first, then spacing, then the glyph.
            case TButtonLayout::blGlyphRight: {
                const int g = cx - (cw + gw + m_spacing) / 2;
                tx = m_margin >= 0 ? width - cw - m_margin - gw - m_spacing - 1 : g;
                gx = m_margin >= 0 ? width - m_margin - gw - 1 : g + cw + m_spacing;
                ty = (height - ch) / 2;
                break;
            }
            // The same sums as left and right, run vertically with heights, text centred across.
            case TButtonLayout::blGlyphTop: {
                const int g = cy - (ch + gh + m_spacing) / 2;
                gy = m_margin >= 0 ? m_margin + 1 : g;
                ty = m_margin >= 0 ? gh + m_margin + m_spacing + 1 : g + gh + m_spacing;
                tx = (width - cw) / 2;
                break;
            }
            case TButtonLayout::blGlyphBottom: {
                const int g = cy - (ch + gh + m_spacing) / 2;
                ty = m_margin >= 0 ? height - ch - m_margin - gh - m_spacing - 1 : g;
                gy = m_margin >= 0 ? height - m_margin - gh - 1 : g + ch + m_spacing;
                tx = (width - cw) / 2;
                break;
            }
            }
        } else if (m_margin >= 0) {
            switch (m_layout) {
            case TButtonLayout::blGlyphLeft:
                gx = m_margin + 1;
                break;
            case TButtonLayout::blGlyphRight:
                gx = width - m_margin - gw - 1;
                break;
            case TButtonLayout::blGlyphTop:
                gy = m_margin + 1;
                break;
            case TButtonLayout::blGlyphBottom:
                gy = height - m_margin - gh - 1;
                break;
            }
        }
        storage->Draw(glyphIndex, &canvas, true, QPoint(gx + shift, gy + shift));
        if (caption)
            DrawCaption(canvas, tx + shift, ty + shift);
        return;
    }

    // Text alone is centred in the button's area, shifted one pixel down and right when pressed; a
    // margin moves it to the layout's side.
    if (!caption)
        return;
    ui::TRect area = ui::Rect(shift, shift, width + shift, height + shift);
    int x = area.Left + (area.Width() - cw) / 2;
    int y = area.Top + (area.Height() - ch) / 2;
    if (m_margin >= 0) {
        switch (m_layout) {
        case TButtonLayout::blGlyphLeft:
            x = area.Left + m_margin;
            break;
        case TButtonLayout::blGlyphRight:
            x = area.Right - m_margin - cw - 1;
            break;
        case TButtonLayout::blGlyphTop:
            y = area.Top + m_margin;
            break;
        case TButtonLayout::blGlyphBottom:
            y = area.Bottom - m_margin - ch - 1;
            break;
        }
    }
    DrawCaption(canvas, x, y);
}

// ---- TLightToolbar

TLightToolbar::TLightToolbar(QWidget* parent) : TPaintedControl(parent) {
    // Only the height is set; the width stays as it was.
    resize(width(), DefaultHeight);
}

void TLightToolbar::SetBorders(unsigned borders) {
    if (borders == m_borders)
        return;
    m_borders = borders;
    update();
}

void TLightToolbar::SetBordersKind(TBordersKind kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void TLightToolbar::SetColor(ui::TColor color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TLightToolbar::SetAlign(TAlign align) {
    if (align == m_align)
        return;
    m_align = align;
    update();
}

// Raised kinds draw highlight first and shadow second, lowered kinds the reverse; single-line
// kinds give top and left the first colour, bottom and right the second.
void TLightToolbar::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    canvas.FillRect(ui::Rect(0, 0, w, h), m_color);
    const bool raised = m_kind == TBordersKind::bkRaised || m_kind == TBordersKind::bkRaisedLine;
    const ui::TColor first = raised ? ui::clBtnHighlight : ui::clBtnShadow;
    const ui::TColor second = raised ? ui::clBtnShadow : ui::clBtnHighlight;
    auto hline = [&](int y, int left, int right, ui::TColor c) { canvas.FillRect(ui::Rect(left, y, right, y + 1), c); };
    auto vline = [&](int x, int top, int bottom, ui::TColor c) { canvas.FillRect(ui::Rect(x, top, x + 1, bottom), c); };
    if (m_kind == TBordersKind::bkRaisedLine || m_kind == TBordersKind::bkLoweredLine) {
        // Double lines; the inner side lines run between the top and bottom lines.
        const int innerTop = (m_borders & biTop) ? 2 : 0;
        const int innerBottom = (m_borders & biBottom) ? h - 2 : h;
        if (m_borders & biTop) {
            hline(0, 0, w, first);
            hline(1, 0, w, second);
        }
        if (m_borders & biBottom) {
            hline(h - 2, 0, w, first);
            hline(h - 1, 0, w, second);
        }
        if (m_borders & biLeft) {
            vline(0, 0, h, first);
            vline(1, innerTop, innerBottom, second);
        }
        if (m_borders & biRight) {
            vline(w - 2, innerTop, innerBottom, first);
            vline(w - 1, 0, h, second);
        }
    } else {
        if (m_borders & biTop)
            hline(0, 0, w, first);
        if (m_borders & biLeft)
            vline(0, 0, h, first);
        if (m_borders & biBottom)
            hline(h - 1, 0, w, second);
        if (m_borders & biRight)
            vline(w - 1, 0, h, second);
    }
    if (OnAddPaint)
        OnAddPaint(canvas);
}

} // namespace widgets
