/*
 * Turns animation effects into transformation matrices and keeps them in streams and files.
 * TEffect::GetMatrix takes a time through the repeat wrap, the delay and the clamp window. The
 * phase then comes from a WaveValue waveform, an entry of the shared intensity curve, or a walk
 * along the keys, and from it a rotation, scale, translation, shear or perspective matrix.
 * TEffList::GetMatrix multiplies together the matrices of its effects that return true. Effects
 * are written as tagged records whose field order SaveToStream and LoadFromStream must keep in
 * step; TEffList wraps them in the base list's stream data with a count and an end tag.
 */
#include "core/EffectRT.h"

#include "core/FileTypes.h"
#include "platform/os/MessageService.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <numbers>
#include <random>

namespace core {

namespace {

// EffectEndTag and EffListEndTag are 0, which is also how LoadFromStream recognises a stream
// without easing records.
constexpr uint16_t EffectRecordTag = 1;
constexpr uint16_t EffectEaseTag = 2;
constexpr uint16_t EffectEndTag = 0;
constexpr uint16_t EffListEndTag = 0;
// Curve indices 1..255 make an effect read the intensity curve instead of its waveform; 0 and any
// other value use the waveform.
constexpr int FirstCurveIndex = 1;
constexpr int LastCurveIndex = 255;
// The perspective effect's strength per unit of StaticX.
constexpr double PerspectivePerUnit = -0.0000002;
// Combined translations are given in parts of the frame's half width.
constexpr double FrameHalfWidth = 32767.0;
constexpr double DegToRad = std::numbers::pi / 180.0;
constexpr double TwoPi = 2.0 * std::numbers::pi;

// Shared by every effect; only the pointer is stored, so the curve must stay alive while it is
// set. Null makes curve-driven effects use phase 1.
std::atomic<const TIntensityCurve*> g_intensityCurve{nullptr};

// The part after the point, with the sign of x.
double Frac(double x) {
    // Frac(2.75) is 0.75, Frac(-1.25) is -0.25.
    return x - std::trunc(x);
}

double Random01() {
    // One generator per thread, seeded once from random_device, so threads never share generator
    // state and results differ from run to run.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

bool Usable(double value) {
    // Unlike CannotDivideBy, infinity is rejected too: wrapping by an infinite period would
    // multiply 0 by infinity.
    return std::isfinite(value) && value != 0.0;
}

// Where a step of an effect would divide by a period or a key length of 0 (or by one that is not a number),
// that step alone is guarded; everything that does not divide by it keeps its value.
bool CannotDivideBy(double value) {
    return value == 0.0 || std::isnan(value);
}

// The place u (0..1) along a key of the given length. A key of no length is only ever reached at its
// start, so it is taken from there.
double AlongKey(double a, double length) {
    // Example: 3 along a key of length 4 gives 0.75; values outside 0..1 are pinned.
    return CannotDivideBy(length) ? 0.0 : std::clamp(a / length, 0.0, 1.0);
}

// True when the waveform's value at t divides by the period P: steady parts (before the start, after the
// end of a single run) and the random waveforms do not.
bool WaveDividesByPeriod(int type, double t, double p) {
    // Ramps and single bounces read t / p only between 0 and p; outside that they return 0 or 1.
    if (type == 2 || (type >= 14 && type <= 18))
        return !(t < 0) && !(t > p);
    // Types 3..12 and 19..29 always divide; 0, 1, 13, 30..35 and unknown types never do.
    return (type >= 3 && type <= 12) || (type >= 19 && type <= 29);
}

float Lerp(float a, float b, double u) {
    // Interpolates in double and rounds to float once.
    return static_cast<float>(a + (static_cast<double>(b) - a) * u);
}

// All ten key fields are interpolated, Length included.
TEffectKey LerpKey(const TEffectKey& a, const TEffectKey& b, double u) {
    TEffectKey k;
    k.RotX = Lerp(a.RotX, b.RotX, u);
    k.RotY = Lerp(a.RotY, b.RotY, u);
    k.RotZ = Lerp(a.RotZ, b.RotZ, u);
    k.SizeX = Lerp(a.SizeX, b.SizeX, u);
    k.SizeY = Lerp(a.SizeY, b.SizeY, u);
    k.SizeZ = Lerp(a.SizeZ, b.SizeZ, u);
    k.MoveX = Lerp(a.MoveX, b.MoveX, u);
    k.MoveY = Lerp(a.MoveY, b.MoveY, u);
    k.MoveZ = Lerp(a.MoveZ, b.MoveZ, u);
    k.Length = Lerp(a.Length, b.Length, u);
    return k;
}

// Rz x Ry x Rx: X turns first.
Matrix RotationZYX(double x, double y, double z) {
    return ChainMatrices({RotateXMatrix(static_cast<float>(x)), RotateYMatrix(static_cast<float>(y)),
                          RotateZMatrix(static_cast<float>(z))});
}

// Field order and widths must match ReadEase.
void WriteEase(TStream& stream, const EaseRecord& r) {
    WriteLE<uint8_t>(stream, r.flags0);
    WriteLE<uint8_t>(stream, r.flags1);
    WriteLE<int16_t>(stream, r.p0);
    WriteLE<int16_t>(stream, r.p1);
    WriteLE<int16_t>(stream, r.p2);
    WriteLE<int16_t>(stream, r.p3);
    stream.WriteBuffer(r.rest, sizeof(r.rest));
}

void ReadEase(TStream& stream, EaseRecord& r) {
    r.flags0 = ReadLE<uint8_t>(stream);
    r.flags1 = ReadLE<uint8_t>(stream);
    r.p0 = ReadLE<int16_t>(stream);
    r.p1 = ReadLE<int16_t>(stream);
    r.p2 = ReadLE<int16_t>(stream);
    r.p3 = ReadLE<int16_t>(stream);
    stream.ReadBuffer(r.rest, sizeof(r.rest));
}

// Ten floats in a fixed order that ReadKey reads back the same way.
void WriteKey(TStream& stream, const TEffectKey& k) {
    for (float f : {k.RotX, k.RotY, k.RotZ, k.SizeX, k.SizeY, k.SizeZ, k.MoveX, k.MoveY, k.MoveZ, k.Length})
        WriteLE<float>(stream, f);
}

TEffectKey ReadKey(TStream& stream) {
    TEffectKey k;
    for (float* f : {&k.RotX, &k.RotY, &k.RotZ, &k.SizeX, &k.SizeY, &k.SizeZ, &k.MoveX, &k.MoveY, &k.MoveZ, &k.Length})
        *f = ReadLE<float>(stream);
    return k;
}

void ShowInfo(const std::string& text) {
    WideMsgDlg(os::Utf8ToUtf16(text), os::mtInformation, os::mbOK);
}

} // namespace

// ---- Waveforms ------------------------------------------------------------------------------------------

double Steps(int n, double x) {
    // A staircase of n levels from 0 to 1: n = 4 gives 0, 1/3, 2/3 and 1; x = 0.6 gives trunc(2.4)
    // / 3 = 0.667 and x = 0.8 reaches the top step. Values above 1 wrap first, while exactly 1
    // stays 1.
    if (x > 1.0)
        x = Frac(x);
    if (n * x < n - 1)
        return std::trunc(n * x) / (n - 1);
    return 1.0;
}

double WaveValue(int type, double t, double p) {
    static constexpr int StepLevels[] = {2, 3, 4, 6, 8, 16};
    // h is computed for every type, even those that ignore it; GetMatrix keeps a period of 0 from
    // reaching the types that use it.
    const double h = t / p;
    switch (type) {
    case 2:
        if (t < 0)
            return 0.0;
        return t > p ? 1.0 : h;
    case 3: {
        // A triangle over 2p: t = p / 2 gives 0.5 and t = p gives 1.
        const double m = Frac(t / (2 * p));
        return m > 0.5 ? 2 * (1 - m) : 2 * m;
    }
    case 4:
        return Frac(h);
    case 5:
        // Period 2p, starting at 0.5.
        return 0.5 + 0.5 * std::sin(std::numbers::pi * h);
    case 6:
        return h;
    case 7:
        // Types 7 and 8 mirror each other, with period p.
        return std::abs(std::cos(std::numbers::pi * h));
    case 8:
        return 1 - std::abs(std::cos(std::numbers::pi * h));
    case 9: {
        // h up to 1 is squared as it is, so h = 1 gives 1 rather than wrapping to 0.
        const double g = h > 1 ? Frac(h) : h;
        return g * g;
    }
    case 10: {
        const double g = h <= 1 ? h : Frac(h);
        return 1 - (1 - g) * (1 - g);
    }
    case 11:
        // Rises from 0 at h = 0 to 1 at h = 1; type 12 runs twice as fast and is back at 0 when h
        // = 1.
        return (std::sin((h - 0.5) * std::numbers::pi) + 1) / 2;
    case 12:
        return (std::sin((2 * h - 0.5) * std::numbers::pi) + 1) / 2;
    case 13:
        return Random01();
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        // A bounce settling at 1.
        if (t < 0)
            return 0.0;
        if (t > p)
            return 1.0;
        // (type - 12) gives 2..6 half-cycles of the cosine; the factor 1 - h shrinks them to
        // nothing at h = 1, where the value settles at 1, and h = 0 gives 0.
        return 1 - std::abs(std::cos((type - 12) * std::numbers::pi * h)) * (1 - h);
    case 19:
    case 20:
    case 21:
    case 22:
    case 23: {
        // The bounce, repeating.
        const double e = Frac((t + 0.01) / p);
        return 1 - std::abs(std::cos((type - 17) * std::numbers::pi * e)) * (1 - e);
    }
    default:
        // Types 24..29 and 30..35 pick 2, 3, 4, 6, 8 or 16 levels; the first set steps along h,
        // the second picks a random level.
        if (type >= 24 && type <= 29)
            return Steps(StepLevels[type - 24], h);
        if (type >= 30 && type <= 35)
            return Steps(StepLevels[type - 30], Random01());
        // Types 0, 1 and any above 35 give 0.
        return 0.0;
    }
}

void SetIntensityCurve(const TIntensityCurve* curve) {
    g_intensityCurve.store(curve);
}

const TIntensityCurve* IntensityCurve() {
    return g_intensityCurve.load();
}

// ---- TEffect --------------------------------------------------------------------------------------------

TEffect::TEffect(uint8_t kind) : Kind(kind) {
    // Reset picks defaults by Kind, which the initialiser has already set.
    Reset();
}

void TEffect::Reset() {
    // Frees the key storage as well as the keys.
    Keys.clear();
    Keys.shrink_to_fit();
    const bool rotation = (Kind >= EffectRotateX && Kind <= EffectRotateZ) || Kind == EffectRotate;
    const bool scaling = (Kind >= EffectScaleX && Kind <= EffectScaleZ) || Kind == EffectScale;
    // Rotations default to waveform 6 and the rest to 3; scale kinds start with From, To and the
    // static values at 1, so a fresh scale effect leaves points unchanged, and the others start at
    // 0.
    Waveform = rotation ? 6 : 3;
    From = scaling ? 1.0f : 0.0f;
    To = From;
    Period = 1.0f;
    CurveIndex = 0;
    Delay = 0.0f;
    Duration = 1.0;
    Cycle = 2.0;
    Clamp = false;
    NoneBefore = false;
    NoneAfter = false;
    Repeat = false;
    StaticX = From;
    StaticY = From;
    StaticZ = From;
    PercentX = 100;
    PercentY = 100;
    PercentZ = 100;
    Reserved.fill(0);
    EaseTime = EaseRecord{};
    EasePhase = EaseRecord{};
}

bool TEffect::GetMatrix(double t, Matrix& m) const {
    // Identity stays in m on every early return, so a caller gets a usable matrix either way.
    m = Identity;
    // A cycle of 0 or less only leaves the time unwrapped; so does one without end (its wrap would give
    // infinity times 0).
    if (Repeat && Cycle > 0 && std::isfinite(Cycle))
        t = Frac(t / Cycle) * Cycle;
    // Example: Repeat with Cycle 2 turns t = 5 into 1, and a Delay of 0.5 then leaves a = 0.5.
    double a = t - Delay;
    // With Clamp, a is pinned to 0..Duration unless NoneBefore or NoneAfter switch the effect off
    // outside it; false tells TEffList to skip the effect.
    if (Clamp) {
        if (a < 0) {
            if (NoneBefore)
                return false;
            a = 0;
        }
        if (a > Duration) {
            if (NoneAfter)
                return false;
            a = Duration;
        }
    }

    if (Kind == EffectKeyPath) {
        // The time easing and the wrap work in parts of the period: without a usable period the effect
        // leaves the points where they are rather than sending them to infinity.
        const double period = Period;
        if (EaseInUse(EaseTime)) {
            if (!Usable(period))
                return true;
            // Eases the place within the period and scales it back to time.
            a = EaseValue(EaseTime, Frac(a / period)) * period;
        }
        // Times past one period wrap; a time of exactly one period stays at the end.
        if (a > period) {
            if (!Usable(period))
                return true;
            a = Frac(a / period) * period;
        }
        const int n = KeyCount();
        int i = 0;
        // Walks the keys by Length: with lengths 1, 1, 1 and a = 1.5 it stops at key 1 with a =
        // 0.5, halfway to key 2. A time beyond all the lengths switches the effect off.
        while (i < n && a > Keys[static_cast<size_t>(i)].Length) {
            a -= Keys[static_cast<size_t>(i)].Length;
            ++i;
        }
        if (i == n)
            return false;
        double u = AlongKey(a, Keys[static_cast<size_t>(i)].Length);
        TEffectKey pose = Keys[static_cast<size_t>(i)];
        // The last key has no successor, so its pose is used as it is.
        if (i < n - 1) {
            if (EaseInUse(EasePhase))
                u = EaseValue(EasePhase, u);
            pose = LerpKey(Keys[static_cast<size_t>(i)], Keys[static_cast<size_t>(i) + 1], u);
        }
        // Rotation, scale and translation are chained in that order, each from the interpolated
        // pose.
        m = ChainMatrices({RotationZYX(pose.RotX, pose.RotY, pose.RotZ),
                           ScaleMatrix(pose.SizeX, pose.SizeY, pose.SizeZ),
                           TranslateMatrix(pose.MoveX, pose.MoveY, pose.MoveZ)});
        return true;
    }

    if (Kind == EffectPerspective) {
        // Example: StaticX 1000 gives a perspective term of -0.0002. This kind ignores the
        // waveform, the phase and the keys.
        m = PerspectiveTerm(static_cast<float>(StaticX * PerspectivePerUnit));
        return true;
    }
    // Waveform 0 switches off every kind handled below; key paths and perspective were handled
    // above.
    if (Waveform == 0)
        return false;

    const bool combined = Kind >= EffectRotate && Kind <= EffectMove;
    // Keys are stored only for key paths, so combined effects loaded from a stream always arrive
    // here without keys and use their static values, rotations in degrees.
    if (combined && Keys.empty()) {
        switch (Kind) {
        case EffectRotate:
            m = RotationZYX(StaticX * DegToRad, StaticY * DegToRad, StaticZ * DegToRad);
            break;
        case EffectScale:
            m = ScaleMatrix(StaticX, StaticY, StaticZ);
            break;
        default:
            m = TranslateMatrix(StaticX, StaticY, StaticZ);
            break;
        }
        return true;
    }
    if (!combined && !(Kind >= EffectRotateX && Kind <= EffectMoveZ) && Kind != EffectShearX && Kind != EffectShearY)
        return true; // kinds that are never created

    double phase;
    // A curve entry replaces the waveform and is used without the phase easing.
    if (CurveIndex >= FirstCurveIndex && CurveIndex <= LastCurveIndex) {
        const TIntensityCurve* curve = IntensityCurve();
        phase = curve ? (*curve)[static_cast<size_t>(CurveIndex)] : 1.0;
    } else {
        // A period of 0 or NaN leaves the effect at identity only for waveforms that divide by it.
        if (CannotDivideBy(Period) && WaveDividesByPeriod(Waveform, a, Period))
            return true;
        phase = WaveValue(Waveform, a, Period);
        if (EaseInUse(EasePhase))
            phase = EaseValue(EasePhase, phase);
    }

    if (combined) {
        const int n = KeyCount();
        // Keys is not empty here, so n is at least 1. The phase, clamped to 0..1, walks the keys
        // by Length; once it passes all but the last key, the last key is used whole with u = 1.
        double p = std::clamp(phase, 0.0, 1.0);
        int i = 0;
        while (i < n - 1 && p > Keys[static_cast<size_t>(i)].Length) {
            p -= Keys[static_cast<size_t>(i)].Length;
            ++i;
        }
        double u = 1.0;
        const TEffectKey* ka = &Keys[static_cast<size_t>(n - 1)];
        const TEffectKey* kb = ka;
        if (i < n - 1) {
            u = AlongKey(p, Keys[static_cast<size_t>(i)].Length);
            if (EaseInUse(EasePhase))
                u = EaseValue(EasePhase, u);
            ka = &Keys[static_cast<size_t>(i)];
            kb = &Keys[static_cast<size_t>(i) + 1];
        }
        // Percentages scale each axis: 50 halves it.
        const double px = PercentX / 100.0;
        const double py = PercentY / 100.0;
        const double pz = PercentZ / 100.0;
        auto along = [](float a, float b, double w) { return a + (static_cast<double>(b) - a) * w; };
        // All three combined kinds read the keys' RotX, RotY and RotZ as their x, y and z values.
        switch (Kind) {
        case EffectRotate:
            // Key values are in turns: 0.25 is a quarter turn.
            m = RotationZYX(TwoPi * along(ka->RotX, kb->RotX, u) * px, TwoPi * along(ka->RotY, kb->RotY, u) * py,
                            TwoPi * along(ka->RotZ, kb->RotZ, u) * pz);
            break;
        case EffectScale:
            // Unlike the other combined kinds the weight runs backwards (1 - u); stored effects rely on it.
            m = ScaleMatrix(static_cast<float>(px * along(ka->RotX, kb->RotX, 1 - u)),
                            static_cast<float>(py * along(ka->RotY, kb->RotY, 1 - u)),
                            static_cast<float>(pz * along(ka->RotZ, kb->RotZ, 1 - u)));
            break;
        default:
            // Example: a key value of 0.5 at 100 percent moves by 16383.5.
            m = TranslateMatrix(static_cast<float>(FrameHalfWidth * along(ka->RotX, kb->RotX, u) * px),
                                static_cast<float>(FrameHalfWidth * along(ka->RotY, kb->RotY, u) * py),
                                static_cast<float>(FrameHalfWidth * along(ka->RotZ, kb->RotZ, u) * pz));
            break;
        }
        return true;
    }

    // From at phase 0 and To at phase 1: From 0, To 90 and phase 0.5 give 45, taken as degrees by
    // the rotations.
    const double v = From + (static_cast<double>(To) - From) * phase;
    const auto fv = static_cast<float>(v);
    switch (Kind) {
    case EffectRotateX:
        m = RotateXMatrix(static_cast<float>(v * DegToRad));
        break;
    case EffectRotateY:
        m = RotateYMatrix(static_cast<float>(v * DegToRad));
        break;
    case EffectRotateZ:
        m = RotateZMatrix(static_cast<float>(v * DegToRad));
        break;
    case EffectScaleX:
        m = ScaleMatrix(fv, 1.0f, 1.0f);
        break;
    case EffectScaleY:
        m = ScaleMatrix(1.0f, fv, 1.0f);
        break;
    case EffectScaleZ:
        m = ScaleMatrix(1.0f, 1.0f, fv);
        break;
    case EffectMoveX:
        m = TranslateMatrix(fv, 0.0f, 0.0f);
        break;
    case EffectMoveY:
        m = TranslateMatrix(0.0f, fv, 0.0f);
        break;
    case EffectMoveZ:
        m = TranslateMatrix(0.0f, 0.0f, fv);
        break;
    case EffectShearX:
        // Shear values are percentages: 50 gives 0.5.
        m = ShearMatrix(static_cast<float>(v / 100.0), 0.0f);
        break;
    default: // EffectShearY
        m = ShearMatrix(0.0f, static_cast<float>(v / 100.0));
        break;
    }
    return true;
}

// Written order: tag 1, the fields below, the Reserved bytes, keys for key paths only, tag 2 with
// the time and phase easing records, then tag 0. LoadFromStream reads the same order.
void TEffect::SaveToStream(TStream& stream) const {
    WriteWord(stream, EffectRecordTag);
    WriteLE<uint8_t>(stream, Kind);
    WriteLE<uint8_t>(stream, Waveform);
    WriteLE<float>(stream, From);
    WriteLE<float>(stream, To);
    WriteLE<float>(stream, Period);
    WriteLE<int16_t>(stream, CurveIndex);
    WriteLE<float>(stream, Delay);
    WriteLE<double>(stream, Duration);
    WriteLE<double>(stream, Cycle);
    for (bool b : {Clamp, NoneBefore, NoneAfter, Repeat})
        WriteLE<uint8_t>(stream, b ? 1 : 0);
    WriteLE<float>(stream, StaticX);
    WriteLE<float>(stream, StaticY);
    WriteLE<float>(stream, StaticZ);
    WriteLE<int16_t>(stream, PercentX);
    WriteLE<int16_t>(stream, PercentY);
    WriteLE<int16_t>(stream, PercentZ);
    stream.WriteBuffer(Reserved.data(), static_cast<int64_t>(Reserved.size()));
    // Only key paths keep their keys in the stream.
    if (Kind == EffectKeyPath) {
        WriteLE<int32_t>(stream, KeyCount());
        for (const TEffectKey& key : Keys)
            WriteKey(stream, key);
    }
    WriteWord(stream, EffectEaseTag);
    WriteEase(stream, EaseTime);
    WriteEase(stream, EasePhase);
    WriteWord(stream, EffectEndTag);
}

void TEffect::LoadFromStream(TStream& stream) {
    // Reset first, so keys from an earlier load are gone and an effect that is not a key path ends
    // with no keys.
    Reset();
    ReadWord(stream); // the record tag; never checked
    Kind = ReadLE<uint8_t>(stream);
    Waveform = ReadLE<uint8_t>(stream);
    From = ReadLE<float>(stream);
    To = ReadLE<float>(stream);
    Period = ReadLE<float>(stream);
    CurveIndex = ReadLE<int16_t>(stream);
    Delay = ReadLE<float>(stream);
    Duration = ReadLE<double>(stream);
    Cycle = ReadLE<double>(stream);
    for (bool* b : {&Clamp, &NoneBefore, &NoneAfter, &Repeat})
        *b = ReadLE<uint8_t>(stream) != 0;
    StaticX = ReadLE<float>(stream);
    StaticY = ReadLE<float>(stream);
    StaticZ = ReadLE<float>(stream);
    PercentX = ReadLE<int16_t>(stream);
    PercentY = ReadLE<int16_t>(stream);
    PercentZ = ReadLE<int16_t>(stream);
    stream.ReadBuffer(Reserved.data(), static_cast<int64_t>(Reserved.size()));
    if (Kind == EffectKeyPath) {
        const auto count = ReadLE<int32_t>(stream);
        // Each key needs KeySize bytes, so a count the rest of the stream cannot hold is rejected
        // before reserve allocates for it.
        if (count < 0 || count > stream.Remaining() / KeySize)
            throw EReadError("Effect key count beyond the end of the stream");
        Keys.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            Keys.push_back(ReadKey(stream));
    }
    // Streams of the first version end here, without easing records.
    if (ReadWord(stream) == 0)
        return;
    // Otherwise that word was the easing tag; the end tag after the two records is read but not
    // checked.
    ReadEase(stream, EaseTime);
    ReadEase(stream, EasePhase);
    ReadWord(stream);
}

bool TEffect::LoadFromFile(const std::string& fileName) {
    // Fields keep their loaded values when bytes remain after the record; only an exception resets
    // them.
    Reset();
    try {
        TFileStream file(fileName, TFileStream::Mode::OpenRead);
        LoadFromStream(file);
        const int64_t position = file.Position();
        const int64_t size = file.Size();
        // A file with bytes left after the record counts as a failure and is reported with the
        // position reached and the file size.
        if (position != size) {
            ShowInfo("Z.Q.S. Message: There are some bugs :" + std::to_string(position) + " of " +
                     std::to_string(size));
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // Reset drops whatever a half-read record left behind.
        Reset();
        ShowInfo("Invalid File format: \"" + fileName + "\"");
        return false;
    }
}

// ---- TEffList -------------------------------------------------------------------------------------------

void RequireKnownListVersion(TStream& stream) {
    // Peeks at the version word and rewinds, so TMyList::LoadFromStream still reads it itself.
    const int64_t start = stream.Position();
    const uint16_t version = ReadWord(stream);
    stream.SetPosition(start);
    if (version != 1 && version != TMyList::StreamVersion)
        throw EInvalidFormat("Unknown list version " + std::to_string(version));
}

void TEffList::SaveToStream(TStream& stream) {
    TMyList::SaveToStream(stream);
    WriteWord(stream, EffStreamVersion);
    // The count is a 16-bit word, so at most 65535 effects are written, and the loop stops at the
    // same limit to keep count and records in step.
    WriteWord(stream, static_cast<uint16_t>(std::min(Count(), 0xFFFF)));
    for (int i = 0; i < Count() && i < 0xFFFF; ++i)
        Items(i)->SaveToStream(stream);
    WriteWord(stream, EffListEndTag);
}

void TEffList::LoadFromStream(TStream& stream, int flags) {
    RequireKnownListVersion(stream);
    TMyList::LoadFromStream(stream, flags);
    ReadWord(stream); // the version; never checked
    const uint16_t count = ReadWord(stream);
    for (int i = 0; i < count; ++i) {
        // The kind given here is replaced by the one read from the stream.
        auto effect = std::make_unique<TEffect>(EffectRotateX);
        effect->LoadFromStream(stream);
        Add(std::move(effect));
    }
    CheckTag(stream, EffListEndTag);
}

bool TEffList::LoadFromFile(const std::string& fileName) {
    // An LES file holds a single bare effect; every other file type goes through the base list
    // loader.
    if (FileTypeOf(fileName) != FileTypeLES)
        return TMyList::LoadFromFile(fileName);
    // The list is cleared and keeps the new effect even when loading fails; the result tells the
    // caller.
    Clear();
    FileName = fileName;
    FileDate = GetFileDateTime(fileName);
    auto effect = std::make_unique<TEffect>(EffectKeyPath);
    TEffect* loaded = effect.get();
    Add(std::move(effect));
    return loaded->LoadFromFile(fileName);
}

// Copies by writing to a memory stream and reading it back, so the copy has exactly what
// SaveToStream writes: effects that are not key paths lose their keys.
std::unique_ptr<TEffList> TEffList::Clone() {
    TMemoryStream stream;
    SaveToStream(stream);
    // Rewinds so the copy reads from the start.
    stream.SetPosition(0);
    auto copy = std::make_unique<TEffList>();
    copy->LoadFromStream(stream, 0);
    return copy;
}

Matrix TEffList::GetMatrix(double t) const {
    Matrix m = Identity;
    for (int i = 0; i < Count(); ++i) {
        Matrix e;
        // Effects that return false are skipped; each included matrix is multiplied on the left of
        // the product so far, in list order.
        if (Items(i)->GetMatrix(t, e))
            m = MatrixMultiply(e, m);
    }
    return m;
}

} // namespace core
