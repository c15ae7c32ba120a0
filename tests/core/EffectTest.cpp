/*
 * Tests the effect engine. This covers the WaveValue and Steps waveform functions, single TEffect
 * objects whose GetMatrix turns a time into a transform matrix, and TEffList, which combines the
 * matrices of its effects. It also covers the stream and file formats of both. The helpers build
 * ramps (waveform 6, so the value grows in step with time over period) and keys with a given
 * rotation, unit size and an optional move along X. Results are checked by mapping points through
 * TransformXYZ, or by reading the translation column, m(0, 3) for X and m(1, 3) for Y. Some tests
 * touch shared state: SetIntensityCurve installs a global curve that is reset to null afterwards,
 * and the file tests write into support::TempDir and read the last message from support::Messages.
 */
#include "core/EffectRT.h"

#include "core/Stream.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace core;

namespace {

// Float matrix results are compared with this absolute tolerance.
constexpr float Tolerance = 1e-3f;

// Copies the whole stream content, whatever the current position is.
std::vector<uint8_t> Bytes(TMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Vector Apply(const Matrix& m, float x, float y, float z) {
    return TransformXYZ(m, x, y, z);
}

void ExpectPoint(const Vector& v, float x, float y, float z) {
    EXPECT_NEAR(v.X, x, Tolerance);
    EXPECT_NEAR(v.Y, y, Tolerance);
    EXPECT_NEAR(v.Z, z, Tolerance);
}

void ExpectMatrixNear(const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.E[static_cast<size_t>(i)], b.E[static_cast<size_t>(i)], Tolerance) << "element " << i;
}

// With waveform 6 the value runs from From toward To as t / period grows, so Ramp(kind, 0, 100, 2)
// gives 50 at t = 1.
std::unique_ptr<TEffect> Ramp(uint8_t kind, float from, float to, float period) {
    auto e = std::make_unique<TEffect>(kind);
    e->Waveform = 6; // h = t / period, unbounded
    e->From = from;
    e->To = to;
    e->Period = period;
    return e;
}

TEffectKey Key(float x, float y, float z, float length) {
    TEffectKey k;
    k.RotX = x;
    k.RotY = y;
    k.RotZ = z;
    // Unit sizes, so a key on its own does not scale anything.
    k.SizeX = k.SizeY = k.SizeZ = 1.0f;
    k.Length = length;
    return k;
}

TEffectKey MoveKey(float mx, float length) {
    TEffectKey k = Key(0, 0, 0, length);
    k.MoveX = mx;
    return k;
}

} // namespace

TEST(EffectWave, ValuesOverTheWaveformTable) {
    const double pi = std::numbers::pi;
    struct Row {
        int type;
        double t, p, expected;
    };
    // Every row uses period 1. Type 2 clamps t to 0..1. Type 3 rises to 1 at t = 1 and falls back
    // to 0 at t = 2. Type 4 keeps the fraction of t, so 2.25 gives 0.25. Type 6 returns t itself.
    // Types 0, 1 and the unknown 99 give 0. Type 29 has 16 levels, so t = 0.5 lands on level 8 of
    // 0..15, which is 8/15.
    const Row rows[] = {
        {0, 0.3, 1, 0},
        {1, 0.3, 1, 0},
        {99, 0.3, 1, 0},
        {2, -0.5, 1, 0},
        {2, 0.25, 1, 0.25},
        {2, 3, 1, 1},
        {3, 0, 1, 0},
        {3, 0.5, 1, 0.5},
        {3, 1, 1, 1},
        {3, 1.5, 1, 0.5},
        {3, 2, 1, 0},
        {4, 2.25, 1, 0.25},
        {5, 0.5, 1, 1},
        {6, 3.5, 1, 3.5},
        {7, 1, 1, 1},
        {8, 0.5, 1, 1},
        {9, 0.5, 1, 0.25},
        {9, 1.5, 1, 0.25},
        {10, 0.5, 1, 0.75},
        {10, 1.5, 1, 0.75},
        {11, 0, 1, 0},
        {11, 1, 1, 1},
        {12, 0.5, 1, 1},
        // The bounce settles at 1 and holds.
        {14, -1, 1, 0},
        {14, 0.5, 1, 1 - std::abs(std::cos(2 * pi * 0.5)) * 0.5},
        {18, 7, 1, 1},
        // The repeating bounce.
        {19, 0.24, 1, 1 - std::abs(std::cos(2 * pi * 0.25)) * 0.75},
        {19, 1.24, 1, 1 - std::abs(std::cos(2 * pi * 0.25)) * 0.75},
        // Steps: 2, 3, 4, 6, 8, 16 levels.
        {24, 0.4, 1, 0},
        {24, 0.6, 1, 1},
        {26, 0.74, 1, 2.0 / 3},
        {26, 0.8, 1, 1},
        {29, 0.5, 1, 8.0 / 15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " t " + std::to_string(r.t));
        EXPECT_NEAR(WaveValue(r.type, r.t, r.p), r.expected, 1e-9);
    }
}

