// Simulated boards that keep their card and settings in files: a new card is formatted (or blank when
// asked), every erase and page write reaches the file at once, a second opening finds the card as it was
// left, a damaged file is reported and, when asked, kept beside while a new card takes its place, and a
// creation cut short leaves no card file. A card file that can be read but not written gives its card,
// whose changes stay in memory.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/board/BoardStore.h"
#include "platform/board/CardLayout.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

using namespace board;

namespace {

CardPage Filled(uint8_t value) {
    CardPage page;
    page.fill(value);
    return page;
}

class BoardStore : public ::testing::Test {
protected:
    BoardStore() {
        folder = support::TempDir() + "/store-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string folder;
};

} // namespace

TEST_F(BoardStore, NewCardIsFormattedAndEveryWriteIsThereAtTheNextOpening) {
    BoardSettings settings;
    settings.cardSizeMb = 16;
    std::string error;
    {
        auto file = CardFile::Open(Path("board-1.card"), settings, false, error);
        ASSERT_TRUE(file) << error;
        std::unique_ptr<FlashCard> card = file->TakeCard();
        EXPECT_EQ(DecodeSystemArea(*card, settings.firstGoodBlock).formatWord, FormatWord) << "formatted";
        ASSERT_TRUE(card->Program(40, 3, Filled(0x5A)));
        ASSERT_TRUE(card->Program(40, 3, Filled(0x0F))) << "NAND: the file keeps the AND";
        ASSERT_TRUE(card->Program(41, 0, Filled(0x11)));
        ASSERT_TRUE(card->Erase(41));
        EXPECT_TRUE(file->WriteError().empty());
        // The process may end here without any close: the pages are already in the file.
        std::filesystem::copy_file(Path("board-1.card"), Path("copy.card"));
    }
    for (const char* name : {"board-1.card", "copy.card"}) {
        SCOPED_TRACE(name);
        auto again = CardFile::Open(Path(name), settings, false, error);
        ASSERT_TRUE(again) << error;
        std::unique_ptr<FlashCard> card = again->TakeCard();
        EXPECT_EQ(card->ReadPage(40, 3), Filled(0x0A));
        EXPECT_EQ(card->ReadPage(40, 4), Filled(0xFF));
        EXPECT_EQ(card->ReadPage(41, 0), Filled(0xFF)) << "the erase reached the file";
        EXPECT_EQ(DecodeSystemArea(*card, settings.firstGoodBlock).formatWord, FormatWord);
        // A block erased and written again shows none of its earlier bytes.
        ASSERT_TRUE(card->Program(41, 5, Filled(0x22)));
    }
    auto third = CardFile::Open(Path("board-1.card"), settings, false, error);
    ASSERT_TRUE(third);
    std::unique_ptr<FlashCard> card = third->TakeCard();
    EXPECT_EQ(card->ReadPage(41, 5), Filled(0x22));
    EXPECT_EQ(card->ReadPage(41, 0), Filled(0xFF));
    EXPECT_LT(std::filesystem::file_size(Path("board-1.card")), 64u << 20) << "sizes the card, not more";
}

TEST_F(BoardStore, BlankCardWhenAsked) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    std::string error;
    auto file = CardFile::Open(Path("blank.card"), settings, true, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->TakeCard()->StoredBlockCount(), 0u);
}

