/*
 * Draws one projection view of the edited points into an offscreen 32-bit image and forwards mouse
 * and key input to the attached edit tools. View changes (resize, zoom, scroll) go through
 * ClampView, which clamps the view, syncs the scroll bars and reprojects the edited, temporary and
 * grid lists into screen caches. RenderFrame then draws from those caches in fixed layers with
 * TRaster, using a painter only for tool shapes and the background picture. Each input event goes
 * to m_tools and ends in AfterToolInput, which rebuilds the rubber-band overlay, updates the
 * cursors and repaints when the shared state asks for it.
 */
#include "editors/SubDrFR.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/ToolsRT.h"
#include "platform/ui/CursorRT.h"
#include "widgets/ActPanel.h"

namespace editors {

namespace {

// Colours in the canvas layout, red in the low byte, so ColourRed is 0x0000FF.
constexpr uint32_t ColourSilver = 0xC0C0C0;
constexpr uint32_t ColourGrey = 0x808080;
constexpr uint32_t ColourWhite = 0xFFFFFF;
constexpr uint32_t ColourRed = 0x0000FF;
// Point flag bit for vector points: they get a larger marker, and every temporary frame point is
// given it.
constexpr uint32_t PointFlagVector = 4;

// The canvas colour (red in the low byte) as a pixel of a 32-bit image.
inline QRgb Pixel(uint32_t colour) {
    // Swaps the red and blue bytes and sets full alpha. Example: ColourRed 0x0000FF becomes
    // 0xFFFF0000, opaque red in the image.
    return 0xFF000000u | ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

inline bool IsLit(int32_t colour) {
    // Colours below 2 are drawn as moves, or grey when blanking is shown; 2 and above are real
    // line colours.
    return colour >= 2;
}

// The cursor slot of what the tools ask the pointer to look like.
int32_t CanvasCursor(ToolCursor cursor, int32_t mode) {
    // Cursor kinds not listed fall back to the default cursor.
    switch (cursor) {
    case ToolCursor::Mode: return TD3Form::ToolModeCursor(mode);
    case ToolCursor::GotPoint: return ui::CR_GOTP;
    case ToolCursor::GotLine: return ui::CR_GOTL;
    case ToolCursor::SizeNWSE: return ui::crSizeNWSE;
    case ToolCursor::SizeNESW: return ui::crSizeNESW;
    case ToolCursor::SizeNS: return ui::crSizeNS;
    case ToolCursor::SizeWE: return ui::crSizeWE;
    case ToolCursor::HandOpen: return ui::CR_HANDO;
    case ToolCursor::HandClosed: return ui::CR_HANDC;
    case ToolCursor::Circle: return ui::CR_CIRCLE;
    case ToolCursor::Cross: return ui::crCross;
    default: return ui::crDefault;
    }
}

// Draws straight into the pixels of a 32-bit image with the drawing rules of the rest of the program: a
// line leaves out its end pixel, a rectangle leaves out its right and bottom edges. Thousands of lines of
// changing colours per frame would spend most of their time in pen changes through a painter.
class TRaster {
public:
    // Keeps a raw pointer into the image's pixels and addresses rows by bytesPerLine, so the image
    // must outlive the raster and keep its size and format.
    explicit TRaster(QImage& image)
        : m_bits(reinterpret_cast<QRgb*>(image.bits())), m_stride(static_cast<int>(image.bytesPerLine() / 4)),
          m_width(image.width()), m_height(image.height()) {}

    void Fill(uint32_t colour) {
        const QRgb p = Pixel(colour);
        for (int y = 0; y < m_height; ++y)
            std::fill_n(m_bits + static_cast<ptrdiff_t>(y) * m_stride, m_width, p);
    }

    void Plot(int x, int y, QRgb p) {
        // Casting to unsigned turns negative coordinates into huge values, so one comparison per
        // axis rejects both sides.
        if (static_cast<unsigned>(x) < static_cast<unsigned>(m_width) &&
            static_cast<unsigned>(y) < static_cast<unsigned>(m_height))
            m_bits[static_cast<ptrdiff_t>(y) * m_stride + x] = p;
    }

    void MoveTo(int x, int y) {
        m_x = x;
        m_y = y;
    }

    // Draws from the pen position and moves the pen; the end pixel is left for the next segment.
    void LineTo(int x, int y, uint32_t colour) {
        Line(m_x, m_y, x, y, Pixel(colour));
        m_x = x;
        m_y = y;
    }

    // Pixels of the rectangle's outline, Right and Bottom outside it.
    void FrameRect(int left, int top, int right, int bottom, uint32_t colour) {
        const QRgb p = Pixel(colour);
        // Top and bottom rows span the full width; the side columns skip the corner rows already
        // drawn. Example: (0,0,5,5) draws rows 0 and 4 for x 0..4 and columns 0 and 4 for y 1..3.
        for (int x = left; x < right; ++x) {
            Plot(x, top, p);
            Plot(x, bottom - 1, p);
        }
        for (int y = top + 1; y < bottom - 1; ++y) {
            Plot(left, y, p);
            Plot(right - 1, y, p);
        }
    }

    void FillRect(int left, int top, int right, int bottom, uint32_t colour) {
        const QRgb p = Pixel(colour);
        // Clamped to the surface so fill_n never writes outside a row; an empty or fully outside
        // rectangle fills nothing.
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, m_width);
        bottom = std::min(bottom, m_height);
        for (int y = top; y < bottom; ++y)
            std::fill_n(m_bits + static_cast<ptrdiff_t>(y) * m_stride + left, std::max(right - left, 0), p);
    }

    // The outline of a circle of the radius about (cx, cy).
    void Circle(int cx, int cy, int r, uint32_t colour) {
        const QRgb p = Pixel(colour);
        // Midpoint circle: walks one octant from (r, 0) while x >= y and mirrors each step into
        // the other seven. Example: r 4 plots (4,0), (4,1), (3,2), (3,3), then stops when x
        // becomes 2 and y 4.
        int x = r, y = 0, err = 1 - r;
        while (x >= y) {
            Plot(cx + x, cy + y, p);
            Plot(cx + y, cy + x, p);
            Plot(cx - y, cy + x, p);
            Plot(cx - x, cy + y, p);
            Plot(cx - x, cy - y, p);
            Plot(cx - y, cy - x, p);
            Plot(cx + y, cy - x, p);
            Plot(cx + x, cy - y, p);
            ++y;
            if (err < 0) {
                err += 2 * y + 1;
            } else {
                --x;
                err += 2 * (y - x) + 1;
            }
        }
    }

private:
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

    void Line(int x0, int y0, int x1, int y1, QRgb p) {
        // With both ends on the surface the line is plotted without bounds checks and without its
        // end pixel.
        if (Inside(x0, y0) && Inside(x1, y1)) {
            Bresenham<false>(x0, y0, x1, y1, p, false);
            return;
        }
        // Far outside points (a zoomed-in view) are cut to the surface first, so a line never walks
        // millions of pixels that cannot be seen.
        double ax = x0, ay = y0, bx = x1, by = y1;
        if (!Clip(ax, ay, bx, by))
            return;
        // When clipping moved the end, the real end lies off the surface, so the last clipped
        // pixel is drawn; rounding can put a clipped end one pixel outside, which the checked plot
        // drops.
        const bool endCut = (bx != x1 || by != y1);
        Bresenham<true>(static_cast<int>(std::lround(ax)), static_cast<int>(std::lround(ay)),
                        static_cast<int>(std::lround(bx)), static_cast<int>(std::lround(by)), p, endCut);
    }

    // Liang-Barsky against the surface with a margin of a pixel.
    bool Clip(double& x0, double& y0, double& x1, double& y1) const {
        // The window reaches one pixel past each edge (-1 to width, -1 to height), so rounded ends
        // stay within a pixel of the surface.
        const double minX = -1, minY = -1, maxX = m_width, maxY = m_height;
        double t0 = 0.0, t1 = 1.0;
        const double dx = x1 - x0, dy = y1 - y0;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
        // For each edge, p is the direction against its inward normal and q the distance to it;
        // entering edges raise t0, leaving edges lower t1, and the segment is rejected when they
        // cross or it runs parallel outside an edge. Example: width 100, x from 50 to 250: the
        // right edge gives t = 50/200 = 0.25, so the end becomes x 100.
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0.0) {
                if (q[i] < 0.0)
                    return false;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0.0) {
                if (t > t1)
                    return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0)
                    return false;
                t1 = std::min(t1, t);
            }
        }
        // Both ends are computed from the original start, kept before x0 and y0 are overwritten.
        const double sx = x0, sy = y0;
        x0 = sx + t0 * dx;
        y0 = sy + t0 * dy;
        x1 = sx + t1 * dx;
        y1 = sy + t1 * dy;
        return true;
    }

    template <bool Checked> void Bresenham(int x0, int y0, int x1, int y1, QRgb p, bool withEnd) {
        // Integer Bresenham for all octants: dy is kept negative so err = dx + dy balances the two
        // axes, and each pixel steps along x, y or both.
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            // Tested before plotting, so with withEnd false the line stops short of its end pixel
            // and a zero-length line draws nothing.
            const bool atEnd = x0 == x1 && y0 == y1;
            if (atEnd && !withEnd)
                return;
            if constexpr (Checked)
                Plot(x0, y0, p);
            else
                m_bits[static_cast<ptrdiff_t>(y0) * m_stride + x0] = p;
            if (atEnd)
                return;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    QRgb* m_bits;
    int m_stride;
    int m_width;
    int m_height;
    // Pen position, set by MoveTo and LineTo.
    int m_x = 0;
    int m_y = 0;
};

} // namespace

