/*
 * Draws and drives a scrolling side panel: TMaxBox stacks its TMaxSubBox children inside a
 * one-pixel sunken edge and paints a gauge strip on its right showing which fraction of the stack
 * is in view. Loaded must run after the sub boxes exist; it lists them and gives each a
 * LayoutCallback, so any resize, show, hide or collapse of a sub box calls Arrange. Scrolling only
 * ever moves the first visible sub box, and Arrange then restacks the others under it and
 * recomputes the view range. Drags on a sub box body, on the panel or on a TMaxGauge all end in
 * ScrollBy.
 */
#include "widgets/MaxBox.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "platform/ui/CursorRT.h"

namespace widgets {

namespace {

// A press more than this many pixels below the header text starts a scroll drag; collapsing also
// shrinks a box to header text height plus this, so a press anywhere on a collapsed box toggles
// it.
constexpr int HeaderPad = 5;
// Floor for the header text height, so a tiny font still leaves a header tall enough for the
// arrow: a font 8 pixels high gives 10.
constexpr int MinHeaderTextHeight = 10;
// Pointer wrap while dragging: near the top or bottom of the screen the pointer jumps back inside.
constexpr int WrapEdge = 4;
// How far from the edge the pointer lands after a wrap: on a 1080-pixel-high screen a pointer at y
// 1077 goes to 1030, one at y 3 goes to 50.
constexpr int WrapTo = 50;
// Left of this x a drag on the box moves the content with the mouse; elsewhere it scrolls the other way.
constexpr int DirectDragWidth = 16;
// The panel is a sunken static window: a one-pixel sunken edge with the client area inside it. Sub boxes,
// the gauge and the mouse work in client coordinates.
constexpr int Border = 1;

// nearbyint follows the current rounding mode; in the default mode ties go to the even value, so
// 74.5 gives 74 and 223.5 gives 224.
int Round(double value) {
    return int(std::nearbyint(value));
}

// Wraps the pointer at the top and bottom of its screen; gives the new pointer position when it moved.
bool WrapPointer(QPoint& moved) {
    // Works in global coordinates; falls back to the primary screen when the pointer is on none,
    // and gives false without touching moved when there is no screen, the pointer is away from
    // both edges or setting it fails.
    const QPoint pointer = ui::CursorPos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const int screenHeight = screen->geometry().height();
    QPoint target = pointer;
    if (pointer.y() <= WrapEdge)
        target.setY(WrapTo);
    else if (pointer.y() > screenHeight - 5)
        target.setY(screenHeight - WrapTo);
    else
        return false;
    if (!ui::SetCursorPos(target))
        return false;
    moved = target;
    return true;
}

} // namespace

// Fills a slot only while it is empty, so a cursor put there earlier is kept and repeated calls
// from constructors and drags cost nothing.
void LoadMaxBoxCursors() {
    if (!ui::HasCursorSlot(CR_MAX0))
        ui::SetCursorSlot(CR_MAX0, QCursor(Qt::SizeVerCursor));
    if (!ui::HasCursorSlot(CR_MAX1))
        ui::SetCursorSlot(CR_MAX1, QCursor(Qt::ClosedHandCursor));
}

// ---- TMaxSubBox

TMaxSubBox::TMaxSubBox(QWidget* parent) : TPaintedControl(parent) {
    // The header font is a copy taken here; a later change of the widget font only repaints and
    // leaves the header font as it was.
    m_headerFont = font();
    setFocusPolicy(Qt::NoFocus);
    // Starts the restore height at the current height, so expanding a box that was never collapsed
    // keeps its size.
    m_expandedHeight = height();
}

TMaxSubBox::~TMaxSubBox() {
    // Restores the screen cursor if the box dies mid-drag, then takes it out of its panel's list
    // so the panel restacks without it.
    EndDrag();
    if (TMaxBox* box = Container())
        box->RemoveSubBox(this);
}

TMaxBox* TMaxSubBox::Container() const {
    // Null when the parent is not a TMaxBox; the box then still paints and collapses but cannot
    // scroll or be scrolled into view.
    return dynamic_cast<TMaxBox*>(parentWidget());
}

int TMaxSubBox::HeaderTextHeight() const {
    return std::max(MinHeaderTextHeight, QFontMetrics(m_headerFont).height());
}

// The callback is set by TMaxBox::Loaded to its Arrange; before that, size and visibility changes
// do not restack anything.
void TMaxSubBox::Layout() {
    if (LayoutCallback)
        LayoutCallback();
}

void TMaxSubBox::HeaderChanged() {
    // Drops the cached gradient so the next HeaderBitmap call rebuilds it with the new colours or
    // direction.
    m_headerValid = false;
    if (isVisible())
        update();
}

void TMaxSubBox::SetCollapsed(bool collapsed) {
    // A fixed box stays as it is; collapsing first saves the current height so expanding later
    // restores it.
    if (collapsed == m_collapsed || m_fixed)
        return;
    m_collapsed = collapsed;
    update();
    if (collapsed) {
        m_expandedHeight = height();
        resize(width(), CollapsedHeight());
    } else {
        resize(width(), m_expandedHeight);
    }
    setFocusPolicy(collapsed ? Qt::TabFocus : Qt::NoFocus);
    Layout();
    update();
}

void TMaxSubBox::SetFixed(bool fixed) {
    if (fixed == m_fixed)
        return;
    // The expand must come before m_fixed is set, because SetCollapsed refuses to change a fixed
    // box.
    if (fixed && m_collapsed) {
        SetCollapsed(false);
        Layout();
    }
    m_fixed = fixed;
    update();
}

void TMaxSubBox::SetGradient(TGradientType gradient) {
    if (gradient == m_gradient)
        return;
    m_gradient = gradient;
    HeaderChanged();
}

void TMaxSubBox::SetGrad_Start(ui::TColor color) {
    if (color == m_gradStart)
        return;
    m_gradStart = color;
    HeaderChanged();
}

void TMaxSubBox::SetGrad_End(ui::TColor color) {
    if (color == m_gradEnd)
        return;
    m_gradEnd = color;
    HeaderChanged();
}

void TMaxSubBox::SetArrowColor(ui::TColor color) {
    if (color == m_arrowColor)
        return;
    m_arrowColor = color;
    if (isVisible())
        update();
}

void TMaxSubBox::SetHeaderFont(const QFont& font) {
    m_headerFont = font;
    HeaderChanged();
    // A collapsed box's height follows the header font, so it is resized to the new header height;
    // an expanded box keeps its height.
    if (m_collapsed && height() != CollapsedHeight()) {
        resize(width(), CollapsedHeight());
        Layout();
    }
}

void TMaxSubBox::SetColor(ui::TColor color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TMaxSubBox::SetCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    m_caption = caption;
    // The caption also becomes the accessible name; a non-empty translated caption is what gets
    // painted instead.
    setAccessibleName(caption);
    update();
}

void TMaxSubBox::SetTransCaption(const QString& caption) {
    m_transCaption = caption;
    update();
}

void TMaxSubBox::setVisible(bool visible) {
    // True only when the call flips visibility, that is showing a hidden box or hiding a shown
    // one; only then does the panel need to restack, since hidden boxes are left out.
    const bool changed = visible == isHidden();
    TPaintedControl::setVisible(visible);
    if (changed)
        Layout();
}

const QImage& TMaxSubBox::HeaderBitmap() {
    // The bitmap is drawn at (1,1), inside the one-pixel frame on each side, and is kept until the
    // width or header height changes or HeaderChanged clears it.
    const int w = std::max(1, width() - 2);
    const int h = HeaderTextHeight() + 3;
    if (m_headerValid && m_header.size() == QSize(w, h))
        return m_header;
    m_header = QImage(w, h, QImage::Format_RGB32);
    const ui::TColor start = ui::ColorToRGB(m_gradStart);
    const ui::TColor end = ui::ColorToRGB(m_gradEnd);
    // Integer steps, truncated toward zero; a strip one pixel across is the start colour alone.
    auto mix = [&](int i, int n) {
        // Example from left, white to grey over a strip 98 wide: x 97 gives 192, x 48 gives 255 +
        // (-63 * 48) / 97 = 255 - 31 = 224.
        auto channel = [&](int s, int e) { return n > 0 ? s + (e - s) * i / n : s; };
        return qRgb(channel(ui::GetRValue(start), ui::GetRValue(end)),
                    channel(ui::GetGValue(start), ui::GetGValue(end)),
                    channel(ui::GetBValue(start), ui::GetBValue(end)));
    };
    if (m_gradient == TGradientType::grFromLeft) {
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(m_header.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = mix(x, w - 1);
        }
    } else if (m_gradient == TGradientType::grFromTop) {
        for (int y = 0; y < h; ++y) {
            const QRgb colour = mix(y, h - 1);
            auto* line = reinterpret_cast<QRgb*>(m_header.scanLine(y));
            std::fill(line, line + w, colour);
        }
    } else {
        // With no gradient the bitmap is the start colour throughout, though Paint does not draw
        // it in that case.
        m_header.fill(ui::ColorToQColor(m_gradStart));
    }
    m_headerValid = true;
    return m_header;
}

QString TMaxSubBox::ShownCaption(int available) const {
    QString text = m_transCaption.isEmpty() ? m_caption : m_transCaption;
    const QFontMetrics metrics(m_headerFont);
    // A caption that fits is kept whole; otherwise characters are chopped from the end until text
    // plus ellipsis fits or one character is left, so the result can still be wider than
    // available.
    if (metrics.horizontalAdvance(text) <= available)
        return text;
    const QString ellipsis(QChar(0x2026));
    while (text.size() > 1 && metrics.horizontalAdvance(text + ellipsis) > available)
        text.chop(1);
    return text + ellipsis;
}

void TMaxSubBox::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    const int hh = HeaderTextHeight();
    canvas.FillRect(ui::Rect(0, 0, w, h), m_color);
    // Only an expanded box gets the etched frame: a highlight rectangle one pixel down and right
    // under a shadow rectangle.
    if (!m_collapsed) {
        // The etched frame of the group.
        canvas.Brush.Color = ui::clBtnHighlight;
        canvas.FrameRect(ui::Rect(1, 1, w, h - 1));
        canvas.Brush.Color = ui::clBtnShadow;
        canvas.FrameRect(ui::Rect(0, 0, w - 1, h - 2));
    }
    const ui::TRect header = ui::Rect(0, 0, w - 1, hh + 4);
    bool drawBackground = true;
    bool drawTriangle = true;
    bool drawCaption = true;
    // The handler can clear any of the three flags to draw that part itself; the after-handler
    // runs whatever was drawn.
    if (OnBeforePaintHeader)
        OnBeforePaintHeader(canvas, header, drawBackground, drawTriangle, drawCaption);
    if (drawBackground) {
        if (m_gradient != TGradientType::grNone)
            canvas.Draw(1, 1, HeaderBitmap());
        else
            canvas.FillRect(header, m_gradStart);
        // Highlight on the left and top, shadow on the bottom and right of the header, giving it a
        // raised look.
        canvas.Pen = ui::TPen{ui::clBtnHighlight};
        canvas.MoveTo(0, hh + 3);
        canvas.LineTo(0, 0);
        canvas.LineTo(w, 0);
        canvas.Pen = ui::TPen{ui::clBtnShadow};
        canvas.MoveTo(0, hh + 3);
        canvas.LineTo(w - 1, hh + 3);
        canvas.LineTo(w - 1, -1);
    }
    // Fixed boxes have no arrow, so their caption starts at x 5 instead of 15; the collapsed arrow
    // points right, the expanded one down.
    if (drawTriangle && !m_fixed) {
        const int a = hh / 2;
        const std::array<QPoint, 3> collapsed{QPoint(5, a - 2), QPoint(5, a + 6), QPoint(9, a + 2)};
        const std::array<QPoint, 3> expanded{QPoint(3, a), QPoint(11, a), QPoint(7, a + 4)};
        canvas.Pen = ui::TPen{m_arrowColor};
        canvas.Brush = ui::TBrush{m_arrowColor};
        canvas.Polygon(m_collapsed ? collapsed : expanded);
    }
    const QString text = m_transCaption.isEmpty() ? m_caption : m_transCaption;
    if (drawCaption && !text.isEmpty()) {
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        canvas.Font = m_headerFont;
        canvas.FontColor = ui::QColorToColor(palette().color(QPalette::WindowText));
        canvas.TextOut(m_fixed ? 5 : 15, 2, ShownCaption(w - 17));
    }
    if (OnAfterPaintHeader)
        OnAfterPaintHeader(canvas, header);
}

void TMaxSubBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int y = int(event->position().y());
    const int hh = HeaderTextHeight();
    // Example with header text 13 high: presses at y 0 to 18 toggle the box, from 19 down they
    // start a drag.
    if (y > hh + HeaderPad) {
        m_dragging = true;
        m_lastY = y;
        LoadMaxBoxCursors();
        ui::SetScreenCursor(CR_MAX1);
        if (OnBeginScroll)
            OnBeginScroll();
        return;
    }
    if (m_fixed)
        return;
    const bool wasCollapsed = m_collapsed;
    if (wasCollapsed) {
        // Collapsing shrinks to the same height as CollapsedHeight and saves the current one for
        // the next expand.
        resize(width(), m_expandedHeight);
    } else {
        m_expandedHeight = height();
        resize(width(), hh + HeaderPad);
    }
    setFocusPolicy(wasCollapsed ? Qt::TabFocus : Qt::NoFocus);
    m_collapsed = !wasCollapsed;
    Layout();
    update();
    // Guards the notification: if the box was destroyed while being scrolled into view, the
    // handler is not called.
    QPointer<TMaxSubBox> self(this);
    if (!m_collapsed)
        if (TMaxBox* box = Container())
            box->EnsureVisible(this);
    if (self && OnCollapseChange)
        OnCollapseChange(*this, m_collapsed);
}

void TMaxSubBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    TMaxBox* box = Container();
    if (!box)
        return;
    // m_lastY stays put: the whole stack, this box with it, moves by the same delta, so the
    // grabbed point stays under the pointer and the local y is back at m_lastY unless the scroll
    // hit a limit.
    box->ScrollBy(int(event->position().y()) - m_lastY);
    // Several monitors: the pointer roams freely between them and is never wrapped.
    if (QGuiApplication::screens().size() == 1) {
        QPoint moved;
        if (WrapPointer(moved))
            m_lastY = mapFromGlobal(moved).y();
    }
}

void TMaxSubBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Any left release resets the cursor; OnEndScroll fires only for a drag begun on this box.
    ui::SetScreenCursor(ui::crDefault);
    if (m_dragging) {
        m_dragging = false;
        if (OnEndScroll)
            OnEndScroll();
    }
}

// Ends a drag without OnEndScroll; used when the box is hidden or destroyed mid-drag.
void TMaxSubBox::EndDrag() {
    if (!m_dragging)
        return;
    m_dragging = false;
    ui::SetScreenCursor(ui::crDefault);
}

void TMaxSubBox::resizeEvent(QResizeEvent* event) {
    TPaintedControl::resizeEvent(event);
    // A new width needs a new gradient, and a new height needs the panel to restack.
    m_headerValid = false;
    Layout();
}