TEST_F(BoardStore, DamagedFilesAreReportedThenKeptBesideAndANewCardTakesTheirPlace) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    std::string error;
    ASSERT_TRUE(CardFile::Open(Path("good.card"), settings, false, error));
    const std::string good = ReadAll(Path("good.card"));

    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        uint32_t sizeMb;
        const char* message;
    };
    const Case cases[] = {
        {"text", [](const std::string& p) { std::ofstream(p) << "hello"; }, 4, "not a card file"},
        {"cut to 100 bytes", [](const std::string& p) { std::filesystem::resize_file(p, 100); }, 4, "not a card file"},
        {"empty", [](const std::string& p) { std::filesystem::resize_file(p, 0); }, 4, "not a card file"},
        {"other layout",
         [](const std::string& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(8);
             f.put(char(9));
         },
         4, "layout this program does not know"},
        {"other size", [](const std::string&) {}, 8, "holds a 4 MB card"},
        {"cut short",
         // Into block 1, the formatted card's system block: the header page and the block marks precede it.
         [](const std::string& p) { std::filesystem::resize_file(p, 4096 + 4096 + CardBlockSize + 100); }, 4,
         "cut short"},
        {"bad mark",
         [](const std::string& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096 + 9);
             f.put(char(7));
         },
         4, "damaged mark"},
        {"block marks cut", [](const std::string& p) { std::filesystem::resize_file(p, 4096 + 10); }, 4,
         "not a card file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".card");
        std::filesystem::copy_file(Path("good.card"), path);
        c.damage(path);
        const std::string damaged = ReadAll(path);
        settings.cardSizeMb = c.sizeMb;

        bool isDamaged = false;
        EXPECT_FALSE(CardFile::Open(path, settings, false, error, &isDamaged));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(isDamaged);
        EXPECT_EQ(ReadAll(path), damaged) << "a plain opening leaves the file as it was";

        std::string notice;
        auto renewed = CardFile::OpenKeepingDamaged(path, settings, false, error, notice);
        ASSERT_TRUE(renewed) << error;
        EXPECT_NE(notice.find(c.message), std::string::npos) << notice;
        EXPECT_NE(notice.find(path + " "), std::string::npos) << "names the card file: " << notice;
        EXPECT_NE(notice.find(path + ".damaged,"), std::string::npos) << "names where it is kept: " << notice;
        EXPECT_EQ(ReadAll(path + ".damaged"), damaged) << "kept byte for byte";
        std::unique_ptr<FlashCard> card = renewed->TakeCard();
        EXPECT_EQ(card->SizeMb(), c.sizeMb);
        EXPECT_EQ(DecodeSystemArea(*card, settings.firstGoodBlock).formatWord, FormatWord) << "a formatted card";
        renewed.reset();
        EXPECT_TRUE(CardFile::Open(path, settings, false, error)) << error;
    }
    EXPECT_EQ(ReadAll(Path("good.card")), good);

    // A second damaged file never replaces the first one kept.
    settings.cardSizeMb = 4;
    const std::string path = Path("text.card");
    std::ofstream(path, std::ios::trunc) << "again";
    std::string notice;
    ASSERT_TRUE(CardFile::OpenKeepingDamaged(path, settings, true, error, notice)) << error;
    EXPECT_EQ(ReadAll(path + ".damaged"), "hello");
    EXPECT_EQ(ReadAll(path + ".damaged.2"), "again");
    EXPECT_NE(notice.find("new blank card file"), std::string::npos) << notice;

    // A good file and a missing one are no damage: nothing is set aside.
    ASSERT_TRUE(CardFile::OpenKeepingDamaged(Path("good.card"), settings, false, error, notice)) << error;
    EXPECT_TRUE(notice.empty()) << notice;
    ASSERT_TRUE(CardFile::OpenKeepingDamaged(Path("new.card"), settings, false, error, notice)) << error;
    EXPECT_TRUE(notice.empty()) << notice;
    EXPECT_FALSE(std::filesystem::exists(Path("good.card.damaged")));
}