TSubDrawForm::TSubDrawForm(TEditorState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setWindowTitle(QStringLiteral("Projection 1"));
    PB = new widgets::TActivePanel(this);
    PB->setObjectName(QStringLiteral("PB"));
    PB->SetDefaultBorder(false);
    // The panel does not erase its background; each paint covers it with the full rendered image.
    PB->SetDefaultErase(false);
    PB->SetBevelOuter(widgets::TPanelBevel::bvNone);
    PB->setFocusPolicy(Qt::StrongFocus);
    PB->setAccessibleName(QStringLiteral("Drawing canvas"));
    PB->SetHint(
        QStringLiteral("Use Left, Right, Home, End keys for navigation\r\nInsert, Delete, Add keys for editing"));
    PB->OnPaint = [this](ui::TCanvas& canvas) { PaintSurface(canvas); };
    // A panel resize refits the view to the new surface, which also reprojects and repaints.
    PB->OnResize = [this] {
        m_view.SetSurfaceSize(PB->width(), PB->height());
        FitView();
    };
    sbMoveX = new QScrollBar(Qt::Horizontal, this);
    sbMoveX->setObjectName(QStringLiteral("sbMoveX"));
    sbMoveY = new QScrollBar(Qt::Vertical, this);
    sbMoveY->setObjectName(QStringLiteral("sbMoveY"));
    for (QScrollBar* bar : {sbMoveX, sbMoveY}) {
        // The tooltip shows every value; only user moves reach ScrollMoved, since ClampView sets
        // the bars with m_updatingBars raised.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            bar->setToolTip(QStringLiteral("Value=%1").arg(value));
            if (!m_updatingBars)
                ScrollMoved(bar, value);
        });
    }
    PB->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { PBMouseDown(b, m, x, y); };
    PB->OnMouseMove = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { PBMouseMove(b, m, x, y); };
    PB->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { PBMouseUp(b, m, x, y); };
    PB->OnKeyDown = [this](int key, Qt::KeyboardModifiers m) { PBKeyDown(key, m); };
    PB->OnKeyUp = [this](int key, Qt::KeyboardModifiers m) { PBKeyUp(key, m); };
    // Tracking gives move events without a pressed button, so tools can update their cursor while
    // hovering.
    PB->setMouseTracking(true);
    // Keeps the panel below the scroll bars in the stacking order.
    PB->lower();
    // Caches are reserved up front; Project never grows them past CacheSize points.
    m_editedCache.reserve(CacheSize);
    m_tempCache.reserve(CacheSize);
    m_gridCache.reserve(64);
}

