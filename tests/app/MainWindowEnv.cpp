// The application object of the main-window tests: the program's own, so that an exception that leaves an
// event handler reaches the program's handler as it does in the program; offscreen, in the Fusion style.

#include <gtest/gtest.h>

#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <memory>

#include "app/ProgramRT.h"
#include "platform/ui/ScreenRT.h"

namespace {

class MainWindowEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<app::TZudoraApplication>(m_argc, m_argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        // The program's own default font, so that windows are laid out and pictured as the program shows them.
        ui::UseRunTimeDefaultFont();
        // The tests close and open main windows one after another; the application stays.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[12] = "test_window";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<app::TZudoraApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

} // namespace