void TMaxSubBox::hideEvent(QHideEvent* event) {
    TPaintedControl::hideEvent(event);
    EndDrag();
}

void TMaxSubBox::changeEvent(QEvent* event) {
    TPaintedControl::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        update();
}

// ---- TMaxBox

TMaxBox::TMaxBox(QWidget* parent) : TPaintedControl(parent) {
    LoadMaxBoxCursors();
    // Default size; mouse tracking lets mouseMoveEvent switch the cursor over the gauge strip with
    // no button down.
    resize(200, 300);
    setMouseTracking(true);
}

TMaxBox::~TMaxBox() {
    if (m_dragging)
        ui::SetScreenCursor(ui::crDefault);
    // Each callback holds this panel's pointer, so it is cleared for every surviving sub box
    // before the panel goes away.
    for (const QPointer<TMaxSubBox>& box : m_boxes)
        if (box)
            box->LayoutCallback = nullptr;
}

void TMaxBox::Loaded() {
    m_boxes.clear();
    for (QObject* child : children()) {
        if (auto* box = dynamic_cast<TMaxSubBox*>(child)) {
            // Boxes are made at client positions, as a form places its children; the client area starts
            // inside the sunken edge.
            box->move(box->pos() + QPoint(Border, Border));
            m_boxes.emplace_back(box);
            box->LayoutCallback = [this] { Arrange(); };
        }
    }
    Arrange();
}

