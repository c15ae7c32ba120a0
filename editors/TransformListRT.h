#pragma once

#include <array>
#include <cstdint>

#include "core/MatrixRT.h"

namespace os {
class TIniFile;
}

namespace editors {

// One numeric operation of the transformation list: rotation in whole degrees, size in whole percent,
// position in frame units.
enum class TransformCode : int16_t { Rotation = 0, Size = 1, Position = 2 };

struct TTransformOp {
    TransformCode Code = TransformCode::Rotation;
    int32_t X = 0, Y = 0, Z = 0;
};

// The process-wide list of operations shared by the transformation window and the editor's repeat
// commands. It always holds at least one operation.
struct TTransformList {
    static constexpr int MaxOps = 16;
    int32_t Count = 1;
    std::array<TTransformOp, MaxOps> Ops{};
};

TTransformList& TransformList();
// The composed matrix of the list: every operation acts after the ones before it.
void BuildTransformMatrix(core::Matrix& m);
core::Matrix BuildTransformMatrix(const TTransformList& list);
// Section "NumEdit": "Count", and "Code<n>", "X<n>", "Y<n>", "Z<n>" for n = 0..15.
void LoadTransformList(const os::TIniFile& ini);
void SaveTransformList(os::TIniFile& ini);

} // namespace editors
