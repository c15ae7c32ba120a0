// The transformation window works with what its value boxes show: a value typed into a box and left with Tab
// is the value OK applies, and a window closed without OK leaves the points and frames as they were at opening,
// whatever was still being typed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "editors/NumFR.h"
#include "editors/ToolHostRT.h"
#include "editors/TransformListRT.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/GSpinRT.h"

namespace {

using editors::TNumForm;
using editortest::ExpectPoints;
using editortest::Pt;

class NumFormTypingTest : public editortest::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        m_savedList = editors::TransformList();
        editors::TransformList() = editors::TTransformList{};
        m_host = std::make_unique<editors::TToolHost>(State(), *Undo);
        m_host->TransformPoints = [this](const core::Matrix& m, bool selectedOnly) {
            Tools->TransformPoints(m, selectedOnly);
        };
        LoadFrames({{{0, 0, 0}, {1000, 0, 255}}});
    }
    void TearDown() override {
        m_host.reset();
        editors::TransformList() = m_savedList;
        ToolsTest::TearDown();
    }

    // Runs the window: types each text into the value box of Rotation Z and leaves it with Tab, then checks
    // what the box and the operations list show, and presses OK.
    void TypeIntoRotationZ(const std::vector<QString>& texts, double shown) {
        m_dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TNumForm&>(dialog);
            QApplication::setActiveWindow(&form);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form, support::HangLimitMs));
            ASSERT_EQ(form.seZ->Caption(), QStringLiteral("Rotation Z\u00B0"));
            for (const QString& text : texts) {
                SCOPED_TRACE(text.toStdString());
                const ui::TRect box = form.seZ->ValueBoxRect();
                QTest::mouseClick(form.seZ, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
                widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
                ASSERT_NE(editor, nullptr);
                ASSERT_TRUE(editor->hasFocus());
                editor->selectAll();
                QTest::keyClicks(editor, text);
                QTest::keyClick(editor, Qt::Key_Tab);
                EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), nullptr);
                EXPECT_FALSE(editor->hasFocus());
            }
            EXPECT_DOUBLE_EQ(form.seZ->Value(), shown);
            EXPECT_EQ(form.seZ->accessibleDescription(), QString::number(shown));
            EXPECT_EQ(form.SG->item(0, 3)->text(), QString::number(shown) + QStringLiteral("\u00B0"));
            form.bbOk->click();
        });
        EXPECT_TRUE(editors::ShowTransformForm(*m_host));
    }

    std::unique_ptr<editors::TToolHost> m_host;
    support::ScopedScriptedDialogs m_dialogs;

private:
    editors::TTransformList m_savedList;
};

TEST_F(NumFormTypingTest, ATypedRotationLeftWithTabIsTheOneOkApplies) {
    TypeIntoRotationZ({QStringLiteral("30")}, 30);
    const float c = 1000 * std::cos(30 * M_PI / 180);
    const float s = 1000 * std::sin(30 * M_PI / 180);
    ExpectPoints(Edited(), {{0, 0, 0}, {c, s, 255}});
    EXPECT_EQ(editors::TransformList().Ops[0].Z, 30);
}

TEST_F(NumFormTypingTest, ATextThatDoesNotParseLeavesValueAndBoxAsTheyWere) {
    TypeIntoRotationZ({QStringLiteral("-")}, 0);
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 0, 255}});
    // After a value was applied, a bad text keeps that value.
    TypeIntoRotationZ({QStringLiteral("30"), QStringLiteral("-")}, 30);
    EXPECT_EQ(editors::TransformList().Ops[0].Z, 30);
}

// Every byte the window could have changed: the points being edited and each stored frame.
std::vector<uint8_t> EditedBytes(const core::TPointList& points) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < points.Count(); ++i) {
        const core::T3Point& p = *points.GetPoint(i);
        const float xyzw[] = {p.X, p.Y, p.Z, p.W};
        const auto* raw = reinterpret_cast<const uint8_t*>(xyzw);
        bytes.insert(bytes.end(), raw, raw + sizeof xyzw);
        const auto* colour = reinterpret_cast<const uint8_t*>(&p.Colour);
        bytes.insert(bytes.end(), colour, colour + sizeof p.Colour);
    }
    return bytes;
}

