// Linked into the Qt test binaries that need a QApplication: one for the whole run, on the main thread,
// headless unless a platform was chosen, and in the Fusion style, so painted pixels are the same everywhere.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <memory>

#include "platform/ui/ScreenRT.h"

namespace {

class QtTestApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        // The program's own default font, so that windows are laid out and pictured as the program shows them.
        ui::UseRunTimeDefaultFont();
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[8] = "zqtest";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_qtApplication =
    ::testing::AddGlobalTestEnvironment(new QtTestApplication);

} // namespace
