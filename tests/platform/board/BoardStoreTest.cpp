// Simulated boards that keep their card and settings in files: a new card is formatted (or blank when
// asked), every erase and page write reaches the file at once, a second opening finds the card as it was
// left, and a damaged file is reported and left as it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/board/BoardStore.h"
#include "platform/board/CardLayout.h"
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

TEST_F(BoardStore, DamagedOrForeignFilesAreReportedAndLeftAsTheyAre) {
    BoardSettings settings;
    settings.cardSizeMb = 4;
    std::string error;
    ASSERT_TRUE(CardFile::Open(Path("good.card"), settings, false, error));
    const auto goodSize = std::filesystem::file_size(Path("good.card"));

    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        uint32_t sizeMb;
        const char* message;
    };
    const Case cases[] = {
        {"text", [](const std::string& p) { std::ofstream(p) << "hello"; }, 4, "not a card file"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".card");
        std::filesystem::copy_file(Path("good.card"), path);
        c.damage(path);
        const auto before = std::filesystem::file_size(path);
        settings.cardSizeMb = c.sizeMb;
        EXPECT_FALSE(CardFile::Open(path, settings, false, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(std::filesystem::file_size(path), before) << "the file is left as it was";
    }
    EXPECT_EQ(std::filesystem::file_size(Path("good.card")), goodSize);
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
    EXPECT_EQ(bad.settings.cardSizeMb, 64u) << "the defaults stand in";
    std::ifstream kept(Path("board-4.ini"));
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "[Board]\nCardSizeMb=100\n") << "the user's file is left as it is";
}