TSubDrawForm::~TSubDrawForm() {
    // A canvas that goes while a move drags leaves no closed hand over the screen.
    if (m_screenHandClosed)
        ui::SetScreenCursor(ui::crDefault);
}

void TSubDrawForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutControls();
}

void TSubDrawForm::LayoutControls() {
    const int pbLeft = 1, pbTop = 0;
    // The panel fills the widget less the scroll bar thickness and a 3-pixel gap on the right and
    // bottom, never going negative on a tiny widget.
    const int pbHeight = std::max(height() - pbTop - ScrollBarThickness - 3, 0);
    const int pbWidth = std::max(width() - pbLeft - ScrollBarThickness - 3, 0);
    PB->setGeometry(pbLeft, pbTop, pbWidth, pbHeight);
    // The bars sit just right of and below the panel, each 2 px shorter than its side.
    sbMoveY->setGeometry(pbLeft + pbWidth + 1, pbTop + 1, ScrollBarThickness, std::max(pbHeight - 2, 0));
    sbMoveX->setGeometry(pbLeft + 1, pbTop + pbHeight, std::max(pbWidth - 2, 0), ScrollBarThickness);
    m_view.SetSurfaceSize(pbWidth, pbHeight);
    ClampView();
}

void TSubDrawForm::Project(core::TPointList& list, std::vector<core::TPoint>& cache) const {
    // Only the first CacheSize points are projected, and so only they are drawn.
    const int n = std::min(list.Count(), CacheSize);
    cache.resize(static_cast<size_t>(n));
    const core::TConv& conv = m_view.Conv;
    for (int i = 0; i < n; ++i) {
        core::T3Point& p = *list.GetPoint(i);
        const core::Vector v = core::TransformXYZ(conv.WorldToView, p.X, p.Y, p.Z);
        // The screen position is written into the point itself as well as into the cache.
        p.ScreenX = core::SaturatingRound<int32_t>(static_cast<double>(conv.OriginX) + core::RoundHalfEven(v.X));
        p.ScreenY = core::SaturatingRound<int32_t>(static_cast<double>(conv.OriginY) + core::RoundHalfEven(v.Y));
        cache[static_cast<size_t>(i)] = core::TPoint{p.ScreenX, p.ScreenY};
    }
}

