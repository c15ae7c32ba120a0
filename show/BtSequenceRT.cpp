/*
 * Keeps a list of named step sequences, each a fixed array of MaxSteps raw steps with StepCount in
 * use, and edits those steps in place. A sequence and the list are each written as an open tag, a
 * 16-bit count, the items and a close tag. Loading checks each tag and throws EInvalidFormat when
 * one is wrong.
 */
#include "show/BtSequenceRT.h"

#include <algorithm>

#include "core/Exceptions.h"
#include "core/SystemRT.h"

namespace show {

namespace {

constexpr uint16_t OpenTag = 1;
constexpr uint16_t CloseTag = 0;

// The tag check has told the user; the load stops here rather than read on out of step.
void RequireTag(core::TStream& stream, uint16_t expected) {
    const uint16_t tag = core::CheckTag(stream, expected);
    if (tag != expected)
        throw core::EInvalidFormat("Wrong file format, tag code=" + std::to_string(tag) + ":" +
                                   std::to_string(expected));
}

} // namespace

void TBtSequence::AddStep(int from) {
    if (StepCount >= MaxSteps)
        return;
    TStep step{};
    // The copied slot may lie past StepCount, since only MaxSteps bounds `from`; otherwise the new
    // step is zeroed.
    if (from >= 0 && from < MaxSteps)
        step = Steps[static_cast<size_t>(from)];
    Steps[static_cast<size_t>(StepCount)] = step;
    ++StepCount;
}

void TBtSequence::InsertStep(int at) {
    if (StepCount <= 0 || StepCount >= MaxSteps || at < 0 || at >= StepCount)
        return;
    // The slot at `at` keeps its step, so that step appears twice: A,B,C with at=1 becomes
    // A,B,B,C.
    std::copy_backward(Steps.begin() + at, Steps.begin() + StepCount, Steps.begin() + StepCount + 1);
    ++StepCount;
}

void TBtSequence::DeleteStep(int at) {
    if (StepCount <= 0 || at < 0 || at >= StepCount)
        return;
    // The old last slot is not cleared; it simply falls beyond StepCount.
    std::copy(Steps.begin() + at + 1, Steps.begin() + StepCount, Steps.begin() + at);
    --StepCount;
}

void TBtSequence::SaveToStream(core::TStream& stream) const {
    // The count goes out as one 16-bit word.
    const int count = std::clamp<int32_t>(StepCount, 0, MaxSteps);
    core::WriteWord(stream, OpenTag);
    core::WriteWideStr(stream, Name);
    core::WriteWord(stream, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i)
        stream.WriteBuffer(Steps[static_cast<size_t>(i)].data(), StepSize);
    core::WriteWord(stream, CloseTag);
}

void TBtSequence::LoadFromStream(core::TStream& stream) {
    RequireTag(stream, OpenTag);
    std::u16string name = core::ReadWideStr(stream);
    const uint16_t count = core::ReadWord(stream);
    // More steps than the slots hold: told and refused as a wrong tag is.
    if (count > MaxSteps) {
        const std::string text =
            "Wrong file format, tag code=" + std::to_string(count) + ":" + std::to_string(MaxSteps);
        core::WideMsgDlg(os::Utf8ToUtf16(text), os::mtError, os::mbOK);
        throw core::EInvalidFormat(text);
    }
    // Name, count and steps are committed only after the close tag checks, so a load that throws
    // leaves the sequence unchanged. Slots past the count keep their old steps.
    std::array<TStep, MaxSteps> steps = Steps;
    for (int i = 0; i < count; ++i)
        stream.ReadBuffer(steps[static_cast<size_t>(i)].data(), StepSize);
    RequireTag(stream, CloseTag);
    Name = std::move(name);
    StepCount = count;
    Steps = steps;
}

TBtSequence* TBtSequenceList::GetItem(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return ItemAs<TBtSequence>(index);
}

void TBtSequenceList::SaveToStream(core::TStream& stream) {
    // The count is one word, so items past 65535 are not written.
    const int count = std::min(Count(), 0xFFFF);
    core::WriteWord(stream, OpenTag);
    core::WriteWord(stream, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i)
        GetItem(i)->SaveToStream(stream);
    core::WriteWord(stream, CloseTag);
}

void TBtSequenceList::LoadFromStream(core::TStream& stream, int flags) {
    (void)flags;
    RequireTag(stream, OpenTag);
    const uint16_t count = core::ReadWord(stream);
    // Items are appended to those already held. Each is added once its own load succeeds, so a
    // throw partway keeps the earlier ones.
    for (int i = 0; i < count; ++i) {
        auto sequence = std::make_unique<TBtSequence>();
        sequence->LoadFromStream(stream);
        Add(std::move(sequence));
    }
    RequireTag(stream, CloseTag);
}

} // namespace show