std::vector<std::vector<uint8_t>> FrameBytes(const core::TBoxList& frames) {
    std::vector<std::vector<uint8_t>> all;
    for (int b = 0; b < frames.Count(); ++b) {
        const core::TBoxEx& box = *frames.GetFrame(b);
        std::vector<uint8_t> bytes(box.PointBytes(), box.PointBytes() + box.ByteSize());
        bytes.push_back(static_cast<uint8_t>(box.Encoding()));
        const int count = box.Count();
        const auto* raw = reinterpret_cast<const uint8_t*>(&count);
        bytes.insert(bytes.end(), raw, raw + sizeof count);
        all.push_back(std::move(bytes));
    }
    return all;
}

enum class CloseBy { CloseBox, AltF4, Reject, EscapeTwice };

// A value typed into Rotation Z is still in its open box when the window closes without OK: the window puts
// back what it had at opening, and the closing box must not run the transformation again on top of that.
TEST_F(NumFormTypingTest, ClosingWithoutOkWhileTypingLeavesPointsAndFramesAsAtOpening) {
    const std::vector<Pt> frame = {{0, 0, 0}, {1000, 0, 255}, {0, 500, 255}};
    struct Case {
        const char* name;
        CloseBy closeBy;
        bool range;
    } cases[] = {
        {"close box, one frame", CloseBy::CloseBox, false},
        {"close box, two frames", CloseBy::CloseBox, true},
        {"Alt+F4, one frame", CloseBy::AltF4, false},
        {"Alt+F4, two frames", CloseBy::AltF4, true},
        {"reject, one frame", CloseBy::Reject, false},
        {"reject, two frames", CloseBy::Reject, true},
        {"Escape twice, one frame", CloseBy::EscapeTwice, false},
        {"Escape twice, two frames", CloseBy::EscapeTwice, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editors::TransformList() = editors::TTransformList{};
        LoadFrames({frame, frame, frame}, 1);
        m_host->FirstSelectedFrame = c.range ? 0 : 1;
        m_host->LastSelectedFrame = c.range ? 1 : 1;
        const std::vector<uint8_t> editedAtOpening = EditedBytes(Edited());
        const std::vector<std::vector<uint8_t>> framesAtOpening = FrameBytes(Animation());
        int userClicks = 0;
        m_dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TNumForm&>(dialog);
            QApplication::setActiveWindow(&form);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form, support::HangLimitMs));
            form.seZ->OnUserClick = [&form, &userClicks](QWidget*) {
                ++userClicks;
                form.seXUserClick();
            };
            const ui::TRect box = form.seZ->ValueBoxRect();
            QTest::mouseClick(form.seZ, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
            widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
            ASSERT_NE(editor, nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, QStringLiteral("30"));
            ASSERT_EQ(widgets::TGCustomSpin::OpenEditor(), editor);
            switch (c.closeBy) {
            case CloseBy::CloseBox:
                form.close();
                break;
            case CloseBy::AltF4: {
                // What the window system sends for Alt+F4: a close request to the window.
                QCloseEvent close;
                QCoreApplication::sendEvent(form.windowHandle(), &close);
                break;
            }
            case CloseBy::Reject:
                form.reject();
                break;
            case CloseBy::EscapeTwice:
                // The first Escape applies the value and closes only the box; the second closes the window.
                QTest::keyClick(editor, Qt::Key_Escape);
                EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), nullptr);
                EXPECT_TRUE(form.isVisible());
                EXPECT_EQ(userClicks, 1);
                EXPECT_NE(EditedBytes(Edited()), editedAtOpening);
                QTest::keyClick(&form, Qt::Key_Escape);
                break;
            }
            EXPECT_FALSE(form.isVisible());
            QCoreApplication::processEvents();
        });
        EXPECT_FALSE(editors::ShowTransformForm(*m_host));
        QCoreApplication::processEvents();
        EXPECT_EQ(userClicks, c.closeBy == CloseBy::EscapeTwice ? 1 : 0);
        EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), nullptr);
        EXPECT_EQ(EditedBytes(Edited()), editedAtOpening);
        EXPECT_EQ(FrameBytes(Animation()), framesAtOpening);
    }
}

} // namespace
