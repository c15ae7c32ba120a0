/*
 * Tests the step editing of TBtSequence within its 64 fixed slots and the saving and loading of
 * TBtSequenceList. The helpers fill every byte of a step with one value and read back byte 0 of
 * each used step, so a sequence compares as a short list of numbers. The round-trip test saves
 * three sequences to a file, loads them back and then checks the exact bytes a one-step list
 * writes. The damage test builds streams by hand with a wrong closing tag or too many steps; a
 * stream load throws EInvalidFormat and reports the tag code, while a file load returns false and
 * keeps no sequence.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/MyListRT.h"
#include "core/Stream.h"
#include "show/BtSequenceRT.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TBtSequence;
using show::TBtSequenceList;

// The step type has one byte per slot (nine, judging by the stream layout checked below), and
// every one of them is set to v.
TBtSequence::TStep StepOf(uint8_t v) {
    TBtSequence::TStep step;
    step.fill(v);
    return step;
}

// A sequence holding steps with the given fill values.
TBtSequence SequenceOf(const std::vector<uint8_t>& values) {
    TBtSequence sequence;
    for (uint8_t v : values)
        sequence.Steps[sequence.StepCount++] = StepOf(v);
    return sequence;
}

// Reads only the first StepCount steps, so bytes left in the slots above the count do not show.
std::vector<uint8_t> Fills(const TBtSequence& sequence) {
    std::vector<uint8_t> fills;
    for (int i = 0; i < sequence.StepCount; ++i)
        fills.push_back(sequence.Steps[i][0]);
    return fills;
}

TEST(BtSequence, EditsStepsWithinTheSixtyFourSlots) {
    struct Case {
        const char* what;
        std::vector<uint8_t> start;
        void (*edit)(TBtSequence&);
        std::vector<uint8_t> expected;
    };
    // InsertStep(i) puts a copy of step i before it, and does nothing when i equals the count or
    // the sequence is empty. AddStep(i) appends a copy of step i; an index outside the used steps,
    // such as 64 or -1, appends an all-zero step.
    const Case cases[] = {
        {"insert at 0 repeats the step", {1, 2}, [](TBtSequence& s) { s.InsertStep(0); }, {1, 1, 2}},
        {"insert past the end", {1, 2}, [](TBtSequence& s) { s.InsertStep(2); }, {1, 2}},
        {"insert into an empty one", {}, [](TBtSequence& s) { s.InsertStep(0); }, {}},
        {"delete at 0", {1, 2}, [](TBtSequence& s) { s.DeleteStep(0); }, {2}},
        {"delete past the end", {1, 2}, [](TBtSequence& s) { s.DeleteStep(2); }, {1, 2}},
        {"delete at -1", {1, 2}, [](TBtSequence& s) { s.DeleteStep(-1); }, {1, 2}},
        {"add a copy", {1, 2}, [](TBtSequence& s) { s.AddStep(0); }, {1, 2, 1}},
        {"add from outside", {1, 2}, [](TBtSequence& s) { s.AddStep(64); }, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBtSequence sequence = SequenceOf(c.start);
        c.edit(sequence);
        EXPECT_EQ(Fills(sequence), c.expected);
    }

    // DeleteStep leaves the old bytes in the freed last slot.
    TBtSequence sequence = SequenceOf({1, 2, 3});
    sequence.DeleteStep(1);
    EXPECT_EQ(sequence.Steps[2], StepOf(3));

    // A full sequence ignores AddStep and InsertStep.
    TBtSequence full;
    // Each AddStep(-1) appends a zero step until all 64 slots are used.
    for (int i = 0; i < TBtSequence::MaxSteps; ++i)
        full.AddStep(-1);
    ASSERT_EQ(full.StepCount, 64);
    full.AddStep(0);
    full.InsertStep(0);
    EXPECT_EQ(full.StepCount, 64);
}

TEST(BtSequence, ListRoundTripsThroughItsFile) {
    TBtSequenceList list;
    for (int i = 0; i < 3; ++i) {
        auto sequence = std::make_unique<TBtSequence>();
        // The names carry a non-ASCII character to exercise the UTF-16 text, and the step counts
        // 0, 30 and 60 cover an empty sequence and one near full.
        sequence->Name = u"Sequence \u00e4" + std::u16string(1, static_cast<char16_t>(u'1' + i));
        for (int s = 0; s < i * 30; ++s)
            sequence->Steps[sequence->StepCount++] = StepOf(static_cast<uint8_t>(s + i));
        list.Add(std::move(sequence));
    }
    const std::string path = support::TempDir() + "/zudoraqv3.bts";
    ASSERT_TRUE(list.SaveToFile(path));

    TBtSequenceList loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path));
    EXPECT_EQ(support::Messages().Count(), 0u);
    ASSERT_EQ(loaded.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.GetItem(i)->Name, list.GetItem(i)->Name);
        EXPECT_EQ(loaded.GetItem(i)->StepCount, i * 30);
        EXPECT_EQ(Fills(*loaded.GetItem(i)), Fills(*list.GetItem(i)));
    }
    // GetItem answers nullptr on either side of the valid range instead of failing.
    EXPECT_EQ(loaded.GetItem(3), nullptr);
    EXPECT_EQ(loaded.GetItem(-1), nullptr);

    // The stream as laid out: u16 1, u16 count, each sequence, u16 0.
    core::TMemoryStream stream;
    TBtSequenceList one;
    auto sequence = std::make_unique<TBtSequence>();
    sequence->Name = u"A";
    sequence->AddStep(-1);
    one.Add(std::move(sequence));
    one.SaveToStream(stream);
    // Words are little-endian. The list writes 1 and a count of 1; the sequence writes tag 1, then
    // its name as WriteWideStr lays it out (the word 2, then 'A' as one UTF-16 unit), then a step
    // count of 1.
    std::vector<uint8_t> expected{1, 0, 1, 0, /* sequence */ 1, 0, 2, 0, 'A', 0, 1, 0};
    expected.insert(expected.end(), 9, 0);                    // the step
    expected.insert(expected.end(), {0, 0, /* list */ 0, 0}); // closing tags
    EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);
}

