// Repaint of the controls: a toolbar of 20 tool buttons and a stack of seven collapsible boxes, each painted
// whole (every control's paint handler runs) into an image of the window's size.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>

#include <cstdlib>
#include <memory>
#include <vector>

#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"

namespace {

// Builds 20 cells of 16 x 16 pixels on a magenta ground, each holding a 10 x 10 square inset by 3
// pixels. The hue goes up 18 degrees per cell, so the squares run from 0 to 342.
QImage GlyphStrip() {
    QImage strip(16 * 20, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    for (int i = 0; i < 20; ++i)
        p.fillRect(i * 16 + 3, 3, 10, 10, QColor::fromHsv(i * 18, 200, 200));
    return strip;
}

void BM_ToolbarOfTwentyButtonsRepaint(benchmark::State& state) {
    widgets::TGlyphStorage storage;
    storage.SetBitmap(GlyphStrip());
    widgets::TLightToolbar bar;
    // 526 x 31 fits the row of buttons below: each button is 25 pixels wide on a 26-pixel pitch
    // from x = 3, so the last one ends at 522; the height is 3 + 25 + 3.
    bar.resize(20 * 26 + 6, 31);
    for (int i = 0; i < 20; ++i) {
        auto* button = new widgets::TLightBtn(&bar);
        button->setGeometry(3 + i * 26, 3, 25, 25);
        button->SetGlyphStorage(&storage);
        button->SetIndNormal(i);
        // Every fifth button (i = 4, 9, 14, 19) becomes a check button that is pressed, so 4 of
        // the 20 paint their down state.
        if (i % 5 == 4) {
            button->SetKind(widgets::TLightBtnKind::tbsCheck);
            button->SetDown(true);
        }
    }
    bar.show();
    QImage target(bar.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        // render runs every child's paint handler into `target` on each iteration. DoNotOptimize
        // keeps the pixel writes from being treated as dead.
        bar.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ToolbarOfTwentyButtonsRepaint)->Unit(benchmark::kMicrosecond);

void BM_BoxStackRepaint(benchmark::State& state) {
    widgets::TMaxBox box;
    box.resize(261, 505);
    const char* captions[] = {"Sound Triggering", "Zoom",       "Position and Rotation", "Color",
                              "Playback",         "BT Effects", "BT Sequencer"};
    for (const char* caption : captions) {
        auto* sub = new widgets::TMaxSubBox(&box);
        sub->resize(250, 120);
        sub->SetCaption(QString::fromLatin1(caption));
    }
    // Loaded() is called once every sub-box has been added, and before the box is shown.
    box.Loaded();
    box.show();
    QImage target(box.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        box.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_BoxStackRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Fusion is set for every run, so the timings do not depend on the platform's default style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
