/*
 * Builds, multiplies, inverts and applies 4x4 single-precision matrices for column vectors, plus a
 * few planar helpers. Every builder starts from Identity and sets only the elements of its own
 * operation, and each returning builder calls the matching fill-in form. Products, inversion and
 * point transforms accumulate in double and round to float once per element. ChainMatrices
 * multiplies each next matrix on the left, so transforms are listed in the order they act on a
 * point.
 */
#include "core/MatrixRT.h"

#include "core/Numeric.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace core {

namespace {

// The closeness bound for SameFloat and for VectorAngle's test of a near-vertical vector.
constexpr float FloatTolerance = 0.0001f;
// The system stores the angle of a vector straight down as this single-precision value of 3 pi / 2.
constexpr float ThreeHalvesPi = 4.712389f;

} // namespace

Matrix IdentityMatrix()
{
    return Identity;
}

// For a = pi/2, c is about 0 and s is 1, so the point (0, 1, 0) goes to about (0, 0, 1): Y turns
// toward Z.
void RotationX(Matrix& m, float a)
{
    m = Identity;
    const float c = std::cos(a);
    const float s = std::sin(a);
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
}

// Unlike X and Z, +s sits at (0, 2) and -s at (2, 0), so for a = pi/2 the point (0, 0, 1) goes to
// about (1, 0, 0): Z turns toward X.
void RotationY(Matrix& m, float a)
{
    m = Identity;
    const float c = std::cos(a);
    const float s = std::sin(a);
    m(0, 0) = c;
    m(0, 2) = s;
    m(2, 0) = -s;
    m(2, 2) = c;
}

void RotationZ(Matrix& m, float a)
{
    m = Identity;
    const float c = std::cos(a);
    const float s = std::sin(a);
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
}

// The offsets sit in column 3, where they are multiplied by a point's implicit W = 1.
void Translation(Matrix& m, float x, float y, float z)
{
    m = Identity;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
}

void Scaling(Matrix& m, float sx, float sy, float sz)
{
    m = Identity;
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(2, 2) = sz;
}

Matrix RotateXMatrix(float a)
{
    Matrix m;
    RotationX(m, a);
    return m;
}

Matrix RotateYMatrix(float a)
{
    Matrix m;
    RotationY(m, a);
    return m;
}

Matrix RotateZMatrix(float a)
{
    Matrix m;
    RotationZ(m, a);
    return m;
}

Matrix TranslateMatrix(float x, float y, float z)
{
    Matrix m;
    Translation(m, x, y, z);
    return m;
}

Matrix ScaleMatrix(float sx, float sy, float sz)
{
    Matrix m;
    Scaling(m, sx, sy, sz);
    return m;
}

Matrix ShearMatrix(float sx, float sy)
{
    Matrix m = Identity;
    m(0, 1) = sx;
    m(1, 0) = sy;
    return m;
}

// For d = 10 and a point with z = 5, row 3 gives W = -0.5 + 1 = 0.5, and TransformXYZ then doubles
// X, Y and Z. d = 0 keeps the identity instead of dividing by zero.
Matrix PerspectiveMatrix(float d)
{
    Matrix m = Identity;
    if (d != 0.0f)
        m(3, 2) = -1.0f / d;
    return m;
}

Matrix PerspectiveTerm(float v)
{
    Matrix m = Identity;
    m(3, 2) = v;
    return m;
}

// Each element sums its four products in double and is rounded to float once.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a(row, k)) * b(k, col);
            r(row, col) = static_cast<float>(sum);
        }
    }
    return r;
}

// r = m x r puts each later matrix on the left, so {A, B} gives B x A and A acts first.
Matrix ChainMatrices(std::span<const Matrix> list)
{
    Matrix r = Identity;
    for (const Matrix& m : list)
        r = MatrixMultiply(m, r);
    return r;
}

Matrix ChainMatrices(std::initializer_list<Matrix> list)
{
    return ChainMatrices(std::span<const Matrix>(list.begin(), list.size()));
}