void TMaxBox::RemoveSubBox(TMaxSubBox* box) {
    // Entries of boxes already destroyed are dropped in the same pass.
    m_boxes.erase(std::remove_if(m_boxes.begin(), m_boxes.end(),
                                 [box](const QPointer<TMaxSubBox>& p) { return p.isNull() || p.data() == box; }),
                  m_boxes.end());
    Arrange();
}

std::vector<TMaxSubBox*> TMaxBox::VisibleBoxes() const {
    std::vector<TMaxSubBox*> visible;
    for (const QPointer<TMaxSubBox>& box : m_boxes)
        if (box && !box->isHidden())
            visible.push_back(box.data());
    return visible;
}

int TMaxBox::ClientWidth() const {
    return std::max(0, width() - 2 * Border);
}

int TMaxBox::ClientHeight() const {
    return std::max(0, height() - 2 * Border);
}

int TMaxBox::TopOf(const TMaxSubBox* box) {
    // The box's top in client coordinates: 0 means level with the top of the client area.
    return box->y() - Border;
}

void TMaxBox::PlaceAt(TMaxSubBox* box, int top) {
    // Boxes sit 2 pixels in from the client's left edge.
    box->move(Border + 2, Border + top);
    // Like any child window, a box shows only inside the client area, never over the sunken edge.
    const QRect client(Border, Border, ClientWidth(), ClientHeight());
    const QRect shown = box->geometry().intersected(client);
    if (shown == box->geometry())
        box->clearMask();
    else if (shown.isEmpty())
        box->setMask(QRegion(-1, -1, 1, 1)); // an empty mask would mean no mask: this one lies outside the box
    else
        box->setMask(QRegion(shown.translated(-box->pos())));
}

void TMaxBox::Arrange() {
    // Resizing and moving boxes here calls back into Arrange through their resize events; the flag
    // stops that recursion.
    if (m_arranging)
        return;
    m_arranging = true;
    const std::vector<TMaxSubBox*> visible = VisibleBoxes();
    if (m_boxes.empty()) {
        m_viewStart = 0;
        m_viewEnd = 0;
    } else {
        const int clientHeight = ClientHeight();
        // Box width leaves the gauge strip, the 2-pixel left indent and a 1-pixel gap.
        const int boxWidth = ClientWidth() - m_gaugeWidth - 3;
        int sum = 0;
        for (TMaxSubBox* box : visible) {
            box->resize(boxWidth, box->height());
            sum += box->height();
        }
        if (!visible.empty()) {
            TMaxSubBox* first = visible.front();
            // The first box may be scrolled up but never sits below the client top; if the stack
            // would then end above the client bottom, it is pulled down so the last box ends
            // there.
            int top = std::min(TopOf(first), 0);
            if (sum + top < clientHeight)
                top = clientHeight - sum;
            if (clientHeight < sum) {
                // Example: client 300 high, stack 600, top -150: the view runs from 0.25 to 0.75.
                // A stack that fits gets range 0 to 0, which Paint shows as a full gauge.
                m_viewStart = double(std::abs(top)) / sum;
                m_viewEnd = std::min(1.0, m_viewStart + double(clientHeight) / sum);
            } else {
                m_viewStart = 0;
                m_viewEnd = 0;
                top = 0;
            }
            int y = top;
            for (TMaxSubBox* box : visible) {
                PlaceAt(box, y);
                y += box->height();
            }
        }
    }
    m_arranging = false;
    update();
}