void TSubDrawForm::ClampView() {
    // Clamp returns the scroll limit; the bars get the symmetric range -limit..limit and the
    // view's current offsets.
    const int limit = m_view.Clamp();
    // Raised while the bars are set, so their valueChanged does not call ScrollMoved and loop back
    // here.
    m_updatingBars = true;
    sbMoveX->setRange(-limit, limit);
    sbMoveY->setRange(-limit, limit);
    sbMoveX->setValue(static_cast<int>(m_view.MoveX));
    sbMoveY->setValue(static_cast<int>(m_view.MoveY));
    m_updatingBars = false;
    // Every view change reprojects all three lists, so the caches match the current view when
    // RenderFrame reads them.
    Project(*m_state.Edited, m_editedCache);
    Project(*m_state.Temporary, m_tempCache);
    Project(m_grid, m_gridCache);
    // The status text counts all edited and temporary points, not only the projected ones.
    m_pointCount = QStringLiteral("%1 points").arg(m_state.Edited->Count() + m_state.Temporary->Count());
    if (OnStatus)
        OnStatus();
}

void TSubDrawForm::FitView() {
    m_view.FitView(m_state.ZoomFactor);
    ClampView();
    RepaintCanvas();
}

// Unlike FitView, also reports the new rotation to OnViewReport.
void TSubDrawForm::HomeView() {
    m_view.Home();
    ClampView();
    RepaintCanvas();
    ReportView();
}

void TSubDrawForm::StepZoom(int direction) {
    const float zoom = TDrawView::StepZoom(m_state.ZoomFactor, direction);
    // At the end of the zoom steps the factor stays and nothing is refitted.
    if (zoom == m_state.ZoomFactor)
        return;
    m_state.ZoomFactor = zoom;
    FitView();
}

// A bar move sets the view offset on its axis; ClampView then corrects it and reprojects.
void TSubDrawForm::ScrollMoved(QScrollBar* bar, int value) {
    if (bar == sbMoveX)
        m_view.MoveX = static_cast<float>(value);
    else
        m_view.MoveY = static_cast<float>(value);
    ClampView();
    RepaintCanvas();
    ReportView();
}

void TSubDrawForm::ReportView() {
    if (OnViewReport)
        OnViewReport(m_view.RotationX, m_view.RotationY, m_view.RotationZ);
}

void TSubDrawForm::RepaintCanvas() {
    if (PB)
        PB->update();
}

void TSubDrawForm::BuildGrid() {
    // Projects the rebuilt plane at once, so the grid cache matches it for the next paint.
    editors::BuildGrid(m_grid);
    Project(m_grid, m_gridCache);
}

bool TSubDrawForm::LoadBackgroundImage(const std::string& fileName) {
    QImage picture;
    // An empty name leaves the picture null, so the call fails and the old background stays.
    if (!fileName.empty())
        picture.load(QString::fromStdString(fileName));
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return false;
    m_background = picture.convertToFormat(QImage::Format_RGB32);
    // Frame units per picture pixel along the larger side; a 1000 x 500 picture, for example,
    // gives FrameSpan / 1000.
    m_backgroundScale =
        core::SaturatingRound<int>(TDrawView::FrameSpan / std::max(m_background.width(), m_background.height()));
    RepaintCanvas();
    return true;
}

void TSubDrawForm::ClearBackground() {
    m_background = QImage();
    RepaintCanvas();
}

void TSubDrawForm::SetTemporaryFrame(const core::TBoxEx& frame) {
    core::TPointList& temp = *m_state.Temporary;
    temp.Clear();
    core::TPointRec p;
    // Frame dots are numbered from 1; each dot gets the vector flag before it joins the temporary
    // list.
    for (int i = 1; i <= frame.Count(); ++i) {
        frame.GetDot(i, p);
        p.SetFlagsWord(p.FlagsWord() | PointFlagVector);
        temp.AddPointRecord(p);
    }
    // ClampView reprojects the new temporary points before the repaint.
    ClampView();
    RepaintCanvas();
}

void TSubDrawForm::PaintSurface(ui::TCanvas& canvas) {
    // Renders into m_buffer, kept between paints; the overlay is painted on top through the
    // canvas.
    RenderFrame(m_buffer);
    canvas.Painter().drawImage(0, 0, m_buffer);
    m_overlay.Paint(canvas);
}

