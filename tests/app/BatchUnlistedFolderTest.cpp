// Debug > Batch from the main window on a tree with a folder that cannot be listed (mode 000): the search
// steps over it and finds the files of the folders after it, the results name the folder as they name a file
// that failed, and one message after the run says that files were left out.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/BatchFormRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/SaveFaults.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// A folder without any permission bits while it lives.
class LockedFolder {
public:
    explicit LockedFolder(std::string path) : m_path(std::move(path)) { ::chmod(m_path.c_str(), 0); }
    ~LockedFolder() { ::chmod(m_path.c_str(), 0755); }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

private:
    std::string m_path;
};

class BatchUnlistedFolder : public apptest::MainWindow {
protected:
    static void File(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "KRS";
    }
    static Lines Items(const QListWidget& list) {
        Lines lines;
        for (int i = 0; i < list.count(); ++i)
            lines.push_back(list.item(i)->text().toStdString());
        return lines;
    }
};

TEST_F(BatchUnlistedFolder, TheSearchStepsOverItTheResultsNameItAndOneMessageTellsIt) {
    const std::string root = home + "/tree";
    File(root + "/top.krs");
    File(root + "/locked/hidden.krs");
    // Whichever the listing meets first, the locked folder or this one, the file below comes after the lock.
    File(root + "/later/deep/three.krs");
    const LockedFolder lock(root + "/locked");
    // The search runs on this thread: it meets the mode as a user other than root would.
    support::PermissionBitsApply bits;
    if (!bits.Applies())
        GTEST_SKIP() << "root's rights over permission bits cannot be put out of use here";

    app::TMainForm& f = Start();
    support::Messages().Clear();
    Lines found;
    Lines results;
    QString caption;
    size_t messagesAtClose = 0;
    dialogs->ExpectForm([&](QDialog& form) {
        auto& batch = dynamic_cast<app::TBatchForm&>(form);
        dialogs->QueueFiles({QString::fromStdString(root)});
        QTest::mouseClick(batch.Button1, Qt::LeftButton);
        found = Items(*batch.lbFiles);
        results = Items(*batch.lbRes);
        caption = batch.windowTitle();
        messagesAtClose = support::Messages().Count();
        QTest::mouseClick(batch.bbClose, Qt::LeftButton);
    });
    ClickMenuItem(f.mnDebugMenu, f.mnBatch);
    EXPECT_EQ(dialogs->FormsShown(), std::vector<QString>{QStringLiteral("BatchForm")});

    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Lines{root + "/later/deep/three.krs", root + "/top.krs"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results.back(), "ERROR: " + root + "/locked/ could not be searched (" + std::strerror(EACCES) + ")")
        << "the folder follows the files";
    EXPECT_EQ(caption, QStringLiteral("Batch complete"));
    ASSERT_EQ(messagesAtClose, 1u);
    const support::RecordingMessages::Message message = support::Messages().Last();
    EXPECT_EQ(message.CaptionUtf8(), "Batch");
    EXPECT_EQ(message.TextUtf8(), "1 folder could not be searched: the files in it and below it were not converted. "
                                  "The results list names it.");
}

} // namespace