bool TMaxBox::ScrollBy(int delta) {
    // Gives false for a call from within arranging and for a stack that fits, leaving everything
    // where it is.
    if (m_arranging)
        return false;
    const std::vector<TMaxSubBox*> visible = VisibleBoxes();
    if (visible.empty())
        return false;
    int sum = 0;
    for (TMaxSubBox* box : visible)
        sum += box->height();
    const int clientHeight = ClientHeight();
    if (sum <= clientHeight)
        return false;
    m_arranging = true;
    TMaxSubBox* first = visible.front();
    TMaxSubBox* last = visible.back();
    // Example: client 300, first top -100, last box ending at 450: delta is held to -150 .. 100,
    // so a request of 200 moves by 100.
    delta = std::min(delta, -TopOf(first));
    delta = std::max(delta, clientHeight - (TopOf(last) + last->height()));
    if (delta != 0)
        first->move(first->x(), first->y() + delta);
    m_arranging = false;
    Arrange();
    return delta != 0;
}

void TMaxBox::EnsureVisible(TMaxSubBox* box) {
    if (!box || box->isHidden())
        return;
    // Boxes not in this panel's list are ignored.
    const bool listed = std::any_of(m_boxes.begin(), m_boxes.end(), [box](const auto& p) { return p.data() == box; });
    if (!listed)
        return;
    if (TopOf(box) < 0)
        ScrollBy(-TopOf(box));
    else if (TopOf(box) + box->height() > ClientHeight())
        ScrollBy(ClientHeight() - TopOf(box) - box->height());
}

void TMaxBox::SetGaugeWidth(int width) {
    m_gaugeWidth = width;
    // Sub box width depends on the gauge width, so the boxes are resized.
    Arrange();
    update();
}

void TMaxBox::SetColorGauge(ui::TColor color) {
    if (color == m_colorGauge)
        return;
    m_colorGauge = color;
    update();
}

void TMaxBox::SetColor(ui::TColor color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TMaxBox::Paint(ui::TCanvas& canvas) {
    ui::TRect client = ui::Rect(0, 0, width(), height());
    // With BF_ADJUST the edge is drawn and client shrinks to the area inside it.
    canvas.DrawEdge(client, ui::BDR_SUNKENOUTER, ui::BF_RECT | ui::BF_ADJUST);
    const int h = ClientHeight();
    const int stripLeft = client.Right - m_gaugeWidth;
    canvas.FillRect(ui::Rect(client.Left, client.Top, stripLeft, client.Bottom), m_color);
    const ui::TRect strip = ui::Rect(stripLeft, client.Top, client.Right, client.Bottom);
    if (m_viewStart != 0 || m_viewEnd != 0) {
        // Example: client 298 high, range 0.25 to 0.75: the band runs from 74 to 224 below the
        // client top, black above and below it.
        const int top = client.Top + Round(h * m_viewStart);
        const int bottom = client.Top + Round(h * m_viewEnd);
        canvas.FillRect(ui::Rect(strip.Left, strip.Top, strip.Right, top), ui::clBlack);
        canvas.FillRect(ui::Rect(strip.Left, top, strip.Right, bottom), m_colorGauge);
        canvas.FillRect(ui::Rect(strip.Left, bottom, strip.Right, strip.Bottom), ui::clBlack);
    } else {
        canvas.FillRect(strip, m_colorGauge);
    }
}

void TMaxBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Any left press starts a drag, on the gauge strip as well; the cursor change is on the screen
    // until release.
    m_dragging = true;
    m_last = ClientPoint(event);
    ui::SetScreenCursor(CR_MAX1);
    if (OnBeginScroll)
        OnBeginScroll();
}