void TSubDrawForm::RenderFrame(QImage& image) const {
    // The surface is at least 1 x 1, and the image is reallocated only when size or format
    // changes.
    const int w = std::max(m_view.SurfaceWidth(), 1), h = std::max(m_view.SurfaceHeight(), 1);
    if (image.size() != QSize(w, h) || image.format() != QImage::Format_RGB32)
        image = QImage(w, h, QImage::Format_RGB32);
    TRaster raster(image);
    raster.Fill(0);
    // The tools' areas lie under the picture: a loaded picture covers them where it reaches.
    PaintToolBackground(image);

    if (Options.ShowBackground && !m_background.isNull()) {
        // The picture's on-screen size follows the zoom through f, its frame-unit scale over the
        // view's scale; it is centred on the surface and shifted against the scroll offsets.
        const double f = m_backgroundScale / m_view.Scale;
        const int bw = core::SaturatingRound<int>(m_background.width() * f - 1);
        const int bh = core::SaturatingRound<int>(m_background.height() * f - 1);
        if (bw > 0 && bh > 0) {
            QPainter painter(&image);
            const int left = (w - bw) / 2 - static_cast<int>(m_view.MoveX);
            const int top = (h - bh) / 2 - static_cast<int>(m_view.MoveY);
            painter.drawImage(QRect(left, top, bw, bh), m_background);
        }
    }

    // Squares and circles are drawn only when their centre lies inside this rectangle.
    const auto inClip = [w, h](int x, int y) { return x >= -2 && y >= -2 && x < w + 2 && y < h + 2; };

    const core::TBoxList* animation = m_state.Animation;
    // The previous frame is drawn in silver straight from the animation, without the caches; its
    // first dot and any dot of colour 0 or 1 only move the pen.
    if (Options.PaintPreviousFrame && animation && m_state.CurrentFrame > 0 && m_state.CurrentFrame < animation->Count()) {
        const core::TBoxEx& previous = *animation->GetFrame(m_state.CurrentFrame - 1);
        core::TPointRec p;
        for (int i = 1; i <= previous.Count(); ++i) {
            previous.GetDot(i, p);
            const core::TPoint s = m_view.FrameToScreen(p.X, p.Y, p.Z);
            if (i == 1 || p.Color <= 1)
                raster.MoveTo(s.X, s.Y);
            else
                raster.LineTo(s.X, s.Y, ColourSilver);
        }
    }

    if (Options.ShowCoordinatePlane) {
        // The grid uses the same rule: colours below 2 move, others draw in their own colour.
        for (size_t i = 0; i < m_gridCache.size(); ++i) {
            const int32_t c = m_grid.GetPoint(static_cast<int>(i))->Colour;
            if (c < 2)
                raster.MoveTo(m_gridCache[i].X, m_gridCache[i].Y);
            else
                raster.LineTo(m_gridCache[i].X, m_gridCache[i].Y, static_cast<uint32_t>(c));
        }
    }

    const core::TPointList& edited = *m_state.Edited;
    const core::TPointList& temp = *m_state.Temporary;
    const int editedCount = static_cast<int>(m_editedCache.size());
    const int tempCount = static_cast<int>(m_tempCache.size());

    const int current = edited.CurrentIndex;
    // The current point's white circle is drawn early, so later layers draw over it.
    if (current >= 0 && current < editedCount) {
        const core::TPoint s = m_editedCache[static_cast<size_t>(current)];
        if (inClip(s.X, s.Y))
            raster.Circle(s.X, s.Y, 4, ColourWhite);
    }

    // Temporary points are joined in list order, with the first point and colours below 2 only
    // moving the pen.
    for (int i = 0; i < tempCount; ++i) {
        const core::TPoint s = m_tempCache[static_cast<size_t>(i)];
        const int32_t c = temp.GetPoint(i)->Colour;
        if (i == 0 || c < 2)
            raster.MoveTo(s.X, s.Y);
        else
            raster.LineTo(s.X, s.Y, static_cast<uint32_t>(c));
    }

    for (int i = 0; i < editedCount; ++i) {
        const core::TPoint s = m_editedCache[static_cast<size_t>(i)];
        // Selected points get a red 5 x 5 square with a white outline; the 2-pixel margin of
        // inClip covers its half width.
        if (edited.GetPoint(i)->Selected && inClip(s.X, s.Y)) {
            raster.FillRect(s.X - 2, s.Y - 2, s.X + 3, s.Y + 3, ColourRed);
            raster.FrameRect(s.X - 2, s.Y - 2, s.X + 3, s.Y + 3, ColourWhite);
        }
    }

    if (Options.ShowPoints) {
        for (int i = 0; i < editedCount; ++i) {
            const core::T3Point& p = *edited.GetPoint(i);
            const core::TPoint s = m_editedCache[static_cast<size_t>(i)];
            if (p.Selected || !inClip(s.X, s.Y))
                continue;
            // Vector points get a 5 x 5 outline, others 3 x 3; selected points already have their
            // square and are skipped.
            const int half = (p.Flags & PointFlagVector) ? 2 : 1;
            // Colour 0 or 1 is shown grey so blanked points stay visible.
            const uint32_t c = (p.Colour == 0 || p.Colour == 1) ? ColourGrey : static_cast<uint32_t>(p.Colour);
            raster.FrameRect(s.X - half, s.Y - half, s.X + half + 1, s.Y + half + 1, c);
        }
        for (int i = 0; i < tempCount; ++i) {
            const core::T3Point& p = *temp.GetPoint(i);
            const core::TPoint s = m_tempCache[static_cast<size_t>(i)];
            if (!p.Selected && inClip(s.X, s.Y))
                raster.FrameRect(s.X - 1, s.Y - 1, s.X + 2, s.Y + 2, static_cast<uint32_t>(p.Colour));
        }
    }

    // The path starts at the first point; ShowBlanking draws blanked segments in grey instead of
    // leaving gaps.
    if (editedCount > 0) {
        raster.MoveTo(m_editedCache[0].X, m_editedCache[0].Y);
        if (Options.ShowBlanking) {
            for (int i = 0; i < editedCount; ++i) {
                const core::TPoint s = m_editedCache[static_cast<size_t>(i)];
                const int32_t c = edited.GetPoint(i)->Colour;
                raster.LineTo(s.X, s.Y, IsLit(c) ? static_cast<uint32_t>(c) : ColourGrey);
            }
        } else {
            core::TPoint last = m_editedCache[0];
            for (int i = 1; i < editedCount; ++i) {
                const core::TPoint s = m_editedCache[static_cast<size_t>(i)];
                const int32_t c = edited.GetPoint(i)->Colour;
                // A blanked point breaks the path; a lit point on the same pixel as the previous
                // one is plotted alone, since a zero-length LineTo draws nothing.
                if (!IsLit(c))
                    raster.MoveTo(s.X, s.Y);
                else if (s.X == last.X && s.Y == last.Y)
                    raster.Plot(s.X, s.Y, Pixel(static_cast<uint32_t>(c)));
                else
                    raster.LineTo(s.X, s.Y, static_cast<uint32_t>(c));
                last = s;
            }
        }
    }
    // Tool handles are drawn last, over all points.
    PaintToolHandles(image);
}

