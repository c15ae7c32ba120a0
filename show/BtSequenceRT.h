#pragma once

// Sequences of effect states for the beam-table module, played one step per beat, and the list files
// (".bts" for the BT module, ".bte" for the BTX module) that hold them.

#include <array>
#include <cstdint>
#include <string>

#include "core/MyListRT.h"

namespace show {

class TBtSequence : public core::TListItem {
public:
    static constexpr int MaxSteps = 64;
    static constexpr int StepSize = 9;
    using TStep = std::array<uint8_t, StepSize>;

    std::u16string Name;
    // Steps in use, 0..MaxSteps.
    int32_t StepCount = 0;
    std::array<TStep, MaxSteps> Steps{};

    // Appends a copy of step from (nine zero bytes when from is no slot); nothing when the sequence is full.
    void AddStep(int from);
    // Repeats step at: the steps from it move up one slot. Nothing when the sequence is empty or full or
    // at is not a step.
    void InsertStep(int at);
    // Removes step at; the last slot keeps its old bytes. Nothing when at is not a step.
    void DeleteStep(int at);

    void SaveToStream(core::TStream& stream) const;
    // Throws EInvalidFormat, after telling the user, for a wrong tag or more steps than a sequence holds.
    void LoadFromStream(core::TStream& stream);
};

class TBtSequenceList : public core::TMyList {
public:
    static constexpr core::ListSignature Signature{'B', 't', 'S', 'e', 'q', 's', 0x1A, 0x00};
    // Extensions of the two files beside the program.
    static constexpr const char* BtExtension = ".bts";
    static constexpr const char* BtxExtension = ".bte";

    // The sequence at a 0-based index; nullptr outside the list.
    TBtSequence* GetItem(int index) const;
    void Add(std::unique_ptr<TBtSequence> sequence) { TMyList::Add(std::move(sequence)); }

    // The list's own stream, without the base part other lists start with.
    void SaveToStream(core::TStream& stream) override;
    // Appends the sequences of the stream; a damaged stream throws (a file load then keeps nothing).
    void LoadFromStream(core::TStream& stream, int flags) override;
    core::ListSignature GetSignature() const override { return Signature; }
};

} // namespace show