TEST(EffectWave, RandomWaveformsStayOnTheirLevels) {
    // Random waveforms give a new draw on each call, so 200 draws test the range: type 13 stays in
    // [0, 1), and type 32 stays on multiples of 1/3.
    for (int i = 0; i < 200; ++i) {
        const double r = WaveValue(13, 0.3, 1);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        const double s = WaveValue(32, 0.3, 1); // four levels: 0, 1/3, 2/3, 1
        EXPECT_NEAR(s * 3, std::round(s * 3), 1e-9) << s;
    }
}

TEST(EffectWave, StepsReducesAboveOneAndTopsOut) {
    // Four levels 0, 1/3, 2/3, 1: 0.74 × 4 = 2.96 falls on level 2, and 0.8 × 4 = 3.2 falls on
    // level 3, which is 1. An input of 1.25 is reduced to 0.25, which with two levels gives 0. An
    // input of exactly 1 stays on the top level.
    EXPECT_NEAR(Steps(4, 0.74), 2.0 / 3, 1e-12);
    EXPECT_EQ(Steps(4, 0.8), 1.0);
    EXPECT_EQ(Steps(2, 1.25), 0.0);
    EXPECT_EQ(Steps(16, 1.0), 1.0);
}

TEST(Effect, ResetGivesTheDefaultsOfItsKind) {
    struct Row {
        uint8_t kind;
        uint8_t waveform;
        float from;
    };
    // Each kind resets to waveform 6 or 3, and to a start value of 0 or 1 that From, To, StaticX
    // and StaticZ all take.
    const Row rows[] = {{1, 6, 0},  {3, 6, 0},  {4, 3, 1},  {6, 3, 1},  {7, 3, 0},
                        {10, 3, 0}, {11, 6, 0}, {12, 3, 1}, {13, 3, 0}, {16, 3, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        TEffect e(r.kind);
        // A key and an active time easing are added so that the test shows Reset clearing both.
        e.Keys.push_back(Key(1, 1, 1, 1));
        e.EaseTime.flags0 = 1;
        e.Reset();
        EXPECT_EQ(e.Waveform, r.waveform);
        EXPECT_EQ(e.From, r.from);
        EXPECT_EQ(e.To, r.from);
        EXPECT_EQ(e.StaticX, r.from);
        EXPECT_EQ(e.StaticZ, r.from);
        EXPECT_EQ(e.Period, 1.0f);
        EXPECT_EQ(e.Duration, 1.0);
        EXPECT_EQ(e.Cycle, 2.0);
        EXPECT_EQ(e.PercentY, 100);
        EXPECT_TRUE(e.Keys.empty());
        EXPECT_FALSE(EaseInUse(e.EaseTime));
    }
}

TEST(EffList, FirstEffectActsFirst) {
    TEffList list;
    // Rotating first turns (1000, 0, 0) into (0, 1000, 0), and the move then adds 100 to X. In
    // reversed order the move gives (1100, 0, 0) first, and the turn then gives (0, 1100, 0).
    list.Add(Ramp(EffectRotateZ, 0, 360, 4)); // 90 degrees at t = 1
    list.Add(Ramp(EffectMoveX, 0, 100, 1));   // 100 at t = 1
    ExpectPoint(Apply(list.GetMatrix(1.0), 1000, 0, 0), 100, 1000, 0);

    TEffList reversed;
    reversed.Add(Ramp(EffectMoveX, 0, 100, 1));
    reversed.Add(Ramp(EffectRotateZ, 0, 360, 4));
    ExpectPoint(Apply(reversed.GetMatrix(1.0), 1000, 0, 0), 0, 1100, 0);

    // A list with no effects yields the identity matrix.
    EXPECT_EQ(TEffList().GetMatrix(5.0), Identity);
}

TEST(Effect, SimpleKindsFollowTheirTable) {
    struct Row {
        uint8_t kind;
        float x, y, z; // where (10, 20, 30) goes for v = 50
    };
    // Angles are in degrees: the ramp value 50 is a turn of 50 degrees.
    const float c = static_cast<float>(std::cos(50 * std::numbers::pi / 180));
    const float s = static_cast<float>(std::sin(50 * std::numbers::pi / 180));
    const Row rows[] = {
        {EffectRotateX, 10, 20 * c - 30 * s, 20 * s + 30 * c},
        {EffectRotateY, 10 * c + 30 * s, 20, -10 * s + 30 * c},
        {EffectRotateZ, 10 * c - 20 * s, 10 * s + 20 * c, 30},
        {EffectScaleX, 500, 20, 30},
        {EffectScaleY, 10, 1000, 30},
        {EffectScaleZ, 10, 20, 1500},
        {EffectMoveX, 60, 20, 30},
        {EffectMoveY, 10, 70, 30},
        {EffectMoveZ, 10, 20, 80},
        {EffectShearX, 10 + 0.5f * 20, 20, 30},
        {EffectShearY, 10, 20 + 0.5f * 10, 30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        auto e = Ramp(r.kind, 0, 100, 2); // v = 50 at t = 1
        Matrix m;
        // Scales multiply by 50, moves add 50, and shears add 50/100 = 0.5 times the other axis.
        ASSERT_TRUE(e->GetMatrix(1.0, m));
        ExpectPoint(Apply(m, 10, 20, 30), r.x, r.y, r.z);
    }
}

TEST(Effect, ClampAndRepeatShapeTheTime) {
    Matrix m;
    auto e = Ramp(EffectMoveX, 0, 10, 1);
    e->Clamp = true;
    e->Delay = 1.0f;
    e->Duration = 2.0;

    // The delay is 1 and the duration is 2, so the clamped time runs from 0 to 2 and X from 0 to
    // 20. At t = 2.5 it is 1.5 s past the delay, which gives 15.
    ASSERT_TRUE(e->GetMatrix(0.5, m)); // before the delay: held at the start
    EXPECT_NEAR(m(0, 3), 0.0f, Tolerance);
    ASSERT_TRUE(e->GetMatrix(10.0, m)); // past delay + duration: held at the end
    EXPECT_NEAR(m(0, 3), 20.0f, Tolerance);

    e->NoneBefore = true;
    e->NoneAfter = true;
    // With NoneBefore and NoneAfter set, GetMatrix returns false outside delay to delay + duration
    // instead of holding the end values.
    EXPECT_FALSE(e->GetMatrix(0.5, m));
    EXPECT_FALSE(e->GetMatrix(3.5, m));
    ASSERT_TRUE(e->GetMatrix(2.5, m));
    EXPECT_NEAR(m(0, 3), 15.0f, Tolerance);

    // A left-out effect does not take part in the list's product.
    TEffList list;
    list.Add(std::move(e));
    list.Add(Ramp(EffectMoveY, 0, 10, 1));
    const Matrix product = list.GetMatrix(3.5);
    // At t = 3.5 the first effect is switched off, so only the Y ramp counts: 3.5 × 10 = 35.
    EXPECT_NEAR(product(0, 3), 0.0f, Tolerance);
    EXPECT_NEAR(product(1, 3), 35.0f, Tolerance);

    auto r = Ramp(EffectMoveX, 0, 10, 1);
    r->Repeat = true;
    r->Cycle = 2.0;
    ASSERT_TRUE(r->GetMatrix(5.5, m)); // 5.5 s runs as 1.5 s of a 2 s cycle
    EXPECT_NEAR(m(0, 3), 15.0f, Tolerance);
}

TEST(Effect, KeyPathWalksItsKeys) {
    TEffect e(EffectKeyPath);
    e.Period = 2.0f;
    e.Keys = {MoveKey(0, 1), MoveKey(100, 1)};
    Matrix m;

    // Two keys of length 1 fill the period of 2, so t = 0.5 is half of the way from the first key
    // to the second.
    ASSERT_TRUE(e.GetMatrix(0.5, m));
    ExpectPoint(Apply(m, 0, 0, 0), 50, 0, 0); // halfway between keys 0 and 1
    ASSERT_TRUE(e.GetMatrix(1.5, m));
    ExpectPoint(Apply(m, 0, 0, 0), 100, 0, 0); // key 1 itself
    ASSERT_TRUE(e.GetMatrix(2.5, m));
    ExpectPoint(Apply(m, 0, 0, 0), 50, 0, 0); // times past the period wrap

    // The pose turns, then sizes, then moves.
    TEffectKey pose = MoveKey(100, 1);
    pose.RotZ = static_cast<float>(std::numbers::pi / 2);
    pose.SizeX = pose.SizeY = 2.0f;
    e.Keys = {pose};
    ASSERT_TRUE(e.GetMatrix(0.5, m));
    // The quarter turn takes (10, 0, 0) to (0, 10, 0), size 2 makes it (0, 20, 0), and the move
    // gives (100, 20, 0).
    ExpectPoint(Apply(m, 10, 0, 0), 100, 20, 0);

    // Keys shorter than the period leave a gap in which the effect contributes nothing.
    e.Keys = {MoveKey(0, 0.5f), MoveKey(100, 0.5f)};
    // The keys cover 1 of the period of 2, so t = 1.5 falls in the gap.
    EXPECT_FALSE(e.GetMatrix(1.5, m));
    e.Keys.clear();
    // With no keys at all there is no transform.
    EXPECT_FALSE(e.GetMatrix(0.5, m));
}

TEST(Effect, KeyPathEasesTimeAndPhase) {
    TEffect e(EffectKeyPath);
    e.Period = 1.0f;
    e.Keys = {MoveKey(0, 1), MoveKey(100, 1)};
    // A curve that stays at its start until the end: everything eased lands on 0 before the period ends.
    EaseRecord flat;
    flat.flags0 = 1;
    flat.p1 = 0;
    flat.p2 = 0;
    Matrix m;
    e.EasePhase = flat;
    // Phase easing reshapes where along the keys the effect stands. For the flat curve the move
    // stays under 20 of its 100.
    ASSERT_TRUE(e.GetMatrix(0.5, m));
    EXPECT_NEAR(m(0, 3), 100 * EaseValue(flat, 0.5), Tolerance);
    EXPECT_LT(m(0, 3), 20.0f);
    e.EasePhase = EaseRecord{};
    // Easing the time instead reaches the same place here, because with period 1 the time 0.5 and
    // the phase 0.5 coincide.
    e.EaseTime = flat;
    ASSERT_TRUE(e.GetMatrix(0.5, m));
    EXPECT_NEAR(m(0, 3), 100 * EaseValue(flat, 0.5), Tolerance);
}

TEST(Effect, CombinedKindsWithoutKeysUseTheirStaticValues) {
    Matrix m;
    TEffect rotate(EffectRotate);
    rotate.StaticX = 90.0f;
    rotate.StaticZ = 90.0f;
    ASSERT_TRUE(rotate.GetMatrix(0.3, m));
    // X turns first: (0, 10, 0) -> (0, 0, 10) about X, unchanged by the turn about Z.
    ExpectPoint(Apply(m, 0, 10, 0), 0, 0, 10);
    ExpectPoint(Apply(m, 10, 0, 0), 0, 10, 0);

    TEffect scale(EffectScale);
    scale.StaticX = 2.0f;
    scale.StaticY = 3.0f;
    ASSERT_TRUE(scale.GetMatrix(0.3, m));
    // StaticZ keeps its default, so Z is not scaled.
    ExpectPoint(Apply(m, 1, 1, 1), 2, 3, 1);

    TEffect move(EffectMove);
    move.StaticY = -5.0f;
    ASSERT_TRUE(move.GetMatrix(0.3, m));
    ExpectPoint(Apply(m, 1, 1, 1), 1, -4, 1);

    move.Waveform = 0; // a waveform of 0 switches any effect but a key path or perspective off
    EXPECT_FALSE(move.GetMatrix(0.3, m));
}

TEST(Effect, CombinedKindsWithKeysFollowThePhase) {
    // Phase 0.25 (waveform 6, period 4, t = 1) lies halfway along the first key of length 0.5.
    Matrix m;
    TEffect move(EffectMove);
    move.Waveform = 6;
    move.Period = 4.0f;
    move.PercentX = 50;
    move.Keys = {Key(0, 0, 0, 0.5f), Key(1, 0.5f, 0, 0.5f)};
    ASSERT_TRUE(move.GetMatrix(1.0, m));
    // The phase is 1 / 4 = 0.25, halfway through the first key of length 0.5. The X move is 32767
    // × 50% × (0.5 of the second key's X value 1) = 8191.75. Y uses the default 100%: 32767 × 0.5
    // × 0.5.
    EXPECT_NEAR(m(0, 3), 32767 * 0.5 * 0.5, 0.01);
    EXPECT_NEAR(m(1, 3), 32767 * 0.25, 0.01);
    // Past the last key's start the last key is used whole.
    ASSERT_TRUE(move.GetMatrix(3.9, m));
    // At t = 3.9 the phase is 0.975, past the second key's start at 0.5, so X is 32767 × 0.5 × 1.
    EXPECT_NEAR(m(0, 3), 32767 * 0.5, 0.01);

    TEffect scale(EffectScale);
    scale.Waveform = 6;
    scale.Period = 4.0f;
    scale.Keys = {Key(1, 1, 1, 1.0f), Key(3, 1, 1, 1.0f)};
    ASSERT_TRUE(scale.GetMatrix(1.0, m)); // u = 0.25, weight 1 - u = 0.75
    // The phase 0.25 is a quarter of the first key, and the X scale is 1 + (3 - 1) × 0.75 = 2.5.
    EXPECT_NEAR(m(0, 0), 1 + 2 * 0.75, Tolerance);

    TEffect rotate(EffectRotate);
    rotate.Waveform = 6;
    rotate.Period = 4.0f;
    rotate.Keys = {Key(0, 0, 0, 1.0f), Key(0, 0, 1, 1.0f)}; // a whole turn about Z
    ASSERT_TRUE(rotate.GetMatrix(1.0, m));                  // a quarter of it
    ExpectPoint(Apply(m, 10, 0, 0), 0, 10, 0);
}

TEST(Effect, PerspectiveIgnoresWaveformAndPeriod) {
    TEffect e(EffectPerspective);
    e.StaticX = 1000.0f;
    e.Waveform = 0;
    e.Period = 0.0f;
    Matrix m;
    // It still yields a matrix at t = 0 with waveform 0 and period 0. Only element (3, 2) changes,
    // in proportion to StaticX.
    ASSERT_TRUE(e.GetMatrix(0.0, m));
    Matrix expected = Identity;
    expected(3, 2) = 1000.0f * -0.0000002f;
    ExpectMatrixNear(m, expected);
}

TEST(Effect, CurveIndexTakesThePhaseFromTheIntensityCurve) {
    auto e = Ramp(EffectMoveX, 0, 10, 1);
    e->CurveIndex = 3;
    Matrix m;
    ASSERT_TRUE(e->GetMatrix(0.2, m)); // no curve: phase 1
    EXPECT_NEAR(m(0, 3), 10.0f, Tolerance);

    TIntensityCurve curve{};
    curve[3] = 0.25f;
    // The curve is global. It is set back to null before the check, so later tests run without it.
    SetIntensityCurve(&curve);
    ASSERT_TRUE(e->GetMatrix(0.2, m));
    SetIntensityCurve(nullptr);
    EXPECT_NEAR(m(0, 3), 2.5f, Tolerance);

    e->CurveIndex = 256; // outside 1..255: the waveform again
    ASSERT_TRUE(e->GetMatrix(0.2, m));
    // Back on the waveform: t = 0.2 with period 1 gives 0.2 × 10 = 2.
    EXPECT_NEAR(m(0, 3), 2.0f, Tolerance);
}

TEST(Effect, DegenerateTimingGuardsOnlyWhatDividesByZero) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    // Each effect moves along X: ramps from 0 to 100 over a period of 1, key paths between keys that move
    // by 10 and 20 (each 0.5 long), combined moves by 0.3 of the frame's half width on the first key.
    struct Row {
        const char* name;
        uint8_t kind;
        void (*spoil)(TEffect&);
        double t;
        bool identity;
        float x; // where the origin goes, when not the identity
    };
    // Identity rows are the cases where a division by a zero or NaN period leaves the effect
    // without its own transform. Worked values: with NaN period the key path walks 0.3 / 0.5 = 0.6
    // of the first key, giving 10 + 0.6 × 10 = 16. With cycle 0 the ramp runs unwrapped to 2.5 ×
    // 100 = 250. First-key length 1 at t = 0.5 gives 10 + 0.5 × 10 = 15.
    const Row rows[] = {
        {"period 0: the ramp divides by it", EffectMoveX, [](TEffect& e) { e.Period = 0; }, 0.3, true, 0},
        {"period NaN: the ramp divides by it", EffectMoveX, [](TEffect& e) { e.Period = NaN; }, 0.3, true, 0},
        {"period 0: waveform 2 past its period is 1", EffectMoveX,
         [](TEffect& e) { e.Period = 0, e.Waveform = 2; }, 0.3, false, 100},
        {"period 0: waveform 2 before its start is 0", EffectMoveX,
         [](TEffect& e) { e.Period = 0, e.Waveform = 2, e.Delay = 1; }, 0.3, false, 0},
        {"period 0: bounce 16 past its period has settled at 1", EffectMoveX,
         [](TEffect& e) { e.Period = 0, e.Waveform = 16; }, 0.3, false, 100},
        {"period infinite: the ramp stays at its start", EffectMoveX, [](TEffect& e) { e.Period = Inf; }, 0.3, false,
         0},
        {"combined period 0: the ramp divides by it", EffectMove, [](TEffect& e) { e.Period = 0; }, 0.3, true, 0},
        {"key path period 0 at its start: the first key", EffectKeyPath, [](TEffect& e) { e.Period = 0; }, 0.0,
         false, 10},
        {"key path period 0 later: the wrap divides by it", EffectKeyPath, [](TEffect& e) { e.Period = 0; }, 0.3,
         true, 0},
        {"key path period NaN: the keys are walked without a wrap", EffectKeyPath,
         [](TEffect& e) { e.Period = NaN; }, 0.3, false, 16},
        {"cycle 0: the time is not wrapped", EffectMoveX, [](TEffect& e) { e.Repeat = true, e.Cycle = 0; }, 2.5,
         false, 250},
        {"cycle infinite: the time is not wrapped", EffectKeyPath, [](TEffect& e) { e.Repeat = true, e.Cycle = Inf; },
         0.3, false, 16},
        {"key lengths 1 and 0: halfway along the first key", EffectKeyPath,
         [](TEffect& e) { e.Keys[0].Length = 1, e.Keys[1].Length = 0; }, 0.5, false, 15},
        {"key lengths 0 and 1: a key of no length is taken from its start", EffectKeyPath,
         [](TEffect& e) { e.Keys[0].Length = 0, e.Keys[1].Length = 1; }, 0.0, false, 10},
        {"key length NaN: taken from its start", EffectKeyPath, [](TEffect& e) { e.Keys[0].Length = NaN; }, 0.3,
         false, 10},
        {"combined key length infinite: the start of that key", EffectMove,
         [](TEffect& e) { e.Keys[0].Length = Inf; }, 0.3, false, 32767 * 0.3f},
        {"phase easing with P3 0 passes the phase", EffectMoveX,
         [](TEffect& e) { e.EasePhase.flags0 = 1, e.EasePhase.p3 = 0; }, 0.3, false, 30},
        {"key path phase easing with P3 0 passes the place", EffectKeyPath,
         [](TEffect& e) { e.EasePhase.flags0 = 1, e.EasePhase.p3 = 0; }, 0.3, false, 16},
        {"key path time easing with P3 0 passes the time", EffectKeyPath,
         [](TEffect& e) { e.EaseTime.flags0 = 1, e.EaseTime.p3 = 0; }, 0.3, false, 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto e = Ramp(r.kind, 0, 100, 1);
        e->Keys = {MoveKey(10, 0.5f), MoveKey(20, 0.5f)};
        // RotX is what the combined move reads as its X amount: 0.3 of 32767.
        e->Keys[0].RotX = e->Keys[1].RotX = 0.3f;
        r.spoil(*e);
        Matrix m;
        // Every row still yields a matrix. Only the expected result differs.
        ASSERT_TRUE(e->GetMatrix(r.t, m));
        if (r.identity) {
            EXPECT_EQ(m, Identity);
        } else {
            const Vector origin = Apply(m, 0, 0, 0);
            EXPECT_NEAR(origin.X, r.x, 0.01f);
            // Whatever X is, the other coordinates must not turn into NaN or infinity.
            EXPECT_TRUE(std::isfinite(origin.Y) && std::isfinite(origin.Z));
        }
    }

    // A random waveform never divides by the period.
    auto random = Ramp(EffectMoveX, 0, 100, 0);
    random->Waveform = 13;
    Matrix m;
    ASSERT_TRUE(random->GetMatrix(0.3, m));
    // A random draw keeps the ramp inside 0..100 even with period 0.
    EXPECT_GE(m(0, 3), 0.0f);
    EXPECT_LT(m(0, 3), 100.0f);
}

TEST(EffectStream, RoundTripKeepsEveryField) {
    TEffect e(EffectKeyPath);
    e.Waveform = 27;
    e.From = -1.5f;
    e.To = 7.25f;
    e.Period = 3.0f;
    e.CurveIndex = 12;
    e.Delay = 0.5f;
    e.Duration = 9.125;
    e.Cycle = 4.5;
    e.Clamp = true;
    e.NoneAfter = true;
    e.StaticY = 2.0f;
    e.PercentZ = -30;
    // Reserved bytes and easing bytes with no meaning to the test are set so the round trip shows
    // that they survive.
    e.Reserved = {1, 2, 3, 4, 5, 6};
    e.Keys = {Key(1, 2, 3, 0.25f), MoveKey(-4, 0.75f)};
    e.EaseTime.flags0 = 1;
    e.EaseTime.p1 = 40;
    e.EasePhase.flags1 = 9;
    e.EasePhase.rest[21] = 0xEE;

    TMemoryStream stream;
    e.SaveToStream(stream);
    // Expected size: a tag word, the 64-byte record, a 32-bit key count, 40 bytes for each of the
    // two keys, a word, two 32-byte easing records and a closing word.
    EXPECT_EQ(stream.Size(), 2 + 64 + 4 + 2 * 40 + 2 + 32 + 32 + 2);
    stream.SetPosition(0);
    // Loading into an effect of another kind shows that the kind comes from the stream.
    TEffect back(EffectRotateX);
    back.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());

    TMemoryStream again;
    back.SaveToStream(again);
    // Saving the loaded effect must reproduce the original bytes exactly.
    EXPECT_EQ(Bytes(again), Bytes(stream));
    EXPECT_EQ(back.Keys, e.Keys);
    EXPECT_EQ(back.Duration, 9.125);
    EXPECT_EQ(back.EasePhase.rest[21], 0xEE);
}

TEST(EffectStream, OnlyKeyPathsStoreTheirKeys) {
    TEffect e(EffectMove);
    e.Keys = {Key(1, 2, 3, 1)};
    TMemoryStream stream;
    e.SaveToStream(stream);
    // Expected size: no key count and no key bytes for a combined kind, even though it holds a key
    // in memory.
    EXPECT_EQ(stream.Size(), 2 + 64 + 2 + 64 + 2);
    stream.SetPosition(0);
    TEffect back(EffectMove);
    back.LoadFromStream(stream);
    EXPECT_TRUE(back.Keys.empty());
}

TEST(EffectStream, FirstVersionEndsWithoutEasing) {
    TEffect e(EffectMoveZ);
    e.To = 42.0f;
    e.EasePhase.flags0 = 1;
    TMemoryStream full;
    e.SaveToStream(full);
    // The record tag and the record, then the word 0 instead of the easing records.
    TMemoryStream old;
    // Copies the tag and the record, without the key count or easing that follows them in the full
    // stream.
    old.WriteBuffer(full.Memory(), 2 + TEffect::RecordSize);
    WriteWord(old, 0);
    WriteWord(old, 0x7777); // whatever follows is not read
    old.SetPosition(0);

    TEffect back(EffectRotateX);
    back.EaseTime.flags0 = 1;
    back.LoadFromStream(old);
    // Loading stops right after the 0 word, so the trailing 0x7777 stays unread.
    EXPECT_EQ(old.Position(), 2 + TEffect::RecordSize + 2);
    EXPECT_EQ(back.Kind, EffectMoveZ);
    EXPECT_EQ(back.To, 42.0f);
    // The easing that back had before loading is cleared, not kept.
    EXPECT_FALSE(EaseInUse(back.EaseTime));
    EXPECT_FALSE(EaseInUse(back.EasePhase));
}

TEST(EffectStream, KeyCountBeyondTheStreamIsRefused) {
    TEffect e(EffectKeyPath);
    e.Keys = {Key(0, 0, 0, 1)};
    TMemoryStream stream;
    e.SaveToStream(stream);
    // Claim two billion keys.
    stream.SetPosition(2 + TEffect::RecordSize);
    WriteLE<int32_t>(stream, 0x7FFFFFFF);
    stream.SetPosition(0);
    TEffect back(EffectKeyPath);
    EXPECT_THROW(back.LoadFromStream(stream), EReadError);

    const std::string name = support::TempDir() + "/huge.les";
    WriteFileBytes(name, Bytes(stream));
    back.Keys = {Key(0, 0, 0, 1)};
    // LoadFromFile turns the read error into false and a reported message, and leaves the effect
    // with no keys.
    EXPECT_FALSE(back.LoadFromFile(name));
    EXPECT_TRUE(back.Keys.empty());
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Invalid File format: \"" + name + "\"");
}