namespace {

// The four corners of the rotate and warp tools on the screen, in drawing order (1, 2, 4, 3).
QPolygon CornerPolygon(const TDrawView& view, const std::array<core::Vector, 4>& corners) {
    QPolygon polygon;
    for (int k : {0, 1, 3, 2}) {
        const core::Vector& v = corners[static_cast<size_t>(k)];
        const core::TPoint s = view.FrameToScreen(v.X, v.Y, v.Z);
        polygon << QPoint(s.X, s.Y);
    }
    return polygon;
}

QRect ScaleRectOnScreen(const TDrawView& view, const TIntRect& r) {
    const core::TPoint a = view.FrameToScreen(static_cast<float>(r.Left), static_cast<float>(r.Top), 0);
    const core::TPoint b = view.FrameToScreen(static_cast<float>(r.Right), static_cast<float>(r.Bottom), 0);
    // Normalised so the rectangle stays valid when the view flips an axis.
    return QRect(QPoint(std::min(a.X, b.X), std::min(a.Y, b.Y)), QPoint(std::max(a.X, b.X), std::max(a.Y, b.Y)));
}

void HandleSquare(QPainter& painter, QPoint c, const QColor& colour) {
    painter.fillRect(QRect(c.x() - 2, c.y() - 2, 5, 5), colour);
}

} // namespace

void TSubDrawForm::PaintToolBackground(QImage& image) const {
    if (!m_tools)
        return;
    const int32_t mode = m_state.ToolMode;
    // The zone is drawn only while its drag is active.
    if (mode == Tool::ZoneRecolour) {
        if (m_tools->ZoneDragActive())
            PaintZone(image);
        return;
    }
    if (mode != Tool::Scale && mode != Tool::Rotate && mode != Tool::Geo)
        return;
    QPainter painter(&image);
    if (mode == Tool::Scale) {
        // Scale fills its rectangle; rotate and geo fill their corner polygon, blue-grey for
        // rotate and red-grey for geo.
        painter.fillRect(ScaleRectOnScreen(m_view, m_tools->ScaleRect()), QColor(32, 32, 48));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(mode == Tool::Rotate ? QColor(32, 32, 48) : QColor(48, 32, 32));
    painter.drawPolygon(CornerPolygon(m_view, m_tools->Corners()));
}

void TSubDrawForm::PaintZone(QImage& image) const {
    const core::TPoint a = m_tools->PressPoint(), b = m_tools->DragEnd();
    QPainter painter(&image);
    ui::TCanvas canvas(painter);
    // Dotted outline in the current colour over a fill scaled by ZoneFillFactor.
    canvas.Pen = ui::TPen{static_cast<ui::TColor>(m_state.CurrentColour), 1, ui::TPenStyle::Dot, ui::TPenMode::Copy};
    canvas.Brush = ui::TBrush{static_cast<ui::TColor>(core::ScaleColor(m_state.CurrentColour, ZoneFillFactor)),
                              ui::TBrushStyle::Solid};
    canvas.Rectangle(ui::Rect(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)));
}

