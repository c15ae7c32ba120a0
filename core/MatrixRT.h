#pragma once

// The program's 3D arithmetic: 4x4 single-precision matrices acting on column vectors (p' = M p), their
// builders, products and inverse, homogeneous transformation of points, and a few planar helpers.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace core {

// A homogeneous point. A point made from X, Y, Z has W = 1.
struct Vector {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 1.0f;
};

// 16 floats row by row: element (r, c) is E[4r + c]. The translation sits in column 3, the perspective
// term in row 3.
struct Matrix {
    std::array<float, 16> E{};

    constexpr float& operator()(int r, int c) { return E[static_cast<std::size_t>(4 * r + c)]; }
    constexpr float operator()(int r, int c) const { return E[static_cast<std::size_t>(4 * r + c)]; }

    friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};

// The one program-wide identity every builder starts from.
inline constexpr Matrix Identity{{1.0f, 0.0f, 0.0f, 0.0f, //
                                  0.0f, 1.0f, 0.0f, 0.0f, //
                                  0.0f, 0.0f, 1.0f, 0.0f, //
                                  0.0f, 0.0f, 0.0f, 1.0f}};

// An ordered float rectangle: Left <= Right and Top <= Bottom.
struct FloatRect {
    float Left = 0.0f;
    float Top = 0.0f;
    float Right = 0.0f;
    float Bottom = 0.0f;
};

// Builders. Angles are in radians. Each name pair is one operation: the first form returns the matrix,
// the second fills the caller's matrix.
Matrix IdentityMatrix();
Matrix RotateXMatrix(float a);
Matrix RotateYMatrix(float a);
Matrix RotateZMatrix(float a);
Matrix TranslateMatrix(float x, float y, float z);
Matrix ScaleMatrix(float sx, float sy, float sz);
void RotationX(Matrix& m, float a);
void RotationY(Matrix& m, float a);
void RotationZ(Matrix& m, float a);
void Translation(Matrix& m, float x, float y, float z);
void Scaling(Matrix& m, float sx, float sy, float sz);
Matrix ShearMatrix(float sx, float sy);
// Viewer at distance d on the Z axis: (3,2) = -1/d; the identity for d = 0.
Matrix PerspectiveMatrix(float d);
// The identity with (3,2) = v.
Matrix PerspectiveTerm(float v);

// A x B.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b);
// Mn x ... x M1 x M0 of the list M0..Mn: the first matrix acts first on a point. The identity for an
// empty list.
Matrix ChainMatrices(std::span<const Matrix> list);
Matrix ChainMatrices(std::initializer_list<Matrix> list);

// Inverts m by Gauss-Jordan elimination with partial pivoting, so matrices such as a rotation by exactly
// 90 degrees invert too. A singular matrix (or one whose inverse does not fit in floats) is refused:
// the result is false and inverse is set to the identity, which keeps a view harmless.
bool InvertMatrix(const Matrix& m, Matrix& inverse);

// (x, y, z, 1).
Vector MakeVector(float x, float y, float z);
// p = M (x, y, z, 1); the input W is not used. When the resulting W is not exactly 1, X, Y and Z are
// divided by it and W becomes 1. A point that lands on the viewer's plane (W = 0) cannot be projected:
// it keeps X, Y, Z undivided and W = 0, so callers can tell it from a projected point.
Vector TransformVector(const Vector& v, const Matrix& m);
Vector TransformXYZ(const Matrix& m, const Vector& v);
Vector TransformXYZ(const Matrix& m, float x, float y, float z);

// Frame coordinate from a float: saturates at -32768 and 32767, rounds half to even, NaN gives 0.
int16_t ClampToInt16(float f);

// |b - a| < 0.0001.
bool SameFloat(float a, float b);
// Angle of (x, y) in [0, 2 pi).
float VectorAngle(float x, float y);
// Minimum and maximum of two reals; Min returns the first argument on ties.
double Min(double a, double b);
double Max(double a, double b);

// The ordered rectangle of two corners.
FloatRect MakeFloatRect(float x1, float y1, float x2, float y2);
// Edges count as inside.
bool FloatRectContains(const FloatRect& rect, float x, float y);

} // namespace core