TEST(EffectFile, LesFileBecomesAListOfOneKeyPath) {
    TEffect e(EffectKeyPath);
    e.Period = 5.0f;
    e.Keys = {MoveKey(1, 1), MoveKey(2, 1), MoveKey(3, 1)};
    TMemoryStream stream;
    e.SaveToStream(stream);
    // The extension is upper case, and the file is still taken as a single key path.
    const std::string name = support::TempDir() + "/path.LES";
    WriteFileBytes(name, Bytes(stream));

    TEffList list;
    // This effect must be replaced by the loaded one, not kept beside it.
    list.Add(std::make_unique<TEffect>(EffectRotateX));
    ASSERT_TRUE(list.LoadFromFile(name));
    EXPECT_EQ(support::Messages().Count(), 0u);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Kind, EffectKeyPath);
    EXPECT_EQ(list.Items(0)->KeyCount(), 3);
    EXPECT_EQ(list.Items(0)->Period, 5.0f);
    EXPECT_EQ(list.FileName, name);
    EXPECT_GT(list.FileDate, 0.0);

    // Bytes left over are reported with the position reached and the size.
    std::vector<uint8_t> longer = Bytes(stream);
    longer.push_back(0);
    longer.push_back(0);
    WriteFileBytes(name, longer);
    // Two extra bytes make the load fail. The message gives the bytes read (size - 2) and the file
    // size.
    EXPECT_FALSE(list.LoadFromFile(name));
    const std::string size = std::to_string(longer.size());
    const std::string read = std::to_string(longer.size() - 2);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Z.Q.S. Message: There are some bugs :" + read + " of " + size);
    EXPECT_EQ(support::Messages().Last().kind, os::mtInformation);
    // The effect read before the leftover bytes stays in the list.
    EXPECT_EQ(list.Items(0)->KeyCount(), 3);
}

