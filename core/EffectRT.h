#pragma once

// Effects: time turned into a 4x4 transform (rotation, scaling, translation, shear, perspective or a path
// of key poses), driven by a waveform, and the effect lists that compose them. Frame lists carry two
// effect lists that animate their frames during playback and preview; an LES file holds one key-path
// effect.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MatrixRT.h"
#include "core/MyListRT.h"
#include "core/SystemRT.h"

namespace core {

// The transform an effect produces; v = From + (To - From) x phase.
enum EffectKind : uint8_t {
    EffectRotateX = 1, // rotation about X by v degrees
    EffectRotateY = 2,
    EffectRotateZ = 3,
    EffectScaleX = 4, // scaling of X alone by v
    EffectScaleY = 5,
    EffectScaleZ = 6,
    EffectMoveX = 7, // translation along X by v
    EffectMoveY = 8,
    EffectMoveZ = 9,
    EffectKeyPath = 10,
    EffectRotate = 11, // combined rotation
    EffectScale = 12,  // combined scaling
    EffectMove = 13,   // combined translation
    EffectPerspective = 14,
    EffectShearX = 15, // X' = X + (v / 100) Y
    EffectShearY = 16, // Y' = Y + (v / 100) X
};

// One pose of a key path (40 bytes in streams). Rotations are radians for key paths and turns for the
// combined rotation; Length is the key's share of the path.
struct TEffectKey {
    float RotX = 0.0f;
    float RotY = 0.0f;
    float RotZ = 0.0f;
    float SizeX = 0.0f;
    float SizeY = 0.0f;
    float SizeZ = 0.0f;
    float MoveX = 0.0f;
    float MoveY = 0.0f;
    float MoveZ = 0.0f;
    float Length = 0.0f;

    friend bool operator==(const TEffectKey&, const TEffectKey&) = default;
};

// One effect. The fields from Kind to Reserved are the 64-byte record of the effect stream, in order.
class TEffect : public TListItem {
public:
    static constexpr int RecordSize = 64;
    static constexpr int KeySize = 40;

    // Create: no keys, the kind set, then Reset.
    explicit TEffect(uint8_t kind);

    std::vector<TEffectKey> Keys;
    uint8_t Kind = 0;
    uint8_t Waveform = 0;
    float From = 0.0f;
    float To = 0.0f;
    float Period = 1.0f; // seconds
    int16_t CurveIndex = 0;
    float Delay = 0.0f;    // seconds
    double Duration = 1.0; // seconds
    double Cycle = 2.0;    // seconds
    bool Clamp = false;
    bool NoneBefore = false;
    bool NoneAfter = false;
    bool Repeat = false;
    float StaticX = 0.0f;
    float StaticY = 0.0f;
    float StaticZ = 0.0f;
    int16_t PercentX = 100;
    int16_t PercentY = 100;
    int16_t PercentZ = 100;
    std::array<uint8_t, 6> Reserved{};
    EaseRecord EaseTime;
    EaseRecord EasePhase;

    int KeyCount() const { return static_cast<int>(Keys.size()); }

    // The defaults of the current kind; frees the keys and resets both easing records.
    void Reset();
    // The transform at t seconds; false when the effect contributes nothing at t.
    bool GetMatrix(double t, Matrix& m) const;

    void SaveToStream(TStream& stream) const;
    // Resets, then reads one effect. Throws EReadError on a short stream or a key count beyond it.
    void LoadFromStream(TStream& stream);
    // Reads an LES file (one effect stream, no file header), telling the user what went wrong; true when
    // the file was read whole.
    bool LoadFromFile(const std::string& fileName);
};

// An easing record is in use when its first byte is not 0.
inline bool EaseInUse(const EaseRecord& record) {
    return record.flags0 != 0;
}

// The waveform of an effect: its value at t for a period p.
double WaveValue(int type, double t, double p);
// n levels from 0 to 1 for x in [0, 1]; x above 1 counts by its fraction.
double Steps(int n, double x);

// The program-wide intensity curve that effects with a CurveIndex of 1..255 take their phase from. No
// table is present until one is set; effects then use 1.
using TIntensityCurve = std::array<float, 256>;
void SetIntensityCurve(const TIntensityCurve* curve); // not owned; nullptr removes it
const TIntensityCurve* IntensityCurve();

// Throws EInvalidFormat when the list stream at the stream's position begins with a list version this
// program does not know; the position stays where it was.
void RequireKnownListVersion(TStream& stream);

// A list of effects composed into one matrix; the first effect acts first on a point.
class TEffList : public TMyList {
public:
    static constexpr ListSignature Signature{'E', 'f', 'f', 'L', 's', 't', 0x1A, 0x00};
    static constexpr uint16_t EffStreamVersion = 1;

    TEffect* Items(int index) const { return ItemAs<TEffect>(index); }

    ListSignature GetSignature() const override { return Signature; }
    void SaveToStream(TStream& stream) override;
    // Appends the effects of the stream to the list.
    void LoadFromStream(TStream& stream, int flags) override;
    // An LES file becomes a list of its one key-path effect; any other file is read as a list file.
    bool LoadFromFile(const std::string& fileName) override;

    // A copy made through the stream form. Throws what the stream throws.
    virtual std::unique_ptr<TEffList> Clone();
    // The product of the effects' matrices at t, in list order; the identity for an empty list.
    virtual Matrix GetMatrix(double t) const;
};

} // namespace core