TEST_F(BoardStore, ACardFileThatCannotBeMadeIsNoDamageAndLeavesNothing) {
    // A folder under a regular file cannot be made, whoever runs the test (root included).
    std::ofstream(Path("plain")) << "x";
    BoardSettings settings;
    settings.cardSizeMb = 4;
    std::string error, notice;
    bool damaged = true;
    EXPECT_FALSE(CardFile::Open(Path("plain/board-1.card"), settings, false, error, &damaged));
    EXPECT_FALSE(damaged);
    EXPECT_FALSE(CardFile::OpenKeepingDamaged(Path("plain/board-1.card"), settings, false, error, notice));
    EXPECT_NE(error.find(Path("plain/board-1.card") + " cannot be"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(": Not a directory.")) << "the system's reason ends its sentence: " << error;
    EXPECT_TRUE(notice.empty());
}

// A first start cut short while it makes the card file (here by the file-size limit, whose signal ends the
// process as a kill would) leaves no card file, so the next start makes a good one rather than finding a
// file it reads as "not a card file".
TEST_F(BoardStore, ACutCreationLeavesNoCardFileBehind) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    const std::string path = Path("board-1.card");
    for (const rlim_t limit : {rlim_t(1000), rlim_t(4096 + 100), rlim_t(64 * 1024)}) {
        SCOPED_TRACE(limit);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit small{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::string error;
            CardFile::Open(path, settings, false, error);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the creation was cut by the limit";
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // The same limit with the signal ignored: the creation fails and says so, and tidies up after itself.
        support::FileSizeLimit limit(64 * 1024);
        std::string error;
        EXPECT_FALSE(CardFile::Open(path, settings, false, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with(": File too large.")) << "the next sentence follows a full stop: " << error;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string error;
    auto file = CardFile::Open(path, settings, false, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(DecodeSystemArea(*file->TakeCard(), settings.firstGoodBlock).formatWord, FormatWord);
    // The card file stands alone: the failed start removed its temporary file, and the good one those the
    // killed starts left.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string(), "board-1.card");
}

// A card file that cannot take a write fails the card as a failing flash card fails: the change that met
// the failure and every later one are refused and taken back, the failure is told once with the file and
// why, and the file keeps what it held.
TEST_F(BoardStore, AWriteTheFileRefusesFailsTheCardAndTheFileKeepsWhatItHeld) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    const std::string path = Path("board-1.card");
    std::string error;
    {
        auto file = CardFile::Open(path, settings, false, error);
        ASSERT_TRUE(file) << error;
        std::vector<std::string> told;
        file->SetWriteFailureHandler([&told](const std::string& text) { told.push_back(text); });
        std::unique_ptr<FlashCard> card = file->TakeCard();
        ASSERT_TRUE(card->Program(3, 1, Filled(0x5A)));
        const size_t stored = card->StoredBlockCount();

        // Blocks 0 to 2 lie wholly below the limit, block 20 far above it.
        support::FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(card->Program(20, 1, Filled(0x11)));
        EXPECT_EQ(card->ReadPage(20, 1), Filled(0xFF)) << "taken back";
        EXPECT_EQ(card->StoredBlockCount(), stored);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], file->WriteError());
        EXPECT_NE(told[0].find("The card file " + path + " could not be written (block 20)"), std::string::npos)
            << told[0];
        EXPECT_TRUE(told[0].ends_with(": File too large.")) << told[0];

        // The file no longer says what the card holds: no change is taken, even one the file could hold.
        EXPECT_FALSE(card->Program(3, 1, Filled(0x0F)));
        EXPECT_FALSE(card->Program(2, 5, Filled(0x0F)));
        EXPECT_FALSE(card->Erase(3));
        EXPECT_EQ(card->ReadPage(3, 1), Filled(0x5A));
        EXPECT_EQ(card->ReadPage(2, 5), Filled(0xFF));
        EXPECT_EQ(told.size(), 1u) << "told once";
        EXPECT_TRUE(card->CheckBlock(3)) << "reads and checks go on";
    }
    auto again = CardFile::Open(path, settings, false, error);
    ASSERT_TRUE(again) << error;
    std::unique_ptr<FlashCard> card = again->TakeCard();
    EXPECT_EQ(card->ReadPage(3, 1), Filled(0x5A));
    EXPECT_EQ(card->ReadPage(20, 1), Filled(0xFF));
    EXPECT_EQ(DecodeSystemArea(*card, settings.firstGoodBlock).formatWord, FormatWord);
    EXPECT_TRUE(again->WriteError().empty()) << "a new start tries the file afresh";
}

// A card file that can be read but not written (here one without write permission, to a user other than
// root) gives the card it holds; the card takes changes in memory and the file stays as it is. A damaged one
// is not set aside, though its folder would let it be moved, and one that cannot be read either is refused as
// any file that cannot be opened.
TEST_F(BoardStore, ACardFileThatCanOnlyBeReadGivesItsCardAndStoresNoChange) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    std::string error;
    {
        // A blank card, which holds no date of its making: the child that runs the body makes these files
        // again, and they must come out as the bytes compared below.
        auto file = CardFile::Open(Path("board-1.card"), settings, true, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->TakeCard()->Program(40, 3, Filled(0x5A)));
    }
    std::filesystem::copy_file(Path("board-1.card"), Path("damaged.card"));
    std::filesystem::resize_file(Path("damaged.card"), 100);
    std::filesystem::copy_file(Path("board-1.card"), Path("unreadable.card"));
    const std::string good = ReadAll(Path("board-1.card"));
    const std::string damaged = ReadAll(Path("damaged.card"));
    ASSERT_EQ(::chmod(Path("board-1.card").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(Path("damaged.card").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(Path("unreadable.card").c_str(), 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

    const std::optional<std::string> seen = support::RunWithoutRoot(folder, [&settings] {
        std::ostringstream out;
        std::string error, notice;
        auto file = CardFile::OpenKeepingDamaged("board-1.card", settings, false, error, notice);
        out << "opened " << bool(file) << " " << error << "\n";
        if (file) {
            out << "read-only " << file->ReadOnly() << "\n" << notice << "\n";
            std::unique_ptr<FlashCard> card = file->TakeCard();
            out << "read " << (card->ReadPage(40, 3) == Filled(0x5A)) << "\n";
            out << "taken " << card->Program(41, 0, Filled(0x11)) << card->Erase(40) << "\n";
            out << "held " << (card->ReadPage(41, 0) == Filled(0x11)) << (card->ReadPage(40, 3) == Filled(0xFF))
                << "\n";
        }
        file = CardFile::OpenKeepingDamaged("damaged.card", settings, false, error, notice);
        out << "damaged " << bool(file) << " " << error << "\n";
        bool isDamaged = true;
        file = CardFile::Open("unreadable.card", settings, false, error, &isDamaged);
        out << "unreadable " << bool(file) << isDamaged << " " << error << "\n";
        return out.str();
    });
    ::chmod(folder.c_str(), 0755);
    ::chmod(Path("board-1.card").c_str(), 0644);
    ::chmod(Path("damaged.card").c_str(), 0644);
    ::chmod(Path("unreadable.card").c_str(), 0644);
    if (!seen)
        GTEST_SKIP() << "cannot run as a user other than root here, and root writes into read-only files";
    const std::string& text = *seen;
    EXPECT_NE(text.find("opened 1 \nread-only 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nThe card file board-1.card can be read but not written (Permission denied). "),
              std::string::npos)
        << "the notice names the file and why: " << text;
    EXPECT_NE(text.find("is not stored.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("read 1\ntaken 11\nheld 11\n"), std::string::npos) << "read, and changed in memory: " << text;
    EXPECT_NE(text.find("damaged 0 The file damaged.card is not a card file of the simulated board. It cannot be "
                        "written (Permission denied), so it is not set aside either.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("unreadable 00 The card file unreadable.card cannot be opened: Permission denied.\n"),
              std::string::npos)
        << text;

    EXPECT_EQ(ReadAll(Path("board-1.card")), good) << "nothing was written to the file";
    EXPECT_EQ(ReadAll(Path("damaged.card")), damaged);
    EXPECT_FALSE(std::filesystem::exists(Path("damaged.card.damaged")));
    auto again = CardFile::Open(Path("board-1.card"), settings, false, error);
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(again->ReadOnly());
    std::unique_ptr<FlashCard> card = again->TakeCard();
    EXPECT_EQ(card->ReadPage(40, 3), Filled(0x5A));
    EXPECT_EQ(card->ReadPage(41, 0), Filled(0xFF));
}

TEST_F(BoardStore, SettingsFileIsWrittenWithDefaultsThenRead) {
    std::string error;
    StoredBoardSettings first = LoadBoardSettings(Path("board-2.ini"), 2, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(first.settings.serial, 212346u) << "each board its own serial";
    EXPECT_FALSE(first.blankCard);
    ASSERT_TRUE(std::filesystem::exists(Path("board-2.ini")));

    {
        std::ofstream(Path("board-3.ini"))
            << "[Board]\nSerial=300123\nCardSizeMb=128\nBlankCard=1\nFactoryBadBlocks=7, 9\n";
    }
    StoredBoardSettings read = LoadBoardSettings(Path("board-3.ini"), 3, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(read.settings.serial, 300123u);
    EXPECT_EQ(read.settings.cardSizeMb, 128u);
    EXPECT_TRUE(read.blankCard);
    EXPECT_EQ(read.settings.factoryBadBlocks, (std::vector<uint32_t>{7, 9}));

    { std::ofstream(Path("board-4.ini")) << "[Board]\nCardSizeMb=100\n"; }
    StoredBoardSettings bad = LoadBoardSettings(Path("board-4.ini"), 4, error);
    EXPECT_NE(error.find("100 MB"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(".")) << error;
    EXPECT_EQ(bad.settings.cardSizeMb, 64u) << "the defaults stand in";
    std::ifstream kept(Path("board-4.ini"));
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "[Board]\nCardSizeMb=100\n") << "the user's file is left as it is";
}
