// The text tool's font window as the program opens it (the frame editor of a cue, the text tool, a click on the
// canvas, the text window's "Font...." button), on the system's fonts through fontconfig: a family the system
// cannot give is never swapped for another without a word, and a KR font file that gives no character is
// refused and leaves the font in use as it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/ProgramRT.h"
#include "core/GlyphSource.h"
#include "core/Stream.h"
#include "core/VFontRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/FontSelFR.h"
#include "editors/SubDrFR.h"
#include "editors/TextInFR.h"
#include "editors/ToolsRT.h"
#include "platform/os/IniFile.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"
#include "widgets/NamePaintBox.h"

using editors::TFontSelectForm;

namespace {

void Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// A KR font file: the 578-byte header (size limit, 256 word offsets, a 64-byte name), then one record for each
// entry of chars (slot: the code whose offset leads to it; code: the code the record gives), each one stroke
// from (0, 0) to (320, -1024) in file units.
struct KrRecord {
    int slot;
    uint16_t code;
};
std::vector<uint8_t> KrFontFile(const std::vector<KrRecord>& chars) {
    constexpr int64_t headerSize = 2 + 512 + 64;
    core::TMemoryStream body;
    std::vector<uint16_t> offsets(256, 0);
    for (const KrRecord& c : chars) {
        offsets[static_cast<size_t>(c.slot)] = static_cast<uint16_t>((headerSize + body.Size()) / 2);
        core::WriteBE<uint16_t>(body, c.code);
        core::WriteBE<uint16_t>(body, 320);
        core::WriteBE<uint16_t>(body, 0);
        core::WriteBE<uint16_t>(body, 1);
        core::WriteBE<uint16_t>(body, 2);
        for (const int16_t y : {int16_t(0), int16_t(-1024)}) {
            core::WriteBE<uint16_t>(body, 0);
            core::WriteBE<int16_t>(body, 320);
            core::WriteBE<int16_t>(body, y);
        }
    }
    core::TMemoryStream file;
    core::WriteBE<uint16_t>(file, static_cast<uint16_t>((headerSize + body.Size()) / 2));
    for (const uint16_t o : offsets)
        core::WriteBE<uint16_t>(file, o);
    const char name[64] = "Sample";
    file.WriteBuffer(name, 64);
    if (body.Size() > 0)
        file.WriteBuffer(body.Memory(), body.Size());
    return std::vector<uint8_t>(file.Memory(), file.Memory() + file.Size());
}

std::vector<uint8_t> RandomBytes(size_t count) {
    std::mt19937 random(20260514);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random() >> 24);
    return bytes;
}

class TextFontChoice : public apptest::MainWindow {
protected:
    TextFontChoice() { app::StartUnits(); }
    ~TextFontChoice() override {
        form.reset();
        editors::ResetTextState();
        app::EndUnits();
    }

    // Opens the editor on a cue and the text window in it with the text tool, then runs each script in a font
    // window opened by the text window's "Font...." button and closed with OK unless the script closed it; the
    // text window and the editor are closed with Cancel.
    void InFontWindows(const std::vector<std::function<void(TFontSelectForm&)>>& scripts) {
        Start(false);
        form->Workspace()->SetItem(1, showtest::MakeCue(2, 20, 1));
        form->SelectCell(0, 0);
        ASSERT_EQ(form->GetCurrentCue(), 1);
        bool textShown = false;
        int fontWindows = 0;
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& editor = dynamic_cast<editors::TD3Form&>(dialog);
            editor.resize(800, 600);
            QCoreApplication::processEvents();
            Click(editor.ToolButton(editors::Tool::Text));
            dialogs->ExpectForm([&](QDialog& window) {
                textShown = true;
                auto& text = dynamic_cast<editors::TTextInForm&>(window);
                text.mmText->setPlainText(QStringLiteral("A"));
                for (const auto& script : scripts) {
                    dialogs->ExpectForm([&](QDialog& fontWindow) {
                        ++fontWindows;
                        auto& font = dynamic_cast<TFontSelectForm&>(fontWindow);
                        openedWith.clear();
                        for (const auto& message : support::Messages().Messages())
                            openedWith.push_back(message.TextUtf8());
                        support::Messages().Clear();
                        script(font);
                        if (font.isVisible())
                            Click(font.bbOk);
                    });
                    Click(text.sbFont);
                }
                text.bbCancel->click();
            });
            Click(editor.Canvas->PB);
            dialog.reject();
        });
        form->mnEditCellClick();
        EXPECT_TRUE(textShown);
        EXPECT_EQ(fontWindows, static_cast<int>(scripts.size()));
        EXPECT_EQ(dialogs->Pending(), 0u);
    }

    // The messages recorded while the text window was opening the last font window, and that window with it.
    std::vector<std::string> openedWith;

    // The family the settings file keeps as the font window's choice.
    std::string StoredFamily() const {
        const os::TIniFile ini(SettingsFile());
        return ini.ReadString("TTFImport", "Font", "");
    }
};

