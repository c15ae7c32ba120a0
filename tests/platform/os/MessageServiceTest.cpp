/*
 * Tests the os message routines: the default answer for each button set, what happens with no
 * message service installed, UTF-16/UTF-8 conversion including broken input, and the test
 * support's RecordingMessages. The test with no service removes the installed service, then puts
 * support::Messages back before any expectation runs, so later tests always see it installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os/MessageService.h"
#include "tests/support/TestEnv.h"

namespace {

TEST(MessageService, DefaultAnswerIsOkElseYesElseTheFirstButton) {
    struct Case {
        unsigned buttons;
        int expected;
    };
    // OK wins when offered, then Yes, then the other buttons in a fixed order; for example, Retry
    // with Cancel gives mrCancel. Help alone and an empty set give mrNone, so Help never counts as
    // an answer.
    const Case dialogs[] = {
        {os::mbOK, os::mrOk},
        {os::mbOK | os::mbCancel | os::mbYes, os::mrOk},
        {os::mbYes | os::mbNo, os::mrYes},
        {os::mbNo | os::mbCancel, os::mrNo},
        {os::mbAbort | os::mbRetry | os::mbIgnore, os::mrAbort},
        {os::mbRetry | os::mbCancel, os::mrCancel},
        {os::mbYesToAll | os::mbHelp, os::mrYesToAll},
        {os::mbHelp, os::mrNone},
        {0, os::mrNone},
    };
    for (const Case& c : dialogs) {
        // The trace tags each failure with its row's button value, because every row shares one
        // EXPECT line.
        SCOPED_TRACE(::testing::Message() << "buttons " << c.buttons);
        EXPECT_EQ(os::DefaultDialogResult(c.buttons), c.expected);
    }
    // Without a default-button flag the answer is the set's first button, so MB_RETRYCANCEL gives
    // IDRETRY, unlike the dialog rule. Icon flags do not change the answer.
    const Case boxes[] = {
        {os::MB_OK | os::MB_ICONINFORMATION, os::IDOK},
        {os::MB_OKCANCEL | os::MB_ICONQUESTION, os::IDOK},
        {os::MB_ABORTRETRYIGNORE, os::IDABORT},
        {os::MB_YESNOCANCEL, os::IDYES},
        {os::MB_YESNO, os::IDYES},
        {os::MB_RETRYCANCEL, os::IDRETRY},
        // A box whose flags name another default button answers with that one; one it does not have, the first.
        {os::MB_YESNO | os::MB_ICONWARNING | os::MB_DEFBUTTON2, os::IDNO},
        {os::MB_YESNOCANCEL | os::MB_DEFBUTTON3, os::IDCANCEL},
        {os::MB_ABORTRETRYIGNORE | os::MB_DEFBUTTON2, os::IDRETRY},
        {os::MB_OK | os::MB_DEFBUTTON2, os::IDOK},
        {os::MB_YESNO | os::MB_DEFBUTTON3, os::IDYES},
    };
    for (const Case& c : boxes) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.buttons);
        EXPECT_EQ(os::DefaultMessageBoxResult(c.buttons), c.expected);
    }
}

TEST(MessageService, WithoutAServiceMessagesGoToStandardErrorAndNobodyWaits) {
    // With no service installed, os::Messages still answers: each call prints a line to standard
    // error and returns the default answer without waiting.
    os::SetMessageService(nullptr);
    ::testing::internal::CaptureStderr();
    const int dialog =
        os::Messages().MessageDialog(u"Gr\u00fc\u00dfe \U0001F600", os::mtConfirmation, os::mbYes | os::mbNo, 0);
    const int box = os::Messages().MessageBox(nullptr, u"Body", u"Caption", os::MB_OKCANCEL);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    os::SetMessageService(&support::Messages());

    EXPECT_EQ(dialog, os::mrYes);
    EXPECT_EQ(box, os::IDOK);
    // A dialog prints its text, and a box prints its caption, a colon, then its body, each on a
    // line prefixed "[message] ".
    EXPECT_EQ(printed, "[message] Gr\xc3\xbc\xc3\x9f"
                       "e \xf0\x9f\x98\x80\n[message] Caption: Body\n");
}

TEST(MessageService, TextConvertsBetweenUtf16AndUtf8) {
    const std::u16string wide = u"A\u00e9\u20ac\U0001F600";
    const std::string narrow = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(os::Utf16ToUtf8(wide), narrow);
    EXPECT_EQ(os::Utf8ToUtf16(narrow), wide);

    // Broken input gives replacement characters, never a crash or a read past the end.
    EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    // Each bad input gives a fixed number of replacement characters: one for the truncated
    // sequence, two for the overlong pair, three for the encoded surrogate, and one for the stray
    // byte, with the following 'a' kept.
    const Case bad[] = {
        {"\xc3", u"\uFFFD"},                     // cut short
        {"\xc0\xaf", u"\uFFFD\uFFFD"},           // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xff"
         "a",
         u"\uFFFDa"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(os::Utf8ToUtf16(c.bytes), c.expected);
    }
}

TEST(RecordingMessages, AnswersFromItsQueueThenWithTheDefault) {
    support::RecordingMessages& messages = support::Messages();
    EXPECT_EQ(messages.Count(), 0u) << "cleared before every test";
    // A queued answer is used only by the next question; the box after it falls back to its
    // default, IDOK.
    messages.QueueAnswer(os::mrNo);
    EXPECT_EQ(os::Messages().MessageDialog(u"Save changes?", os::mtConfirmation, os::mbYes | os::mbNo, 7), os::mrNo);
    EXPECT_EQ(os::Messages().MessageBox(nullptr, u"Done", u"Information", 64), os::IDOK);
    os::Messages().Beep();

    // Beep is counted apart from messages, so the dialog and the box give two messages and the
    // beep gives one beep.
    ASSERT_EQ(messages.Count(), 2u);
    const auto all = messages.Messages();
    EXPECT_EQ(all[0].source, support::RecordingMessages::Source::Dialog);
    EXPECT_EQ(all[0].TextUtf8(), "Save changes?");
    EXPECT_EQ(all[0].kind, os::mtConfirmation);
    EXPECT_EQ(all[0].helpContext, 7);
    EXPECT_EQ(all[1].source, support::RecordingMessages::Source::Box);
    EXPECT_EQ(messages.Last().CaptionUtf8(), "Information");
    EXPECT_EQ(messages.Last().flags, 64u);
    // Saw matches part of a recorded message's text.
    EXPECT_TRUE(messages.Saw("changes"));
    EXPECT_FALSE(messages.Saw("nothing like this"));
    EXPECT_EQ(messages.Beeps(), 1);
}

} // namespace