TEST(BtSequence, DamagedStreamsAreRefusedWithTheTagError) {
    // Builds a one-sequence list stream whose nine-byte steps are all 7. It rewinds to position 0
    // so that the load reads from the start.
    auto stream = [](uint16_t steps, uint16_t closing) {
        auto s = std::make_unique<core::TMemoryStream>();
        core::WriteWord(*s, 1);
        core::WriteWord(*s, 1);
        core::WriteWord(*s, 1);
        core::WriteWideStr(*s, u"X");
        core::WriteWord(*s, steps);
        for (int i = 0; i < steps * 9; ++i) {
            const uint8_t b = 7;
            s->WriteBuffer(&b, 1);
        }
        core::WriteWord(*s, closing);
        core::WriteWord(*s, 0);
        s->SetPosition(0);
        return s;
    };
    struct Case {
        uint16_t steps;
        uint16_t closing;
        const char* message;
    };
    // Judging by the cases, the message shows the value read and the one allowed: a closing word
    // of 5 where 0 is due, or 65 steps where at most 64 fit. Exactly 64 steps load.
    const Case cases[] = {
        {2, 5, "Wrong file format, tag code=5:0"},
        {65, 0, "Wrong file format, tag code=65:64"},
        {64, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        support::Messages().Clear();
        TBtSequenceList list;
        auto s = stream(c.steps, c.closing);
        if (!c.message) {
            list.LoadFromStream(*s, 0);
            EXPECT_EQ(list.GetItem(0)->StepCount, 64);
            continue;
        }
        EXPECT_THROW(list.LoadFromStream(*s, 0), core::EInvalidFormat);
        EXPECT_TRUE(support::Messages().Saw(c.message));
    }

    // Through the file, a refused stream keeps no sequence.
    const std::string path = support::TempDir() + "/bad.bte";
    {
        core::TFileStream file(path, core::TFileStream::Mode::Create);
        file.WriteBuffer(core::ListFileHeaderText, core::ListFileHeaderSize);
        // The file is the list header text followed by a stream with 70 steps, so the header
        // passes and the step count is what gets refused.
        auto s = stream(70, 0);
        file.CopyFrom(*s, 0);
    }
    support::Messages().Clear();
    TBtSequenceList list;
    // Through a file the refusal becomes a false result, not an exception, and the list stays
    // empty.
    EXPECT_FALSE(list.LoadFromFile(path));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(support::Messages().Saw("Wrong file format, tag code=70:64"));
}

} // namespace
