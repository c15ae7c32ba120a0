/*
 * Tests the text window and the font window used by the editor's text tool. The fixture starts the
 * font and TrueType-import units and sets the import face to DejaVu Sans. It removes the settings
 * file, gives the editor state a two-frame animation, a green drawing colour and an undo stack,
 * and puts the import density back afterwards. Most layout tests open the text window through
 * Open(), which lays text out in the bar font over a target that only records what it is shown,
 * and then read the laid-out box back through ExtractPtr. The text-tool tests instead run the
 * window modally from a canvas and its tools, and handlers queued on the scripted dialogs act in
 * it as the user would.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "app/StoreModuleRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/Stream.h"
#include "core/TTFImportRT.h"
#include "core/VFontRT.h"
#include "editors/EditorState.h"
#include "editors/FontSelFR.h"
#include "editors/SubDrFR.h"
#include "editors/TextInFR.h"
#include "editors/ToolsRT.h"
#include "editors/Undo3D.h"
#include "platform/fonts/FreeTypeGlyphSource.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/editors/FontFixtures.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnv.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"
#include "widgets/NamePaintBox.h"
#include "widgets/SizeRect.h"

namespace {

using editors::TFontSelectForm;
using editors::TTextInForm;
using editortest::BarFont;

constexpr int32_t Green = 0x00FF00;
// Half the span of frame coordinates: the outer alignment buttons put the text on ±Edge.
constexpr float Edge = 32767.0f;
// Used as the TrueType import face, so these tests need it installed and findable through
// fontconfig.
constexpr char TrueTypeFace[] = "DejaVu Sans";

// A KR font file with one character, "A": two strokes of two points.
std::vector<uint8_t> KrFontFile() {
    core::TMemoryStream body;
    // The header is a 16-bit size, 256 16-bit offsets and a 64-byte name, 578 bytes in all, and
    // the character body starts right after it.
    constexpr int64_t headerSize = 2 + 512 + 64;
    core::WriteBE<uint16_t>(body, 'A');
    core::WriteBE<uint16_t>(body, 320);
    core::WriteBE<uint16_t>(body, 0);
    core::WriteBE<uint16_t>(body, 2);
    // Each stroke is written as its point count, 2, followed by points at Y = 2048 and Y = 1024
    // above that X. That gives the four points the font window previews.
    for (const auto& stroke : {std::pair<int16_t, int16_t>{0, 2048}, std::pair<int16_t, int16_t>{800, 2048}}) {
        core::WriteBE<uint16_t>(body, 2);
        for (int16_t dy : {int16_t(0), int16_t(-1024)}) {
            core::WriteBE<uint16_t>(body, 0);
            core::WriteBE<int16_t>(body, stroke.first);
            core::WriteBE<int16_t>(body, static_cast<int16_t>(stroke.second + dy));
        }
    }
    core::TMemoryStream file;
    // Sizes and offsets are written in 16-bit words: the size is (578 + body) / 2, and the offset
    // for 'A' is 289.
    core::WriteBE<uint16_t>(file, static_cast<uint16_t>((headerSize + body.Size()) / 2));
    // Only 'A' has a non-zero offset; every other code points to 0.
    for (int code = 0; code < 256; ++code)
        core::WriteBE<uint16_t>(file, code == 'A' ? static_cast<uint16_t>(headerSize / 2) : 0);
    // The name is padded with zeros to 64 bytes.
    const char name[64] = "Sample";
    file.WriteBuffer(name, 64);
    file.WriteBuffer(body.Memory(), body.Size());
    return std::vector<uint8_t>(file.Memory(), file.Memory() + file.Size());
}

// Unpacks a box into a frame on the heap so that its points and bounds can be read.
std::unique_ptr<core::TCadr> ExtractPtr(const core::TBoxEx& box) {
    auto cadr = std::make_unique<core::TCadr>();
    box.ExtractCadr(cadr.get());
    return cadr;
}

class TextFontTest : public editortest::EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        fonts::InitFontUnit();
        core::InitTtfImportUnit();
        // Both the font window and a text window opened without a text font start from this face.
        core::ImpFD()->Name = TrueTypeFace;
        m_density = core::TtfImportSettings.SplineDens;
        // With no settings file, the font window starts from the face set above and not from a
        // name left by an earlier run.
        std::remove(os::SettingsFileName().c_str());
        m_animation = editortest::MakeAnimation(2, 5);
        State().Animation = m_animation.get();
        editors::LoadCurrentFrame(State());
        State().CurrentColour = Green;
        m_undo = std::make_unique<editors::TUndo3D>(State(), ::testing::TempDir());
    }
    void TearDown() override {
        // The form goes first, before the text state and the import settings it uses are reset.
        m_form.reset();
        editors::ResetTextState();
        core::TtfImportSettings.SplineDens = m_density;
        m_undo.reset();
        core::FinalizeTtfImportUnit();
        fonts::FinalizeFontUnit();
        EditorTest::TearDown();
    }
    // A text window over a recording target, laying out in the bar font.
    TTextInForm& Open() {
        // A font set earlier in the test is kept; the bar font is used only when there is none.
        if (!editors::CurrentTextFont())
            editors::SetCurrentTextFont(BarFont());
        // The target counts each box it is shown and keeps the point count of the last one.
        editors::TTextTarget target;
        target.SetViewRecord = [this](const core::TBoxEx& box) {
            ++m_shown;
            m_lastShown = box.Count();
        };
        target.Colour = [] { return Green; };
        m_form = std::make_unique<TTextInForm>(std::move(target));
        return *m_form;
    }

    std::unique_ptr<core::TBoxList> m_animation;
    std::unique_ptr<editors::TUndo3D> m_undo;
    std::unique_ptr<TTextInForm> m_form;
    // ExpectForm handlers run when a form is shown modally, and QueueFiles and QueueFont answer
    // the file and font dialogs. Pending counts the handlers not yet used.
    support::ScopedScriptedDialogs m_dialogs;
    int m_shown = 0;
    int m_lastShown = -1;
    float m_density = 0;
};

// The bar font draws each character as a bar 10000 high, from a blank point and one drawn point,
// so "I", "II" and "I" make 2 + 4 + 2 = 8 points. The three lines span 2 × 12000 + 10000 = 34000.
TEST_F(TextFontTest, VectorFontLinesAreAlignedOnTheFrameEdges) {
    TTextInForm& form = Open();
    form.mmText->setPlainText(QStringLiteral("I\nII\nI"));
    // Height 100 at 100 %: lines 10000 high, 12000 apart; "II" is (4 + 20) x 100 wide.
    struct Case {
        int button;
        float left, top, right, bottom;
    } cases[] = {
        {1, -Edge, -Edge, -Edge + 2400, -Edge + 34000},
        {9, Edge - 2400, Edge - 34000, Edge, Edge},
        {5, -1200, -17000, 1200, 17000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Alignment buttons are numbered 1..9, and sb counts from 0.
        form.sb[static_cast<size_t>(c.button - 1)]->SetDown(true);
        form.sbApplyClick();
        EXPECT_EQ(form.Alignment(), c.button);
        // The button that was down before must not stay down.
        EXPECT_FALSE(form.sb[c.button == 5 ? 0 : 4]->Down());
        const auto owned = ExtractPtr(form.Rendered());
        const core::TCadr& cadr = *owned;
        ASSERT_EQ(cadr.Count(), 8);
        const core::FloatRect r = cadr.GetBoundsRect();
        EXPECT_FLOAT_EQ(r.Left, c.left);
        EXPECT_FLOAT_EQ(r.Top, c.top);
        EXPECT_FLOAT_EQ(r.Right, c.right);
        EXPECT_FLOAT_EQ(r.Bottom, c.bottom);
        // Each line starts with a blank move up the bar and draws it in the drawing colour, flat at Z = 0.
        for (int line = 0; line < 3; ++line) {
            const int first = line == 0 ? 1 : line == 1 ? 3 : 7;
            EXPECT_EQ(cadr.Point(first).Color, 0);
            EXPECT_EQ(cadr.Point(first + 1).Color, Green);
            // The blank point is at the top of the bar and the drawn point 10000 below it, since Y
            // grows downwards.
            EXPECT_FLOAT_EQ(cadr.Point(first + 1).Y - cadr.Point(first).Y, 10000.0f);
            EXPECT_FLOAT_EQ(cadr.Point(first).Y, c.top + 12000.0f * static_cast<float>(line));
            // Only with top-left alignment does every line start exactly at the left edge.
            if (c.button == 1) {
                EXPECT_FLOAT_EQ(cadr.Point(first).X, -Edge);
            }
            EXPECT_FLOAT_EQ(cadr.Point(first).Z, 0.0f);
        }
    }
    EXPECT_EQ(m_lastShown, 8);
}

TEST_F(TextFontTest, TargetRectangleSpacingAndScaleShapeTheBlock) {
    TTextInForm& form = Open();
    form.mmText->setPlainText(QStringLiteral("I\nII\nI"));
    // A rectangle half the frame's size halves the block: 2400 × 34000 becomes 1200 × 17000, hence
    // -600 and ±8500.
    form.sePos->SetSubRect(-25, -25, 25, 25);
    form.sbApplyClick();
    core::FloatRect r = ExtractPtr(form.Rendered())->GetBoundsRect();
    EXPECT_FLOAT_EQ(r.Left, -600);
    EXPECT_FLOAT_EQ(r.Top, -8500);
    EXPECT_FLOAT_EQ(r.Bottom, 8500);
    // The rectangle's centre moves the block: 0..50 puts it at a quarter of the frame (whole units as stored).
    form.sePos->SetSubRect(0, 0, 50, 50);
    form.sbApplyClick();
    r = ExtractPtr(form.Rendered())->GetBoundsRect();
    EXPECT_NEAR((r.Top + r.Bottom) / 2, Edge / 4, 1.0f);

    form.sePos->SetSubRect(-50, -50, 50, 50);
    // Changing these controls lays the text out again without Apply being pressed.
    form.seDistY->SetValue(2.0);
    form.seScaleX->SetValue(2.0);
    form.seDist->SetValue(30);
    // With Dist Y 2 the line pitch is 20000, twice the bar height of 10000.
    r = ExtractPtr(form.Rendered())->GetBoundsRect();
    EXPECT_FLOAT_EQ(r.Bottom - r.Top, 2 * 20000 + 10000);
    // Two bars: the pen moves 2 x (30 + 20) x 100.
    EXPECT_FLOAT_EQ(r.Right - r.Left, 10000);
}

TEST_F(TextFontTest, EachLineIsLaidOutInACleanFrame) {
    TTextInForm& form = Open();
    // An empty line in the middle or at the end draws nothing, not the line before it again.
    for (const QString& text : {QStringLiteral("I\n\nI"), QStringLiteral("I\n"), QStringLiteral("-\n\n")}) {
        // With bars of two points, the count is 2 per 'I' and 2 per '-'; any points left over from
        // an earlier line would break it.
        SCOPED_TRACE(text.toStdString());
        form.mmText->setPlainText(text);
        EXPECT_EQ(ExtractPtr(form.Rendered())->Count(), 2 * text.count(QLatin1Char('I')) + 2 * text.count('-'));
    }
    form.mmText->setPlainText(QStringLiteral("I\n\nI"));
    const core::FloatRect r = ExtractPtr(form.Rendered())->GetBoundsRect();
    // The empty middle line still takes up its 12000 of pitch.
    EXPECT_FLOAT_EQ(r.Bottom - r.Top, 2 * 12000 + 10000);
    // A memo without lines gives an empty frame, and the editor is shown it.
    const int shown = m_shown;
    // Clearing the memo lays the text out again at once, and the target is shown an empty box.
    form.mmText->clear();
    EXPECT_EQ(form.Rendered().Count(), 0);
    EXPECT_EQ(m_shown, shown + 1);
    EXPECT_EQ(m_lastShown, 0);
}

TEST_F(TextFontTest, TrueTypeFontFoundThroughFontconfig) {
    fonts::TFreeTypeGlyphSource::TFaceMatch face;
    // Stops the test early if the face cannot be found, because everything below lays text out in
    // it.
    ASSERT_TRUE(fonts::TFreeTypeGlyphSource::MatchFace(TrueTypeFace, 0, face));
    // Builds the window without Open(), so no bar font is set and the window has to make its own
    // font.
    TTextInForm& form = [&]() -> TTextInForm& {
        // No text font yet: the window makes one from the font dialog's face.
        editors::TTextTarget target;
        target.Colour = [] { return Green; };
        m_form = std::make_unique<TTextInForm>(std::move(target));
        return *m_form;
    }();
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, TrueTypeFace);
    EXPECT_FALSE(editors::CurrentTextFont()->IsFileFont);
    form.mmText->setPlainText(QStringLiteral("Hi"));
    const auto owned = ExtractPtr(form.Rendered());
    const core::TCadr& cadr = *owned;
    ASSERT_GT(cadr.Count(), 20);
    const core::FloatRect r = cadr.GetBoundsRect();
    // By default the block is centred on the frame's origin.
    EXPECT_NEAR((r.Left + r.Right) / 2, 0.0f, 1.0f);
    EXPECT_NEAR((r.Top + r.Bottom) / 2, 0.0f, 1.0f);
    EXPECT_GT(r.Right - r.Left, 5000.0f);
    int lit = 0;
    // Points count from 1; each one must be blank or in the target's colour.
    for (int i = 1; i <= cadr.Count(); ++i) {
        EXPECT_TRUE(cadr.Point(i).Color == 0 || cadr.Point(i).Color == Green) << i;
        EXPECT_FLOAT_EQ(cadr.Point(i).Z, 0.0f);
        lit += cadr.Point(i).Color == Green;
    }
    EXPECT_GT(lit, cadr.Count() / 2);
}

TEST_F(TextFontTest, TextToolOkAddsTheTextWithUndoAndCancelDropsIt) {
    // The text tool is run as in the program: a click on the canvas in text mode calls OnTextTool,
    // which runs the text window modally.
    editors::TSubDrawForm canvas(State());
    canvas.resize(300, 300);
    editors::TEditTools tools(State(), *m_undo, canvas.View());
    canvas.AttachTools(&tools);
    editors::SetCurrentTextFont(BarFont());
    bool ok = false;
    // ok holds ExecuteTextTool's result, false after Cancel and true after OK.
    tools.OnTextTool = [&] { ok = editors::ExecuteTextTool(State(), canvas, tools, &canvas); };
    tools.SetToolMode(editors::Tool::Text);
    const int before = State().Edited->Count();

    // While the window is open, the laid-out "II" (four points) is shown as the temporary frame.
    m_dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<TTextInForm&>(dialog);
        form.mmText->setPlainText(QStringLiteral("II"));
        EXPECT_EQ(State().Temporary->Count(), 4);
        form.bbCancel->click();
    });
    // The handler queued above runs while the window is open, between MouseDown and MouseUp.
    tools.MouseDown(editors::MouseButton::Left, 0, 150, 150);
    tools.MouseUp(editors::MouseButton::Left, 0, 150, 150);
    EXPECT_FALSE(ok);
    // Cancel clears the temporary frame and adds nothing to the frame being edited.
    EXPECT_EQ(State().Temporary->Count(), 0);
    EXPECT_EQ(State().Edited->Count(), before);
    EXPECT_FALSE(m_undo->CanUndo());

    m_dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<TTextInForm&>(dialog);
        form.mmText->setPlainText(QStringLiteral("II"));
        form.bbOk->click();
    });
    tools.MouseDown(editors::MouseButton::Left, 0, 150, 150);
    tools.MouseUp(editors::MouseButton::Left, 0, 150, 150);
    EXPECT_TRUE(ok);
    EXPECT_EQ(State().Temporary->Count(), 0);
    // OK adds the four points to the frame being edited and to frame 0 of the animation, the frame
    // that LoadCurrentFrame loaded.
    ASSERT_EQ(State().Edited->Count(), before + 4);
    EXPECT_EQ(m_animation->GetFrame(0)->Count(), before + 4);
    // GetPoint counts from 0, so before is the first added point, the blank one, and before + 1 is
    // the first bar drawn in green.
    EXPECT_EQ(State().Edited->GetPoint(before + 1)->Colour, Green);
    ASSERT_TRUE(m_undo->CanUndo());
    EXPECT_EQ(m_undo->Item(m_undo->Count() - 1).Description, "Add text");
    // The single undo step "Add text" removes all four points.
    m_undo->Undo();
    EXPECT_EQ(State().Edited->Count(), before);
    EXPECT_EQ(m_dialogs->Pending(), 0u);
}

// Scale X and Scale Y hold their range 0.01..5, though the window sets their bounds before their two decimals:
// 0, a negative value or one above 5 typed and left with Tab shows the bound, and the text that OK takes into
// the frame has that scale (with a scale of 0 it fell onto one line).
TEST_F(TextFontTest, ScaleTypedOutsideItsRangeGivesTheBoundAndTheTextKeepsItsSize) {
    editors::TSubDrawForm canvas(State());
    canvas.resize(300, 300);
    canvas.show();
    editors::TEditTools tools(State(), *m_undo, canvas.View());
    canvas.AttachTools(&tools);
    tools.OnTextTool = [&] { editors::ExecuteTextTool(State(), canvas, tools, &canvas); };
    tools.SetToolMode(editors::Tool::Text);
    // The text window lays out in the font dialog's TrueType face.
    ASSERT_EQ(editors::CurrentTextFont(), nullptr);

    // The number of points one OK added, and the width and height of their bounding box.
    struct Size {
        int points = 0;
        float width = 0, height = 0;
    };
    // Runs the text window with "Hi", types into one scale's value box and leaves it with Tab, then OK; the
    // size of the points OK added to the frame.
    const auto takeText = [&](widgets::TGHSlider* TTextInForm::*scale, const QString& typed, double& value,
                              QString& shown) {
        // Each run adds to the frame being edited, so the count is read again before every run.
        const int before = State().Edited->Count();
        m_dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = dynamic_cast<TTextInForm&>(dialog);
            // The form is made the active window so that the value box it opens gets the typed
            // keys.
            QApplication::setActiveWindow(&form);
            form.mmText->setPlainText(QStringLiteral("Hi"));
            widgets::TGHSlider* control = form.*scale;
            EXPECT_DOUBLE_EQ(control->Min(), 0.01);
            EXPECT_DOUBLE_EQ(control->Max(), 5.0);
            if (!typed.isEmpty()) {
                // Layout places the value box; a click near its left edge opens the box's editor.
                control->Layout();
                const ui::TRect box = control->ValueBoxRect();
                QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
                widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
                ASSERT_NE(editor, nullptr);
                QTest::keyClicks(editor, typed);
                QTest::keyClick(editor, Qt::Key_Tab);
                // Tab closes the editor, which applies the typed value to the slider.
                EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), nullptr);
            }
            value = control->Value();
            // The text the slider shows, which has two decimals, as "1.00" and "5.00" show.
            shown = control->accessibleDescription();
            form.bbOk->click();
        });
        tools.MouseDown(editors::MouseButton::Left, 0, 150, 150);
        tools.MouseUp(editors::MouseButton::Left, 0, 150, 150);
        EXPECT_EQ(m_dialogs->Pending(), 0u);
        Size size;
        size.points = State().Edited->Count() - before;
        // Without points there is no box to measure.
        if (size.points == 0)
            return size;
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        // GetPoint counts from 0, so this covers just the points this run added.
        for (int i = before; i < State().Edited->Count(); ++i) {
            const core::T3Point& p = *State().Edited->GetPoint(i);
            left = std::min(left, p.X);
            right = std::max(right, p.X);
            top = std::min(top, p.Y);
            bottom = std::max(bottom, p.Y);
        }
        size.width = right - left;
        size.height = bottom - top;
        return size;
    };

    double value = 0;
    QString shown;
    // A run with nothing typed gives the unscaled size that every row is compared with.
    const Size normal = takeText(&TTextInForm::seScaleX, QString(), value, shown);
    ASSERT_GT(normal.points, 20);
    ASSERT_GT(normal.width, 1000.0f);
    ASSERT_GT(normal.height, 1000.0f);
    ASSERT_EQ(shown.toStdString(), "1.00");

    const struct {
        const char* name;
        bool y;
        const char* typed;
        double value;
        const char* shown;
    } rows[] = {
        {"Scale X, 0", false, "0", 0.01, "0.01"},  {"Scale X, -3", false, "-3", 0.01, "0.01"},
        {"Scale X, 7", false, "7", 5.0, "5.00"},   {"Scale Y, 0", true, "0", 0.01, "0.01"},
        {"Scale Y, -3", true, "-3", 0.01, "0.01"}, {"Scale Y, 7", true, "7", 5.0, "5.00"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // 0 and -3 give the lower bound 0.01 and 7 gives the upper bound 5, both in the value and
        // in the text shown.
        const Size size =
            takeText(r.y ? &TTextInForm::seScaleY : &TTextInForm::seScaleX, QString::fromLatin1(r.typed), value, shown);
        EXPECT_DOUBLE_EQ(value, r.value);
        EXPECT_EQ(shown.toStdString(), r.shown);
        EXPECT_EQ(size.points, normal.points);
        // The scaled side is that many times the unscaled one (within the whole units a frame stores and the
        // pen's whole steps), and never 0; the other side is as it was.
        const float scaled = r.y ? size.height : size.width;
        const float other = r.y ? size.width : size.height;
        const float expected = static_cast<float>(r.value) * (r.y ? normal.height : normal.width);
        EXPECT_GT(scaled, 0.0f);
        EXPECT_NEAR(scaled, expected, std::max(3.0f, expected * 0.02f));
        EXPECT_NEAR(other, r.y ? normal.width : normal.height, 1.0f);
    }
}

// The font window from the text tool's "Font...." button comes up as the active window, owned by the text
// window and keeping on top as the text window does, so no window manager stacks the text window over it.
TEST_F(TextFontTest, FontWindowComesUpAboveTheTextWindow) {
    // The font window is reached through the text tool, so the text window is running modally when
    // the button is clicked.
    editors::TSubDrawForm canvas(State());
    canvas.resize(300, 300);
    canvas.show();
    editors::TEditTools tools(State(), *m_undo, canvas.View());
    canvas.AttachTools(&tools);
    editors::SetCurrentTextFont(BarFont());
    tools.OnTextTool = [&] { editors::ExecuteTextTool(State(), canvas, tools, &canvas); };
    tools.SetToolMode(editors::Tool::Text);

    bool fontShown = false;
    m_dialogs->ExpectForm([&](QDialog& dialog) {
        auto& text = dynamic_cast<TTextInForm&>(dialog);
        ASSERT_TRUE(text.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // This handler is queued from inside the text window's handler, so it is ready before the
        // font button opens the nested modal window.
        m_dialogs->ExpectForm([&](QDialog& fontDialog) {
            auto& font = dynamic_cast<TFontSelectForm&>(fontDialog);
            fontShown = true;
            EXPECT_EQ(QApplication::activeWindow(), &font);
            EXPECT_EQ(font.parentWidget(), &text);
            ASSERT_NE(font.windowHandle(), nullptr);
            EXPECT_EQ(font.windowHandle()->transientParent(), text.windowHandle())
                << "the window manager keeps the font window above the text window";
            EXPECT_TRUE(font.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                << "in the same layer as the text window";
            EXPECT_TRUE(text.isVisible()) << "the text window's modal loop goes on";
            font.bbCancel->click();
        });
        QTest::mouseClick(text.sbFont, Qt::LeftButton, {}, text.sbFont->rect().center());
        // Once the font window is cancelled, the text window is fully opaque.
        EXPECT_DOUBLE_EQ(text.windowOpacity(), 1.0);
        text.bbCancel->click();
    });
    tools.MouseDown(editors::MouseButton::Left, 0, 150, 150);
    tools.MouseUp(editors::MouseButton::Left, 0, 150, 150);
    EXPECT_TRUE(fontShown);
    EXPECT_EQ(m_dialogs->Pending(), 0u);
}

TEST(TextFormPosition, ClampedOntoAVisibleScreen) {
    // Two screens side by side; the first is 1920 wide and 1040 high, the second 1280 wide and
    // 1024 high. The window is 450 × 356.
    const QList<QRect> areas{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    const QSize size(450, 356);
    struct Case {
        QPoint from, to;
    } cases[] = {
        {{100, 200}, {100, 200}},   // inside: stays
        {{1700, 900}, {1470, 684}}, // hanging over the first screen's corner: pulled in
        {{3100, 100}, {2750, 100}}, // mostly on the second screen: kept there
        {{-5000, -3000}, {0, 0}},   // on no screen: onto the first one
        {{9000, 500}, {1470, 500}}, // a screen that has gone
        {{2500, 900}, {2500, 668}}, // hanging below the second screen
    };
    // A position hanging over an edge is moved back by the overhang: for example x = 1920 - 450 =
    // 1470 and y = 1040 - 356 = 684. A position on no screen is moved onto the first one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.x());
        EXPECT_EQ(editors::ClampFormPosition(c.from, size, areas), c.to);
    }
    // With no screens listed, the position is kept as it is.
    EXPECT_EQ(editors::ClampFormPosition({-50, 7}, size, {}), QPoint(-50, 7));
}

TEST_F(TextFontTest, WindowKeepsItsPositionOnAVisibleScreen) {
    Open();
    m_form->move(40, 60);
    // The text window's position is saved when the window is destroyed, and the next window opens
    // there.
    m_form.reset();
    EXPECT_EQ(editors::TextFormPosition(), QPoint(40, 60));
    Open();
    EXPECT_EQ(m_form->pos(), QPoint(40, 60));
    m_form.reset();
    // A position left on a monitor that is gone comes back onto one.
    editors::SetTextFormPosition({-20000, 30000});
    // A saved position that lies on no screen is moved into the primary screen's available area.
    Open();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(m_form->pos())) << m_form->pos().x() << "," << m_form->pos().y();
}

TEST_F(TextFontTest, FontWindowStartsFromTheSettingsFontAndPreviews) {
    {
        // The font window reads its starting face from the "Font" key of the "TTFImport" section.
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteString("TTFImport", "Font", "DejaVu Serif");
        ASSERT_TRUE(ini.UpdateFile());
    }
    // Building the window sets the import face from the settings and lays out the preview.
    TFontSelectForm form;
    EXPECT_EQ(core::ImpFD()->Name, "DejaVu Serif");
    EXPECT_EQ(form.edFontName->Text(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.Candidate().Name, "DejaVu Serif");
    EXPECT_DOUBLE_EQ(form.seDens->Value(), core::TtfImportSettings.SplineDens);
    // 65 is the code of 'A', the preview's starting character.
    EXPECT_EQ(form.seCH->IntValue(), 65);
    ASSERT_GT(form.PreviewCount(), 5);
    EXPECT_EQ(form.lbCount->text(), QStringLiteral("%1 points").arg(form.PreviewCount()));
    const core::TBitmap24& bmp = form.PreviewBitmap();
    // The corner is background black, and the grey lines pass through OriginX and OriginY.
    EXPECT_EQ(bmp.PixelColor(2, 2), 0x000000u);
    EXPECT_EQ(bmp.PixelColor(TFontSelectForm::OriginX, 250), 0x808080u);
    EXPECT_EQ(bmp.PixelColor(250, TFontSelectForm::OriginY), 0x808080u);
    int green = 0, white = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // There are no more green pixels than preview points.
            green += bmp.PixelColor(x, y) == 0x00FF00u;
            white += bmp.PixelColor(x, y) == 0xFFFFFFu;
        }
    EXPECT_GT(green, 0);
    EXPECT_LE(green, form.PreviewCount());
    EXPECT_GT(white, 20);
}

TEST_F(TextFontTest, DensityReimportsAndStaysForTheRun) {
    int countAt6 = 0;
    {
        TFontSelectForm form;
        // A round letter: its curves are sampled at the density, straight edges are not.
        form.seCH->SetValue('S');
        form.seDens->SetValue(6);
        countAt6 = form.PreviewCount();
        form.seDens->SetValue(12);
        EXPECT_FLOAT_EQ(core::TtfImportSettings.SplineDens, 12.0f);
        EXPECT_NE(form.PreviewCount(), countAt6);
        // With density 12 there are fewer points than with density 6.
        EXPECT_LT(form.PreviewCount(), countAt6);
    }
    // The density is a global import setting, so a new window starts from 12. TearDown puts the
    // old value back.
    TFontSelectForm again;
    EXPECT_DOUBLE_EQ(again.seDens->Value(), 12.0);
}

TEST_F(TextFontTest, KrFontAndTrueTypeChoices) {
    // The KR file written above, with its single character 'A' made of two strokes of two points.
    const std::string path = support::WriteTemp("sample.krf", KrFontFile());
    {
        os::TIniFile ini(os::SettingsFileName());
        // A different key from "Font"; the checks at the end show the window does not overwrite
        // it.
        ini.WriteString("TTFImport", "FontName", "Verdana");
        ASSERT_TRUE(ini.UpdateFile());
    }
    {
        TFontSelectForm form;
        m_dialogs->QueueFiles({QString::fromStdString(path)});
        form.sbOpenKRFClick();
        // Exactly one file dialog, titled "Open font" with the default extension krf.
        ASSERT_EQ(m_dialogs->FileRequests().size(), 1u);
        EXPECT_EQ(m_dialogs->FileRequests()[0].title, QStringLiteral("Open font"));
        EXPECT_EQ(m_dialogs->FileRequests()[0].defaultExt, QStringLiteral("krf"));
        EXPECT_TRUE(form.Candidate().IsFileFont);
        EXPECT_EQ(form.edFontName->Text(), QStringLiteral("sample.krf"));
        EXPECT_FALSE(form.seDens->isEnabled());
        // The file font has no curves to sample, so the density is turned off, and the preview
        // shows the two strokes' four points.
        EXPECT_EQ(form.PreviewCount(), 4);
        // A refused font dialog changes nothing; an accepted one imports that face and enables the density.
        m_dialogs->QueueFont(std::nullopt);
        // A font dialog that returns nothing leaves the file font chosen and the import size
        // unchanged.
        form.sbFontClick();
        EXPECT_TRUE(form.Candidate().IsFileFont);
        EXPECT_EQ(core::ImpFD()->Size(), TFontSelectForm::ImportSize);
        m_dialogs->QueueFont(QFont(QStringLiteral("DejaVu Serif")));
        form.sbFontClick();
        EXPECT_FALSE(form.Candidate().IsFileFont);
        EXPECT_TRUE(form.seDens->isEnabled());
        EXPECT_EQ(form.edFontName->Text(), QStringLiteral("DejaVu Serif"));
        EXPECT_EQ(core::ImpFD()->Size(), TFontSelectForm::ImportSize);
        // The file font again, then OK: the text font becomes a copy of it.
        m_dialogs->QueueFiles({QString::fromStdString(path)});
        form.sbOpenKRFClick();
        form.bbOk->click();
        EXPECT_TRUE(form.Accepted());
        ASSERT_NE(editors::CurrentTextFont(), nullptr);
        // OK stores a copy of the chosen font as the text font, not the window's own candidate
        // object.
        EXPECT_NE(editors::CurrentTextFont(), &form.Candidate());
        EXPECT_TRUE(editors::CurrentTextFont()->IsFileFont);
        EXPECT_EQ(editors::CurrentTextFont()->Name, "sample.krf");
    }
    // The face of the font dialog is written as "Font"; the next window starts from it, not the file font.
    const os::TIniFile ini(os::SettingsFileName());
    // "Font" holds the last face accepted in the font dialog, even though OK was pressed with the
    // file font chosen.
    EXPECT_EQ(ini.ReadString("TTFImport", "Font", ""), "DejaVu Serif");
    EXPECT_EQ(ini.ReadString("TTFImport", "FontName", ""), "Verdana");
    TFontSelectForm again;
    EXPECT_FALSE(again.Candidate().IsFileFont);
    EXPECT_EQ(again.Candidate().Name, "DejaVu Serif");
    EXPECT_TRUE(again.seDens->isEnabled());
}

TEST_F(TextFontTest, FontButtonRendersAgainOnlyWhenTheFontWindowIsAccepted) {
    TTextInForm& form = Open();
    form.mmText->setPlainText(QStringLiteral("I"));
    // The font in use before either font window, to compare with after Cancel.
    core::TVFont* bars = editors::CurrentTextFont();
    m_dialogs->ExpectForm([](QDialog& dialog) { dynamic_cast<TFontSelectForm&>(dialog).bbCancel->click(); });
    int renders = form.RenderCount();
    // Cancel keeps the same font object and lays nothing out again.
    form.sbFontClick();
    EXPECT_EQ(editors::CurrentTextFont(), bars);
    EXPECT_EQ(form.RenderCount(), renders);
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);

    m_dialogs->ExpectForm([](QDialog& dialog) { dynamic_cast<TFontSelectForm&>(dialog).bbOk->click(); });
    // OK loads the import face as the text font and lays the text out once more.
    form.sbFontClick();
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, TrueTypeFace);
    EXPECT_EQ(form.RenderCount(), renders + 1);
    // "I" of a TrueType face is a closed outline, not the bar font's two points.
    EXPECT_GT(form.Rendered().Count(), 2);
    EXPECT_EQ(m_dialogs->Pending(), 0u);
}

// A curve density typed into the font window and not confirmed with Enter is the one OK imports the font at:
// the click on OK takes the focus from the box, which applies it.
TEST_F(TextFontTest, ADensityTypedWithoutEnterIsTheOneOkKeeps) {
    TTextInForm& form = Open();
    form.show();
    form.mmText->setPlainText(QStringLiteral("S"));
    double shown = 0;
    // The typed 9 is left in the open editor, which stays open, with no Enter pressed before OK is
    // clicked.
    m_dialogs->ExpectForm([&](QDialog& dialog) {
        auto& font = dynamic_cast<TFontSelectForm&>(dialog);
        QApplication::setActiveWindow(&font);
        ASSERT_TRUE(font.seDens->isEnabled());
        font.seDens->Layout();
        const ui::TRect box = font.seDens->ValueBoxRect();
        QTest::mouseClick(font.seDens, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
        widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("9"));
        ASSERT_EQ(widgets::TGCustomSpin::OpenEditor(), editor);
        QTest::mouseClick(font.bbOk, Qt::LeftButton, {}, font.bbOk->rect().center());
        EXPECT_TRUE(font.Accepted());
        shown = font.seDens->Value();
    });
    QTest::mouseClick(form.sbFont, Qt::LeftButton, {}, form.sbFont->rect().center());
    EXPECT_EQ(m_dialogs->Pending(), 0u);
    EXPECT_DOUBLE_EQ(shown, 9.0);
    EXPECT_FLOAT_EQ(core::TtfImportSettings.SplineDens, 9.0f);
    ASSERT_NE(editors::CurrentTextFont(), nullptr);
    EXPECT_EQ(editors::CurrentTextFont()->Name, TrueTypeFace);
}

// The text window over a frame of the sample cue, two lines typed, aligned top-left in a smaller rectangle.
TEST(Screens, TTextInForm) {
    // The test runs without the fixture, so it starts the units and the editor state itself, in
    // the same order as SetUp.
    core::InitFrameUnit();
    fonts::InitFontUnit();
    core::InitTtfImportUnit();
    core::ImpFD()->Name = TrueTypeFace;
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    auto animation = editortest::MakeAnimation(3, 40);
    state.Animation = animation.get();
    editors::LoadCurrentFrame(state);
    {
        editors::TSubDrawForm canvas(state);
        canvas.resize(400, 400);
        editors::TTextTarget target;
        // The canvas is the target, so the text window's layout becomes the canvas's temporary
        // frame.
        target.SetViewRecord = [&](const core::TBoxEx& box) { canvas.SetTemporaryFrame(box); };
        target.Colour = [] { return Green; };
        // The alignment buttons take their glyphs from the program's store module, as in the program.
        app::StoreModule();
        TTextInForm form(std::move(target));
        form.mmText->setPlainText(QStringLiteral("LASER\nShow"));
        form.sb[0]->SetDown(true);
        form.sePos->SetSubRect(-40, -30, 40, 30);
        form.sbApplyClick();
        form.show();
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TTextInForm")).isEmpty());
        // The temporary frame holds exactly the points of the laid-out text.
        EXPECT_EQ(state.Temporary->Count(), form.Rendered().Count());
        EXPECT_GT(form.Rendered().Count(), 50);
    }
    // The form and canvas are destroyed when the scope closes, before the text state, the editor
    // state and the units are finished.
    editors::ResetTextState();
    editors::DestroyEditorState();
    core::FinalizeTtfImportUnit();
    fonts::FinalizeFontUnit();
}

// The font window on the system's sans face, previewing "g".
TEST(Screens, TFontSelectForm) {
    core::InitFrameUnit();
    fonts::InitFontUnit();
    core::InitTtfImportUnit();
    core::ImpFD()->Name = TrueTypeFace;
    // With no settings file, the window starts from the import face set above.
    std::remove(os::SettingsFileName().c_str());
    {
        TFontSelectForm form;
        form.seCH->SetValue('g');
        form.show();
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TFontSelectForm")).isEmpty());
        EXPECT_GT(form.PreviewCount(), 10);
    }
    editors::ResetTextState();
    core::FinalizeTtfImportUnit();
    fonts::FinalizeFontUnit();
}

} // namespace
