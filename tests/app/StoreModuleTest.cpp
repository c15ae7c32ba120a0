/*
 * Checks the application's store of program cursors and glyph strips. LoadCursors must fill every
 * slot from FirstProgramCursor to LastProgramCursor, and the dragging hands must map to Qt's
 * standard hand shapes. A TStoreModule is then built, and its strips are checked for glyph size,
 * for holding at least as many glyphs as the named counts, and for drawing something at each named
 * index. The side panel's arrow heads are also checked to hold a single colour besides the strip's
 * transparent one.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <set>

#include "app/StoreModuleRT.h"
#include "platform/ui/CursorRT.h"

namespace {

// True when the glyph shows anything but the strip's transparent colour.
bool GlyphDrawn(const widgets::TGlyphStorage& storage, int index) {
    // Paints the glyph onto a white image and counts it drawn when any pixel is not white, so a
    // glyph drawn only in white would count as empty.
    QImage target(storage.GlyphWidth(), storage.GlyphHeight(), QImage::Format_RGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        ui::TCanvas canvas(painter);
        storage.Draw(index, &canvas, true, QPoint(0, 0));
    }
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            if (target.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}

TEST(StoreModule, CursorsFillTheirSlotsWithTheHandsForDragging) {
    app::LoadCursors();
    // Checks every slot between the first and last program cursors, both ends included.
    for (int32_t slot = app::FirstProgramCursor; slot <= app::LastProgramCursor; ++slot)
        EXPECT_TRUE(ui::HasCursorSlot(slot)) << slot;
    EXPECT_EQ(ui::CursorForSlot(app::CR_HANDC).shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(ui::CursorForSlot(app::CR_HANDO).shape(), Qt::OpenHandCursor);
    // The zoom cursor has no standard shape, so it must come from a bitmap.
    EXPECT_EQ(ui::CursorForSlot(app::CR_ZM).shape(), Qt::BitmapCursor);
}

TEST(StoreModule, GlyphStoresHoldEveryNamedGlyph) {
    app::TStoreModule store;
    EXPECT_EQ(store.GS->GlyphWidth(), 16);
    EXPECT_GE(store.GS->GlyphCount(), int(app::gs::Count));
    for (int glyph : {app::gs::PlayingCue, app::gs::AutoStart, app::gs::NeedsUpload, app::gs::Compressed, app::gs::Play,
                      app::gs::Help})
        EXPECT_TRUE(GlyphDrawn(*store.GS, glyph)) << glyph;
    // The side panel's arrow heads are two colours only: the arrow and the transparent colour, so that no
    // edge shows the transparent colour mixed in.
    for (int glyph : {app::gs::PointLeft, app::gs::PointRight}) {
        EXPECT_TRUE(GlyphDrawn(*store.GS, glyph)) << glyph;
        const QImage& strip = store.GS->Bitmap();
        // The strip is a grid of 16-pixel cells read row by row; with a width of 160 there are 10
        // columns, and glyph 23 starts at x 48, y 32.
        const int columns = strip.width() / 16;
        // The bottom-left pixel of glyph 0 is taken as the strip's transparent colour.
        const QRgb transparent = strip.pixel(0, 15);
        std::set<QRgb> colours;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                colours.insert(strip.pixel((glyph % columns) * 16 + x, (glyph / columns) * 16 + y));
        colours.erase(transparent);
        // With the transparent colour removed, exactly one colour must be left, so no edge pixel
        // mixes the two.
        EXPECT_EQ(colours.size(), 1u) << glyph;
    }
    EXPECT_EQ(store.CC->GlyphWidth(), 32);
    EXPECT_GE(store.CC->GlyphCount(), int(app::cc::Count));
    for (int glyph = 0; glyph < app::cc::Count; ++glyph)
        EXPECT_TRUE(GlyphDrawn(*store.CC, glyph)) << glyph;
    EXPECT_GE(store.gdZudora->GlyphCount(), int(app::gdz::Count));
    EXPECT_EQ(store.GIM.size(), size_t(app::gim::Count));
    EXPECT_EQ(store.GIM2.size(), size_t(app::gim2::Count));
    EXPECT_FALSE(app::MainIcon().isNull());
}

} // namespace