void TSubDrawForm::PaintToolHandles(QImage& image) const {
    if (!m_tools)
        return;
    const int32_t mode = m_state.ToolMode;
    if (mode != Tool::Scale && mode != Tool::Rotate && mode != Tool::Geo)
        return;
    QPainter painter(&image);
    painter.setBrush(Qt::NoBrush);
    // Scale handles are eight squares on the corners and edge midpoints of the dotted red
    // rectangle.
    if (mode == Tool::Scale) {
        const QColor red(255, 0, 0);
        const QRect r = ScaleRectOnScreen(m_view, m_tools->ScaleRect());
        painter.setPen(QPen(red, 1, Qt::DotLine));
        painter.drawRect(r);
        const int mx = (r.left() + r.right()) / 2, my = (r.top() + r.bottom()) / 2;
        for (const QPoint& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), QPoint(mx, r.top()),
                                QPoint(r.left(), my), QPoint(r.right(), my), QPoint(mx, r.bottom())})
            HandleSquare(painter, c, red);
        return;
    }
    // Rotate adds a marker at the rotation centre, then, like geo, gets the dotted green corner
    // polygon with a square on each corner.
    if (mode == Tool::Rotate) {
        const auto& c = m_state.RotationCentre;
        const core::TPoint s = m_view.FrameToScreen(c[0], c[1], c[2]);
        painter.setPen(QColor(255, 255, 255));
        painter.drawEllipse(QPoint(s.X, s.Y), 2, 2);
        painter.drawEllipse(QPoint(s.X, s.Y), 6, 6);
        painter.drawLine(s.X - 10, s.Y, s.X + 10, s.Y);
        painter.drawLine(s.X, s.Y - 10, s.X, s.Y + 10);
    }
    const QColor green(0, 255, 0);
    const QPolygon corners = CornerPolygon(m_view, m_tools->Corners());
    painter.setPen(QPen(green, 1, Qt::DotLine));
    painter.drawPolygon(corners);
    for (const QPoint& c : corners)
        HandleSquare(painter, c, green);
}

// ---- mouse and keys

void TSubDrawForm::AttachTools(TEditTools* tools) {
    m_tools = tools;
}

unsigned TSubDrawForm::ShiftState(Qt::KeyboardModifiers shift) {
    unsigned s = 0;
    if (shift & Qt::ShiftModifier)
        s |= ssShift;
    if (shift & Qt::ControlModifier)
        s |= ssCtrl;
    if (shift & Qt::AltModifier)
        s |= ssAlt;
    return s;
}

int TSubDrawForm::VirtualKey(int qtKey) {
    // Letters and digits map to their ASCII codes; any other key not listed gives 0, which
    // PBKeyDown treats as unhandled.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 'A' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return '0' + (qtKey - Qt::Key_0);
    switch (qtKey) {
    case Qt::Key_Backspace: return VK::Back;
    case Qt::Key_Shift: return VK::Shift;
    case Qt::Key_Control: return VK::Control;
    case Qt::Key_Space: return VK::Space;
    case Qt::Key_PageUp: return VK::Prior;
    case Qt::Key_PageDown: return VK::Next;
    case Qt::Key_End: return VK::End;
    case Qt::Key_Home: return VK::Home;
    case Qt::Key_Left: return VK::Left;
    case Qt::Key_Up: return VK::Up;
    case Qt::Key_Right: return VK::Right;
    case Qt::Key_Down: return VK::Down;
    case Qt::Key_Insert: return VK::Insert;
    case Qt::Key_Delete: return VK::Delete;
    default: return 0;
    }
}

void TSubDrawForm::PBMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (!m_tools)
        return;
    // m_buttons remembers the pressed buttons, so moves can report them when the event's own
    // button is NoButton.
    m_buttons |= button;
    m_lastCursor = QPoint(x, y);
    // A left click takes keyboard focus so the navigation and edit keys reach the canvas.
    if (button == Qt::LeftButton)
        PB->setFocus();
    // Every button other than left and right is passed on as Middle.
    const MouseButton b = button == Qt::LeftButton    ? MouseButton::Left
                          : button == Qt::RightButton ? MouseButton::Right
                                                      : MouseButton::Middle;
    m_tools->MouseDown(b, ShiftState(shift), x, y);
    AfterToolInput();
}

