/*
 * Checks the 4x4 matrix helpers by building each kind of transform and comparing its elements with
 * the identity. It also pushes sample points through products, chains and inverses. Two helpers in
 * the anonymous namespace do most of the work: one compares a whole matrix against the identity
 * with a set of overridden elements, and the other compares a transformed point against expected
 * coordinates. Other tests cover the order in which products and chains apply their factors, the
 * refusal of singular matrices and rounding into 16-bit integers. The last ones cover the angle of
 * a planar vector over a full turn and the small comparison and rectangle helpers.
 */
#include "core/MatrixRT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using namespace core;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
// Tolerance for single elements, whose values lie near one. The point checks below use 1e-4
// instead, since coordinates in the hundreds carry a larger absolute rounding error.
constexpr float Eps = 1e-5f;

using Elements = std::map<std::pair<int, int>, float>;

// Every element of m is the identity's except those listed.
void ExpectIdentityExcept(const Matrix& m, const Elements& set)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            auto it = set.find({r, c});
            const float expected = it != set.end() ? it->second : Identity(r, c);
            // The streamed text names the element, so together with a table row's SCOPED_TRACE a
            // failure shows exactly which entry of which builder differs.
            EXPECT_NEAR(m(r, c), expected, Eps) << "element (" << r << ", " << c << ")";
        }
    }
}

// Coordinates are compared with a tolerance but W is compared exactly. Affine results must give W
// of exactly 1, and tests that expect another W pass it explicitly.
void ExpectPoint(const Vector& v, float x, float y, float z, float w = 1.0f)
{
    EXPECT_NEAR(v.X, x, 1e-4f);
    EXPECT_NEAR(v.Y, y, 1e-4f);
    EXPECT_NEAR(v.Z, z, 1e-4f);
    EXPECT_EQ(v.W, w);
}

// Lets the in-place builders sit in the same table as the value-returning ones. Because the matrix
// is first filled with 7s, a builder that skipped any element would fail the identity check.
Matrix Filled(void (*fill)(Matrix&, float), float a)
{
    Matrix m;
    m.E.fill(7.0f); // whatever the caller's matrix held is replaced
    fill(m, a);
    return m;
}

} // namespace

