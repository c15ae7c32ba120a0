// The main window's help menu opens the program's help file in its three views: the start page, the contents
// and the index.

#include <QAction>
#include <QMenu>
#include <QUrl>

#include <fstream>

#include "platform/ui/HelpRT.h"
#include "tests/app/MainFormFixture.h"

namespace {

class HelpMenu : public apptest::MainWindow {
protected:
    ~HelpMenu() override { ui::SetUrlOpener(nullptr); }
};

TEST_F(HelpMenu, EachItemOpensItsViewOfTheProgramsHelpFile) {
    // The program's own help file: its path with ".html", here in the test's program folder.
    const std::string help = home + "/zudoraqv3.html";
    std::ofstream(help) << "<p>";
    std::vector<QUrl> opened;
    ui::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    app::TMainForm& f = Start();
    EXPECT_EQ(ui::HelpFile(), help);

    const struct {
        const char* item;
        QString fragment;
    } rows[] = {{"mnHelpTopics", QString()}, {"mnHelpContents", "contents"}, {"mnHelpIndex", "index"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        QAction* item = f.findChild<QAction*>(QString::fromLatin1(row.item));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(f.mnHelp->actions().contains(item));
        opened.clear();
        item->trigger();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].toLocalFile().toStdString(), help);
        EXPECT_EQ(opened[0].fragment(), row.fragment);
    }
    EXPECT_EQ(support::Messages().Count(), 0u);

    // A desktop without a browser opens nothing: the user is told, with the page's file.
    ui::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return false;
    });
    f.findChild<QAction*>(QStringLiteral("mnHelpContents"))->trigger();
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Help");
    EXPECT_TRUE(support::Messages().Saw("could not be opened"));
    EXPECT_TRUE(support::Messages().Saw("\"" + help + "\""));
}

} // namespace