bool InvertMatrix(const Matrix& m, Matrix& inverse)
{
    // The elimination runs in double on the matrix and an identity beside it; only the result is stored
    // in single precision.
    double a[4][4];
    double b[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m(r, c);
            b[r][c] = r == c ? 1.0 : 0.0;
        }
    }

    // Set first so that every refusing return below leaves the identity.
    inverse = Identity;
    for (int i = 0; i < 4; ++i) {
        int pivotRow = i;
        // Partial pivoting takes the largest magnitude in column i from row i down, so a zero on
        // the diagonal, as in an exact 90-degree rotation, does not stop the inversion.
        for (int r = i + 1; r < 4; ++r) {
            if (std::fabs(a[r][i]) > std::fabs(a[pivotRow][i]))
                pivotRow = r;
        }
        const double pivot = a[pivotRow][i];
        // A zero pivot means the matrix is singular; a NaN or infinite pivot comes from non-finite
        // input.
        if (pivot == 0.0 || !std::isfinite(pivot))
            return false;
        if (pivotRow != i) {
            std::swap(a[i], a[pivotRow]);
            std::swap(b[i], b[pivotRow]);
        }
        if (pivot != 1.0) {
            for (int c = 0; c < 4; ++c) {
                a[i][c] /= pivot;
                b[i][c] /= pivot;
            }
        }
        // Column i is cleared from every other row, above as well as below, so a ends as the
        // identity and b as the inverse.
        for (int r = 0; r < 4; ++r) {
            const double factor = a[r][i];
            if (r == i || factor == 0.0)
                continue;
            for (int c = 0; c < 4; ++c) {
                a[r][c] -= factor * a[i][c];
                b[r][c] -= factor * b[i][c];
            }
        }
    }

    Matrix result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float value = static_cast<float>(b[r][c]);
            // A value finite in double can still overflow float; inverse is only assigned after
            // all 16 values pass.
            if (!std::isfinite(value))
                return false;
            result(r, c) = value;
        }
    }
    inverse = result;
    return true;
}

Vector MakeVector(float x, float y, float z)
{
    return Vector{x, y, z, 1.0f};
}

Vector TransformXYZ(const Matrix& m, float x, float y, float z)
{
    float out[4];
    // Each row is dotted with (x, y, z, 1), so a W given in a Vector argument never takes part.
    for (int r = 0; r < 4; ++r) {
        const double sum = static_cast<double>(m(r, 0)) * x + static_cast<double>(m(r, 1)) * y +
                           static_cast<double>(m(r, 2)) * z + m(r, 3);
        out[r] = static_cast<float>(sum);
    }
    Vector p{out[0], out[1], out[2], out[3]};
    // For W = 2 the result (4, 6, 8, 2) becomes (2, 3, 4, 1). W = 0 is left undivided as a marker.
    if (p.W != 1.0f && p.W != 0.0f) {
        p.X /= p.W;
        p.Y /= p.W;
        p.Z /= p.W;
        p.W = 1.0f;
    }
    return p;
}

Vector TransformXYZ(const Matrix& m, const Vector& v)
{
    return TransformXYZ(m, v.X, v.Y, v.Z);
}

// The same computation as TransformXYZ, with the arguments in the other order.
Vector TransformVector(const Vector& v, const Matrix& m)
{
    return TransformXYZ(m, v.X, v.Y, v.Z);
}

int16_t ClampToInt16(float f)
{
    return SaturatingRound<int16_t>(f);
}

bool SameFloat(float a, float b)
{
    return std::fabs(b - a) < FloatTolerance;
}

float VectorAngle(float x, float y)
{
    // For nearly vertical vectors the division below would blow up, so the angle is taken from the
    // sign of y alone.
    if (std::fabs(x) < FloatTolerance)
        return y >= 0.0f ? std::numbers::pi_v<float> / 2.0f : ThreeHalvesPi;
    // atan only gives (-pi/2, pi/2). For (-1, -1) it gives pi/4 and adding pi makes 5 pi/4; for
    // (1, -1) it gives -pi/4 and adding 2 pi makes 7 pi/4.
    double angle = std::atan(static_cast<double>(y) / x);
    if (x < 0.0f)
        angle += std::numbers::pi;
    if (angle < 0.0)
        angle += 2.0 * std::numbers::pi;
    // A tiny negative angle plus 2 pi rounds up to 2 pi in single precision; that direction is 0.
    const float result = static_cast<float>(angle);
    return result >= 2.0f * std::numbers::pi_v<float> ? 0.0f : result;
}

double Min(double a, double b)
{
    // When b is NaN the comparison is false and a is returned; Max behaves the same.
    return b < a ? b : a;
}

double Max(double a, double b)
{
    return b > a ? b : a;
}

// Each axis is sorted on its own, so any two opposite corners give the same rectangle; equal
// coordinates give zero width or height.
FloatRect MakeFloatRect(float x1, float y1, float x2, float y2)
{
    FloatRect r;
    r.Left = x1 < x2 ? x1 : x2;
    r.Right = x1 < x2 ? x2 : x1;
    r.Top = y1 < y2 ? y1 : y2;
    r.Bottom = y1 < y2 ? y2 : y1;
    return r;
}

bool FloatRectContains(const FloatRect& rect, float x, float y)
{
    return rect.Left <= x && x <= rect.Right && rect.Top <= y && y <= rect.Bottom;
}

} // namespace core