// A family Qt lists with its foundry ("Family [Foundry]") is the family fontconfig is asked for, with that
// foundry; a family the system cannot give is replaced by the system's substitute only with a message that
// names it, and the window then names the font used.
TEST_F(TextFontChoice, ImportedFamilyIsTheOneUsedOrTheUserIsToldWhichIs) {
    struct Case {
        const char* picked;
        const char* face; // the family whose characters are used; nullptr: a substitute
    } cases[] = {
        {"DejaVu Serif [PfEd]", "DejaVu Serif"},
        {"DejaVu Sans Mono", "DejaVu Sans Mono"},
        {"dejavu serif", "DejaVu Serif"},
        {"DejaVu Serif [No Such Foundry]", "DejaVu Serif"},
        {"No Such Family", nullptr},
        {"No Such Family [PfEd]", nullptr},
    };
    std::vector<std::function<void(TFontSelectForm&)>> scripts;
    std::string lastName;
    for (const Case& c : cases) {
        scripts.emplace_back([&c, &lastName, this](TFontSelectForm& font) {
            SCOPED_TRACE(c.picked);
            dialogs->QueueFont(QFont(QString::fromUtf8(c.picked)));
            Click(font.sbFont);
            const core::TGlyphFont* face = font.Candidate().SystemFont();
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(font.Candidate().GetChar('A')->Code, 'A');
            if (c.face) {
                EXPECT_EQ(face->FaceName(), c.face);
                EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
                EXPECT_EQ(font.edFontName->Text().toStdString(), c.picked);
                lastName = c.picked;
            } else {
                const std::string used = face->FaceName();
                EXPECT_NE(used, c.picked);
                EXPECT_EQ(support::Messages().Count(), 1u);
                EXPECT_EQ(support::Messages().Last().TextUtf8(),
                          "Font \"" + std::string(c.picked) + "\" was not found; \"" + used + "\" is used.");
                // From then on the window names the font whose characters it shows.
                EXPECT_EQ(font.edFontName->Text().toStdString(), used);
                EXPECT_EQ(font.Candidate().Name, used);
                EXPECT_FALSE(font.Candidate().SystemFont()->IsSubstitute());
                lastName = used;
            }
            EXPECT_TRUE(font.seDens->isEnabled());
        });
    }
    InFontWindows(scripts);
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, lastName);
}

// A family chosen in an earlier session that the system no longer has stays the choice: each font window
// opened while it is missing tells which face stands in for it and names the family chosen, and closing the
// window, with Cancel or with OK, leaves that family stored, never the face that stood in for it; so the
// family is used again when the system has it again.
TEST_F(TextFontChoice, AFamilyChosenBeforeThatHasGoneStaysTheChoiceAndIsToldEachTime) {
    WriteSettings("[TTFImport]\nFont=No Such Family\n");
    const auto toldAndNamed = [this](TFontSelectForm& font) {
        const core::TGlyphFont* face = font.Candidate().SystemFont();
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(face->IsSubstitute());
        const std::string used = face->FaceName();
        EXPECT_NE(used, "No Such Family");
        ASSERT_EQ(openedWith.size(), 1u);
        EXPECT_EQ(openedWith.front(), "Font \"No Such Family\" was not found; \"" + used + "\" is used.");
        EXPECT_EQ(font.edFontName->Text().toStdString(), "No Such Family");
        EXPECT_EQ(font.Candidate().Name, "No Such Family");
    };
    InFontWindows({[&](TFontSelectForm& font) {
                       toldAndNamed(font);
                       Click(font.bbCancel);
                   },
                   [&](TFontSelectForm& font) {
                       EXPECT_EQ(StoredFamily(), "No Such Family");
                       toldAndNamed(font);
                   },
                   [&](TFontSelectForm& font) {
                       EXPECT_EQ(StoredFamily(), "No Such Family");
                       toldAndNamed(font);
                       Click(font.bbCancel);
                   }});
    EXPECT_EQ(StoredFamily(), "No Such Family");
    // The OK of the second window took the text font with the family chosen, which the system still fills in.
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, "No Such Family");
}