QPoint TMaxBox::ClientPoint(const QMouseEvent* event) {
    return event->position().toPoint() - QPoint(Border, Border);
}

void TMaxBox::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = ClientPoint(event);
    if (!m_dragging) {
        // At rest the cursor only marks the gauge strip at the right edge.
        ui::SetControlCursor(this, at.x() >= width() - m_gaugeWidth - 1 ? CR_MAX0 : ui::crDefault);
        return;
    }
    if (at == m_last)
        return;
    int delta = 0;
    // Near the left edge the content follows the mouse pixel for pixel, as on a sub box body.
    if (at.x() <= DirectDragWidth) {
        delta = at.y() - m_last.y();
    } else if (height() > 0) {
        // Elsewhere the gauge's scale applies: the mouse moves the view, the content goes the other way.
        int all = 0;
        for (const QPointer<TMaxSubBox>& box : m_boxes)
            if (box)
                all += box->height();
        // Example: listed boxes 900 high in all, panel 300 high, mouse down 10: delta is -30, so
        // the view moves three times as far as the mouse. The product is taken in 64 bits against
        // overflow.
        delta = int(int64_t(all) * (m_last.y() - at.y()) / height());
    }
    ScrollBy(delta);
    // The reference moves on even when ScrollBy was held at a limit, so a later reverse move
    // scrolls at once.
    m_last = at;
    QPoint moved;
    if (WrapPointer(moved))
        m_last = mapFromGlobal(moved) - QPoint(Border, Border);
}

void TMaxBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragging)
        ui::SetScreenCursor(ui::crDefault);
    m_dragging = false;
    // Every left release here reports the end of a scroll, as every left press began one.
    if (OnEndScroll)
        OnEndScroll();
}

void TMaxBox::resizeEvent(QResizeEvent* event) {
    TPaintedControl::resizeEvent(event);
    Arrange();
}

void TMaxBox::hideEvent(QHideEvent* event) {
    TPaintedControl::hideEvent(event);
    // Hiding ends a drag without OnEndScroll.
    if (m_dragging) {
        m_dragging = false;
        ui::SetScreenCursor(ui::crDefault);
    }
}

// ---- TMaxGauge

TMaxGauge::TMaxGauge(QWidget* parent) : TPaintedControl(parent) {
    // Four pixels wide, like the default gauge strip of TMaxBox.
    resize(4, height());
}

// start and end are fractions of the height; equal values, 0 and 0 included, mean the band fills
// the whole gauge.
void TMaxGauge::SetRange(double start, double end) {
    if (start == m_start && end == m_end)
        return;
    m_start = start;
    m_end = end;
    update();
}

void TMaxGauge::SetColor(ui::TColor color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TMaxGauge::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    if (m_start != m_end) {
        canvas.FillRect(ui::Rect(0, 0, w, h), ui::clBlack);
        // Example: 200 high, range 0.1 to 0.6: band from 20 to 120, black above and below.
        canvas.FillRect(ui::Rect(0, Round(h * m_start), w, Round(h * m_end)), m_color);
    } else {
        canvas.FillRect(ui::Rect(0, 0, w, h), m_color);
    }
}

void TMaxGauge::PassToParent(QMouseEvent* event) {
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // The copy carries the position mapped into the parent's coordinates, so the parent sees the
    // press where it happened.
    const QPointF at = mapToParent(event->position());
    QMouseEvent copy(event->type(), at, event->globalPosition(), event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(parent, &copy);
}

void TMaxGauge::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        PassToParent(event);
    } else if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_last = event->position().toPoint();
    }
}

void TMaxGauge::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    const QPoint at = event->position().toPoint();
    if (auto* box = dynamic_cast<TMaxBox*>(parentWidget()))
        box->ScrollBy(at.y() - m_last.y());
    m_last = at;
}

void TMaxGauge::mouseReleaseEvent(QMouseEvent* event) {
    // Right-button releases go to the parent like the presses; a left release ends the drag.
    if (event->button() == Qt::RightButton)
        PassToParent(event);
    else if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

} // namespace widgets
