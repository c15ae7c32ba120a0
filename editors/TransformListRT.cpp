/*
 * Keeps one process-wide list of numeric operations, turns it into a single matrix and carries it
 * to and from the settings file. BuildTransformMatrix walks the first Count slots in order and
 * folds each rotation, size or position into the matrix built so far. LoadTransformList and
 * SaveTransformList move all sixteen slots through the "NumEdit" section, whatever Count says.
 */
#include "editors/TransformListRT.h"

#include <algorithm>
#include <numbers>
#include <string>

#include "platform/os/IniFile.h"

namespace editors {

namespace {
TTransformList g_list;
const char* const Section = "NumEdit";
constexpr float DegToRad = std::numbers::pi_v<float> / 180.0f;
} // namespace

TTransformList& TransformList() {
    return g_list;
}

core::Matrix BuildTransformMatrix(const TTransformList& list) {
    core::Matrix m = core::Identity;
    // Count is clamped to 1..16 here as well, so a list with Count 0 still composes its first
    // slot, and a larger Count never reads past the array.
    const int count = std::clamp(list.Count, 1, TTransformList::MaxOps);
    for (int i = 0; i < count; ++i) {
        const TTransformOp& op = list.Ops[static_cast<size_t>(i)];
        const float x = static_cast<float>(op.X), y = static_cast<float>(op.Y), z = static_cast<float>(op.Z);
        switch (op.Code) {
        case TransformCode::Rotation:
            m = core::ChainMatrices({m, core::RotateXMatrix(x * DegToRad), core::RotateYMatrix(y * DegToRad),
                                     core::RotateZMatrix(z * DegToRad)});
            break;
        case TransformCode::Size:
            // Percent becomes a factor: X 50, Y 200 and Z 100 scale by 0.5, 2 and 1.
            m = core::MatrixMultiply(core::ScaleMatrix(x / 100.0f, y / 100.0f, z / 100.0f), m);
            break;
        case TransformCode::Position:
            m = core::MatrixMultiply(core::TranslateMatrix(x, y, z), m);
            break;
        }
    }
    return m;
}

void BuildTransformMatrix(core::Matrix& m) {
    m = BuildTransformMatrix(g_list);
}

void LoadTransformList(const os::TIniFile& ini) {
    // Every read falls back on the value the slot already holds, so a key missing from the file
    // leaves that part of the list unchanged.
    g_list.Count = std::clamp(ini.ReadInteger(Section, "Count", g_list.Count), 1, TTransformList::MaxOps);
    // Slots beyond Count are read too, so they keep their values for when Count is raised again.
    for (int n = 0; n < TTransformList::MaxOps; ++n) {
        TTransformOp& op = g_list.Ops[static_cast<size_t>(n)];
        const std::string k = std::to_string(n);
        const int code = ini.ReadInteger(Section, "Code" + k, static_cast<int>(op.Code));
        // An unknown code from a hand-edited file would compose to nothing: it is ignored, and the slot keeps
        // the operation it had.
        if (code >= 0 && code <= 2)
            op.Code = static_cast<TransformCode>(code);
        op.X = ini.ReadInteger(Section, "X" + k, op.X);
        op.Y = ini.ReadInteger(Section, "Y" + k, op.Y);
        op.Z = ini.ReadInteger(Section, "Z" + k, op.Z);
    }
}

void SaveTransformList(os::TIniFile& ini) {
    ini.WriteInteger(Section, "Count", g_list.Count);
    for (int n = 0; n < TTransformList::MaxOps; ++n) {
        const TTransformOp& op = g_list.Ops[static_cast<size_t>(n)];
        const std::string k = std::to_string(n);
        ini.WriteInteger(Section, "Code" + k, static_cast<int>(op.Code));
        ini.WriteInteger(Section, "X" + k, op.X);
        ini.WriteInteger(Section, "Y" + k, op.Y);
        ini.WriteInteger(Section, "Z" + k, op.Z);
    }
}

} // namespace editors