TEST(Matrix, BuildersSetOnlyTheirElements)
{
    // With a = 0.3, cos is about 0.955 and sin about 0.296, so no expected element equals 0 or 1
    // and a swapped or misplaced sine or cosine is caught.
    const float a = 0.3f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    struct Row {
        const char* name;
        Matrix built;
        Elements set;
    };
    // The rows fix the sign convention: for Z, (0,1) is -sin and (1,0) is +sin, while Y puts +sin
    // at (0,2) and -sin at (2,0). PerspectiveMatrix(d) puts -1/d at (3,2), and with d = 0 the
    // plain identity is expected.
    const Row rows[] = {
        {"IdentityMatrix", IdentityMatrix(), {}},
        {"RotateXMatrix", RotateXMatrix(a), {{{1, 1}, c}, {{1, 2}, -s}, {{2, 1}, s}, {{2, 2}, c}}},
        {"RotationX", Filled(RotationX, a), {{{1, 1}, c}, {{1, 2}, -s}, {{2, 1}, s}, {{2, 2}, c}}},
        {"RotateYMatrix", RotateYMatrix(a), {{{0, 0}, c}, {{0, 2}, s}, {{2, 0}, -s}, {{2, 2}, c}}},
        {"RotationY", Filled(RotationY, a), {{{0, 0}, c}, {{0, 2}, s}, {{2, 0}, -s}, {{2, 2}, c}}},
        {"RotateZMatrix", RotateZMatrix(a), {{{0, 0}, c}, {{0, 1}, -s}, {{1, 0}, s}, {{1, 1}, c}}},
        {"RotationZ", Filled(RotationZ, a), {{{0, 0}, c}, {{0, 1}, -s}, {{1, 0}, s}, {{1, 1}, c}}},
        {"TranslateMatrix", TranslateMatrix(1, 2, 3), {{{0, 3}, 1}, {{1, 3}, 2}, {{2, 3}, 3}}},
        {"ScaleMatrix", ScaleMatrix(2, 3, 4), {{{0, 0}, 2}, {{1, 1}, 3}, {{2, 2}, 4}}},
        {"ShearMatrix", ShearMatrix(0.5f, -0.25f), {{{0, 1}, 0.5f}, {{1, 0}, -0.25f}}},
        {"PerspectiveMatrix", PerspectiveMatrix(1200), {{{3, 2}, -1.0f / 1200}}},
        {"PerspectiveMatrix(0)", PerspectiveMatrix(0), {}},
        {"PerspectiveTerm", PerspectiveTerm(0.125f), {{{3, 2}, 0.125f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectIdentityExcept(row.built, row.set);
    }

    // The in-place Translation and Scaling must give exactly the same matrices as their
    // value-returning forms, again starting from 7s.
    Matrix t;
    t.E.fill(7.0f);
    Translation(t, 1, 2, 3);
    EXPECT_EQ(t, TranslateMatrix(1, 2, 3));
    Matrix sc;
    sc.E.fill(7.0f);
    Scaling(sc, 2, 3, 4);
    EXPECT_EQ(sc, ScaleMatrix(2, 3, 4));
}

TEST(Matrix, MultiplyRowsTimesColumns)
{
    // a holds 1 to 16 and b cycles through -2 to 2, so the products mix signs. Every value is a
    // small integer, so each float sum is exact and can be compared with EXPECT_EQ.
    Matrix a;
    Matrix b;
    for (int i = 0; i < 16; ++i) {
        a.E[static_cast<size_t>(i)] = static_cast<float>(i + 1);
        b.E[static_cast<size_t>(i)] = static_cast<float>(i % 5 - 2);
    }
    const Matrix p = MatrixMultiply(a, b);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a(r, k) * b(k, c);
            EXPECT_EQ(p(r, c), sum) << r << "," << c;
        }
    }
    // A x B applies B first: scale then translate.
    ExpectPoint(TransformXYZ(MatrixMultiply(TranslateMatrix(10, 0, 0), ScaleMatrix(2, 2, 2)), 1, 1, 1), 12, 2, 2);
}

TEST(Matrix, ChainAppliesTheFirstMatrixFirst)
{
    // Moving by (1,0,0) and then turning a quarter about Z carries the origin to (0,1,0). In the
    // other order the turn leaves the origin in place and the move gives (1,0,0).
    ExpectPoint(TransformXYZ(ChainMatrices({TranslateMatrix(1, 0, 0), RotateZMatrix(Pi / 2)}), 0, 0, 0), 0, 1, 0);
    ExpectPoint(TransformXYZ(ChainMatrices({RotateZMatrix(Pi / 2), TranslateMatrix(1, 0, 0)}), 0, 0, 0), 1, 0, 0);
    // An empty chain gives exactly the identity.
    EXPECT_EQ(ChainMatrices(std::span<const Matrix>{}), Identity);
    // Traced for (0,1,0): scaling by 2 gives (0,2,0), moving 5 along Y gives (0,7,0), and the half
    // turn about X gives (0,-7,0).
    const std::vector<Matrix> three{ScaleMatrix(2, 2, 2), TranslateMatrix(0, 5, 0), RotateXMatrix(Pi)};
    ExpectPoint(TransformXYZ(ChainMatrices(three), 0, 1, 0), 0, -7, 0);
}

TEST(Matrix, TransformsPoints)
{
    // A quarter turn about Z carries the X axis onto +Y.
    ExpectPoint(TransformXYZ(RotateZMatrix(Pi / 2), MakeVector(1, 0, 0)), 0, 1, 0);
    // The viewer at 1200: a point 1200 behind the screen plane has W = 2 and lands halfway to the centre.
    ExpectPoint(TransformXYZ(PerspectiveMatrix(1200), 100, 50, -1200), 50, 25, -600);
    // The input W plays no part; both names transform alike.
    Vector v{3, 4, 5, 0.0f};
    // The two names take their arguments in opposite order. With an input W of 0 the translation
    // is still applied, giving (4,5,6) with W of 1.
    ExpectPoint(TransformVector(v, TranslateMatrix(1, 1, 1)), 4, 5, 6);
    ExpectPoint(TransformXYZ(TranslateMatrix(1, 1, 1), v), 4, 5, 6);
}

TEST(Matrix, PointOnTheViewerPlaneStaysFinite)
{
    // 1/1024 is exact in floats, so the point lands exactly on the plane: W = 0.
    const Vector p = TransformXYZ(PerspectiveMatrix(1024), 100, 50, 1024);
    // With -1/1024 at (3,2), W = 1 - 1024/1024 = 0 exactly. X, Y and Z are expected to come back
    // unchanged instead of being divided by zero.
    ExpectPoint(p, 100, 50, 1024, 0.0f);
}

TEST(Matrix, InverseUndoesBuilderProducts)
{
    struct Row {
        const char* name;
        Matrix m;
    };
    const Row rows[] = {
        {"rotations and move", ChainMatrices({RotateXMatrix(0.4f), RotateYMatrix(-1.1f), RotateZMatrix(2.0f),
                                              TranslateMatrix(300, -200, 50)})},
        {"scale and shear", ChainMatrices({ScaleMatrix(2, 0.5f, 3), ShearMatrix(0.3f, -0.2f)})},
        {"perspective view", ChainMatrices({RotateYMatrix(0.7f), TranslateMatrix(0, 0, -100), PerspectiveMatrix(1200)})},
        // A zero on the diagonal needs a row exchange.
        {"quarter turn about Z", RotateZMatrix(Pi / 2)},
        {"quarter turn about X", RotateXMatrix(-Pi / 2)},
        {"half turn about Y and move", MatrixMultiply(TranslateMatrix(5, 6, 7), RotateYMatrix(Pi))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Matrix inverse;
        // ASSERT ends this row if the inverse is refused, since the product check below would then
        // mean nothing.
        ASSERT_TRUE(InvertMatrix(row.m, inverse));
        const Matrix product = MatrixMultiply(row.m, inverse);
        // The product must match the identity element by element, and the inverse must also carry
        // a transformed point back to where it started.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(product.E[static_cast<size_t>(i)], Identity.E[static_cast<size_t>(i)], 1e-5f) << i;
        const Vector there = TransformXYZ(row.m, 120, -340, 56);
        ExpectPoint(TransformXYZ(inverse, there), 120, -340, 56);
    }
}

TEST(Matrix, SingularMatrixIsRefusedWithIdentity)
{
    // A zero Y scale and a rotation flattened by a zero Z scale both have determinant zero; the
    // default-constructed matrix is expected to be refused as well.
    const Matrix singular[] = {ScaleMatrix(1, 0, 1), Matrix{}, MatrixMultiply(ScaleMatrix(1, 1, 0), RotateXMatrix(0.5f))};
    for (const Matrix& m : singular) {
        // Starting from a scale matrix shows that a refused inversion overwrites the output with
        // the identity instead of leaving it as it was.
        Matrix inverse = ScaleMatrix(9, 9, 9);
        EXPECT_FALSE(InvertMatrix(m, inverse));
        EXPECT_EQ(inverse, Identity);
    }
}

TEST(Matrix, ClampToInt16SaturatesAndRoundsHalfToEven)
{
    // Ties go to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2). Values beyond the int16
    // range and the infinities clamp to 32767 or -32768, and NaN gives 0.
    const std::pair<float, int16_t> rows[] = {
        {0.0f, 0},         {2.5f, 2},          {3.5f, 4},        {-2.5f, -2},     {-3.5f, -4},
        {1.49f, 1},        {32767.0f, 32767},  {40000.0f, 32767}, {-32768.0f, -32768},
        {-40000.0f, -32768}, {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(ClampToInt16(in), out) << in;
}

TEST(Matrix, VectorAngleCoversTheFullTurn)
{
    // Angles run from +X toward +Y and are folded into [0, 2π): (-1,-1) gives 5π/4 rather than
    // -3π/4, (0,-5) gives 3π/2, and the zero vector is expected to give π/2.
    const struct {
        float x, y, angle;
    } rows[] = {
        {1, 0, 0},          {1, 1, Pi / 4},       {0, 5, Pi / 2},       {0, 0, Pi / 2},
        {0.00005f, -1, 4.712389f}, {-1, 0, Pi},   {-1, -1, 5 * Pi / 4}, {0, -5, 4.712389f},
        {1, -1, 7 * Pi / 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        const float angle = VectorAngle(row.x, row.y);
        EXPECT_NEAR(angle, row.angle, 1e-5f);
        EXPECT_GE(angle, 0.0f);
        EXPECT_LT(angle, 2 * Pi);
    }
    // Here the exact float value for 3π/2 is required, not just a near one.
    EXPECT_EQ(VectorAngle(0, -5), 4.712389f);
    // Just below the X axis the angle is almost a full turn, but never 2 pi itself.
    EXPECT_LT(VectorAngle(1, -1e-9f), 2 * Pi);
}

TEST(Matrix, PlanarHelpers)
{
    // A difference of 9e-5 is accepted and 2e-4 refused, so SameFloat's tolerance lies between the
    // two.
    EXPECT_TRUE(SameFloat(1.0f, 1.00009f));
    EXPECT_FALSE(SameFloat(1.0f, 1.0002f));
    // On ties Min gives its first argument: the sign of zero shows which one came back.
    EXPECT_FALSE(std::signbit(Min(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(Min(-0.0, 0.0)));
    EXPECT_EQ(Min(2.0, -1.0), -1.0);
    EXPECT_EQ(Max(2.0, -1.0), 2.0);

    // The corners are sorted. The X arguments 10 and -10 become Left = -10 and Right = 10, and the
    // Y arguments -5 and 5 become Top and Bottom.
    const FloatRect r = MakeFloatRect(10, -5, -10, 5);
    EXPECT_EQ(r.Left, -10);
    EXPECT_EQ(r.Top, -5);
    EXPECT_EQ(r.Right, 10);
    EXPECT_EQ(r.Bottom, 5);
    // Containment includes the edges: the corner points count as inside, while points 0.01 beyond
    // an edge do not.
    EXPECT_TRUE(FloatRectContains(r, -10, 5));
    EXPECT_TRUE(FloatRectContains(r, 10, -5));
    EXPECT_TRUE(FloatRectContains(r, 0, 0));
    EXPECT_FALSE(FloatRectContains(r, 10.01f, 0));
    EXPECT_FALSE(FloatRectContains(r, 0, -5.01f));
}
