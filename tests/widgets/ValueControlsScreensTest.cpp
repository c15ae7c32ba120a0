/*
 * Shows the shared panel, saves its screenshot and checks that the file exists, then confirms the
 * wheel kept 100 x 100 and the pad kept a delta of 16.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "tests/support/Screenshots.h"
#include "tests/widgets/ValueControlsPanel.h"

namespace {

TEST(Screens, ValueControls) {
    support::ValueControlsPanel p;
    p.panel.show();
    const QString path = support::SaveScreenshot(p.panel, QStringLiteral("ValueControls"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(p.wheel->size(), QSize(100, 100));
    EXPECT_EQ(p.pad->Delta(), 16);
}

} // namespace
