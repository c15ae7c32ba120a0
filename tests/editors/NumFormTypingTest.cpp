// The transformation window works with what its value boxes show: a value typed into a box and left with Tab
// is the value OK applies.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cmath>
#include <memory>

#include "editors/NumFR.h"
#include "editors/ToolHostRT.h"
#include "editors/TransformListRT.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/support/ScriptedDialogs.h"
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
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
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

} // namespace