TEST(EffListStream, EmptyListLoadsAndChecksTheClosingTag) {
    TEffList empty;
    TMemoryStream stream;
    empty.SaveToStream(stream);
    stream.SetPosition(0);
    TEffList back;
    back.LoadFromStream(stream, 0);
    EXPECT_EQ(back.Count(), 0);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(support::Messages().Count(), 0u);

    // A wrong closing tag is reported.
    stream.SetPosition(stream.Size() - 2);
    WriteWord(stream, 5);
    stream.SetPosition(0);
    back.LoadFromStream(stream, 0);
    EXPECT_TRUE(support::Messages().Saw("Wrong file format, tag code=5:0"));
}

TEST(EffListStream, CloneComposesLikeTheOriginal) {
    TEffList list;
    list.Name = "Spin";
    list.Add(Ramp(EffectRotateZ, 0, 360, 4));
    auto path = std::make_unique<TEffect>(EffectKeyPath);
    path->Keys = {MoveKey(0, 1), MoveKey(100, 1)};
    path->Period = 2.0f;
    list.Add(std::move(path));
    list.Add(Ramp(EffectShearX, 0, 10, 1));

    TMemoryStream stream;
    list.SaveToStream(stream);
    // Fixed head: the name is stored as a 16-bit little-endian length, 4, followed by "Spin", and
    // then by the words 1 and 3.
    const std::vector<uint8_t> expectedHead = {2, 0, 'E', 'f', 'f', 'L', 's', 't', 0x1A, 0,
                                               4, 0, 'S', 'p', 'i', 'n', 1,   0,   3,    0};
    const std::vector<uint8_t> bytes = Bytes(stream);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), expectedHead);

    std::unique_ptr<TEffList> copy = list.Clone();
    ASSERT_EQ(copy->Count(), 3);
    EXPECT_EQ(copy->Name, "Spin");
    // At each sampled time the clone's product must match the original's, including the key path
    // and the shear.
    for (double t : {0.0, 0.7, 1.5, 3.2})
        ExpectMatrixNear(copy->GetMatrix(t), list.GetMatrix(t));
}