void TSubDrawForm::PBMouseMove(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (!m_tools)
        return;
    m_lastCursor = QPoint(x, y);
    const Qt::MouseButtons held = m_buttons | button;
    // Bit 1 is left, bit 2 right; a held middle button is not reported.
    const unsigned buttons = ((held & Qt::LeftButton) ? 1u : 0u) | ((held & Qt::RightButton) ? 2u : 0u);
    m_tools->MouseMove(buttons, ShiftState(shift), x, y);
    AfterToolInput();
}

void TSubDrawForm::PBMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (!m_tools)
        return;
    m_buttons &= ~Qt::MouseButtons(button);
    const MouseButton b = button == Qt::LeftButton    ? MouseButton::Left
                          : button == Qt::RightButton ? MouseButton::Right
                                                      : MouseButton::Middle;
    m_tools->MouseUp(b, ShiftState(shift), x, y);
    AfterToolInput();
}

bool TSubDrawForm::PBKeyDown(int key, Qt::KeyboardModifiers shift) {
    if (!m_tools)
        return false;
    const int vk = VirtualKey(key);
    // Shift or Control alone reaches the tools as a move at the last pointer position and counts
    // as handled.
    if (vk == VK::Shift || vk == VK::Control) {
        // The pointer has not moved, but the tool's cursor depends on the shift state: show it a move.
        PBMouseMove(Qt::NoButton, shift, m_lastCursor.x(), m_lastCursor.y());
        return true;
    }
    // Returns false for keys without a code or that the tool declines, telling the caller the key
    // was not used.
    if (vk == 0 || !m_tools->KeyDown(vk, ShiftState(shift)))
        return false;
    AfterToolInput();
    return true;
}

void TSubDrawForm::PBKeyUp(int key, Qt::KeyboardModifiers shift) {
    const int vk = VirtualKey(key);
    if (m_tools && (vk == VK::Shift || vk == VK::Control))
        PBMouseMove(Qt::NoButton, shift, m_lastCursor.x(), m_lastCursor.y());
}

void TSubDrawForm::AfterToolInput() {
    UpdateToolOverlay();
    ShowToolCursor();
    // The flag is consumed here, cleared before reprojecting and repainting, so each request
    // repaints once.
    if (m_state.RepaintRequest) {
        m_state.RepaintRequest = false;
        ClampView();
        RepaintCanvas();
    }
    // OnToolInput runs last, after the canvas is up to date.
    if (OnToolInput)
        OnToolInput();
}

void TSubDrawForm::ShowToolCursor() {
    if (!m_tools)
        return;
    ui::SetControlCursor(PB, CanvasCursor(m_tools->Cursor(), m_state.ToolMode));
    // The screen-wide cursor is set only when the closed-hand state changes; the destructor relies
    // on m_screenHandClosed to undo it.
    const bool handClosed = m_tools->ScreenCursor() == ToolCursor::HandClosed;
    if (handClosed != m_screenHandClosed) {
        m_screenHandClosed = handClosed;
        ui::SetScreenCursor(handClosed ? int32_t{ui::CR_HANDC} : int32_t{ui::crDefault});
    }
}

void TSubDrawForm::UpdateToolOverlay() {
    // Remembered before clearing: a repaint is needed when items go away as well as when new ones
    // appear, and none when both are empty.
    const bool hadItems = !m_overlay.Empty();
    m_overlay.Clear();
    const ui::TPen rubber{TEditTools::RubberColour, 1, ui::TPenStyle::Dot, ui::TPenMode::Xor};
    if (m_tools->RubberBandActive()) {
        const core::TPoint a = m_tools->PressPoint(), b = m_tools->DragEnd();
        m_overlay.AddRect(ui::Rect(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)),
                          rubber);
    }
    // The lasso polyline joins the vertices collected so far, drawn with a solid XOR pen.
    if (m_tools->LassoActive() && !m_tools->LassoVertices().empty()) {
        std::vector<QPoint> line;
        line.reserve(m_tools->LassoVertices().size());
        for (const core::TPoint& p : m_tools->LassoVertices())
            line.emplace_back(p.X, p.Y);
        m_overlay.AddPolyline(std::move(line), ui::TPen{TEditTools::RubberColour, 1, ui::TPenStyle::Solid, ui::TPenMode::Xor});
    }
    if (hadItems || !m_overlay.Empty())
        RepaintCanvas();
}

} // namespace editors