// A face picked through "Import TTF font..." is stored when the window is confirmed with OK, which also makes it
// the text font; a pick that the window's Cancel leaves changes nothing stored, nor the text font. A stored
// family that has gone is replaced only by a face the user picks and confirms.
TEST_F(TextFontChoice, AFacePickedIsStoredWhenTheWindowIsConfirmed) {
    WriteSettings("[TTFImport]\nFont=No Such Family\n");
    std::string textFont;
    InFontWindows({[&](TFontSelectForm& font) {
                       dialogs->QueueFont(QFont(QStringLiteral("DejaVu Serif")));
                       Click(font.sbFont);
                       EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
                       EXPECT_EQ(font.edFontName->Text(), QStringLiteral("DejaVu Serif"));
                   },
                   [&](TFontSelectForm& font) {
                       EXPECT_EQ(StoredFamily(), "DejaVu Serif");
                       EXPECT_TRUE(openedWith.empty()) << openedWith.front();
                       EXPECT_EQ(font.edFontName->Text(), QStringLiteral("DejaVu Serif"));
                       ASSERT_NE(editors::CurrentTextFont(), nullptr);
                       textFont = editors::CurrentTextFont()->Name;
                       dialogs->QueueFont(QFont(QStringLiteral("DejaVu Sans Mono")));
                       Click(font.sbFont);
                       EXPECT_EQ(font.edFontName->Text(), QStringLiteral("DejaVu Sans Mono"));
                       Click(font.bbCancel);
                   },
                   [&](TFontSelectForm& font) {
                       EXPECT_EQ(StoredFamily(), "DejaVu Serif");
                       EXPECT_TRUE(openedWith.empty()) << openedWith.front();
                       EXPECT_EQ(font.edFontName->Text(), QStringLiteral("DejaVu Serif"));
                       Click(font.bbCancel);
                   }});
    EXPECT_EQ(textFont, "DejaVu Serif");
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, "DejaVu Serif");
    EXPECT_EQ(StoredFamily(), "DejaVu Serif");
}

// With no family stored the window names no choice of the user's: the stand-in for its default face is not
// told, and OK without a pick stores nothing.
TEST_F(TextFontChoice, WithNoFamilyStoredNothingIsToldAndOkWithoutAPickStoresNothing) {
    WriteSettings("[TTFImport]\n");
    InFontWindows({[&](TFontSelectForm&) { EXPECT_TRUE(openedWith.empty()) << openedWith.front(); },
                   [&](TFontSelectForm&) { EXPECT_TRUE(openedWith.empty()) << openedWith.front(); }});
    EXPECT_EQ(StoredFamily(), "");
}

// A KR font file is taken only when it gives characters; random bytes, a header without offsets, or offsets
// that lead only to records of codes outside 32..255 are refused with the message a short file gets, and the
// font in use (a KR font loaded before) stays, so OK keeps it.
TEST_F(TextFontChoice, KrFontFileWithoutCharactersIsRefusedAndTheFontInUseStays) {
    const std::string good = support::WriteTemp("good.krf", KrFontFile({{'A', 'A'}, {'B', 'B'}}));
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"random.krf", RandomBytes(3000)},
        {"empty-table.krf", KrFontFile({})},
        {"out-of-range.krf", KrFontFile({{'A', 20}, {'B', 256}, {'C', 0xFFFF}})},
        {"short.krf", RandomBytes(100)},
    };
    std::vector<std::function<void(TFontSelectForm&)>> scripts;
    scripts.emplace_back([&](TFontSelectForm& font) {
        dialogs->QueueFiles({QString::fromStdString(good)});
        Click(font.sbOpenKRF);
        EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
        ASSERT_TRUE(font.Candidate().IsFileFont);
        EXPECT_EQ(font.edFontName->Text(), QStringLiteral("good.krf"));
        EXPECT_FALSE(font.seDens->isEnabled());
        EXPECT_EQ(font.PreviewCount(), 2);
        for (const Case& c : refused) {
            SCOPED_TRACE(c.file);
            const std::string path = support::WriteTemp(c.file, c.bytes);
            support::Messages().Clear();
            dialogs->QueueFiles({QString::fromStdString(path)});
            Click(font.sbOpenKRF);
            EXPECT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Invalid File format: \"" + path + "\"");
            EXPECT_EQ(font.edFontName->Text(), QStringLiteral("good.krf"));
            EXPECT_EQ(font.Candidate().Name, "good.krf");
            EXPECT_TRUE(font.Candidate().IsFileFont);
            EXPECT_GE(font.Candidate().Chars.IndexOfCode('B'), 0);
            EXPECT_FALSE(font.seDens->isEnabled());
            EXPECT_EQ(font.PreviewCount(), 2);
        }
    });
    InFontWindows(scripts);
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_TRUE(editors::CurrentTextFont()->IsFileFont);
    EXPECT_EQ(editors::CurrentTextFont()->Name, "good.krf");
}

} // namespace
