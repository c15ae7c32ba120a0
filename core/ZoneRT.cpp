/*
 * Builds a 65 x 65 correction grid from a zone's parameters and maps frame points through it by
 * bilinear interpolation. BuildGeoCorrectionGrid runs each grid input position through rotation,
 * size and position, linearity, symmetry, pincushion and keystone, bow and shear, then swaps the
 * finished grid in through PublishGrid. ApplyGeoCorrection takes the current grid by shared
 * pointer and interpolates each point between four neighbouring entries, doing nothing until some
 * grid has been published. The GeoKeys table drives copying, reading and writing, so a parameter
 * left out of it is neither copied nor stored.
 */
#include "core/ZoneRT.h"

#include "core/CadrRT.h"
#include "core/Numeric.h"
#include "platform/os/IniFile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace core {

namespace {

constexpr float Unit = 32768.0f; // parameters are fractions of this
constexpr int32_t DefaultSize = 32768;
constexpr float GridLimit = 32767.0f;
constexpr float HundredthsOfPi = 100.0f;
// 63, the last cell whose right and lower neighbours (index 64) still lie inside the 65-entry rows
// and columns.
constexpr int MaxCell = GeoGridSize - 2;
// 64 x 1024 - 1: the last offset on the frame, which falls in cell 63 with a fraction of
// 1023/1024.
constexpr int32_t MaxOffsetCoordinate = 65535;

struct GeoKey {
    const char* key;
    int32_t TGeoCorrection::*field;
};
// The stored parameters in their settings-file order.
constexpr GeoKey GeoKeys[] = {
    {"XSize", &TGeoCorrection::XSize},
    {"YSize", &TGeoCorrection::YSize},
    {"XPosition", &TGeoCorrection::XPosition},
    {"YPosition", &TGeoCorrection::YPosition},
    {"ZRotation", &TGeoCorrection::ZRotation},
    {"XLinearity", &TGeoCorrection::XLinearity},
    {"YLinearity", &TGeoCorrection::YLinearity},
    {"XKeystone", &TGeoCorrection::XKeystone},
    {"YKeystone", &TGeoCorrection::YKeystone},
    {"XPincussion", &TGeoCorrection::XPincussion},
    {"YPincussion", &TGeoCorrection::YPincussion},
    {"XPincussionOffset", &TGeoCorrection::XPincussionOffset},
    {"YPincussionOffset", &TGeoCorrection::YPincussionOffset},
    {"XBow", &TGeoCorrection::XBow},
    {"YBow", &TGeoCorrection::YBow},
    {"XBowOffset", &TGeoCorrection::XBowOffset},
    {"YBowOffset", &TGeoCorrection::YBowOffset},
    {"XShear", &TGeoCorrection::XShear},
    {"YShear", &TGeoCorrection::YShear},
    {"XSymmetry", &TGeoCorrection::XSymmetry},
    {"YSymmetry", &TGeoCorrection::YSymmetry},
    {"XSymmetryOffset", &TGeoCorrection::XSymmetryOffset},
    {"YSymmetryOffset", &TGeoCorrection::YSymmetryOffset},
};
constexpr const char* UseDataKey = "UseGeometricCorrectionData";
constexpr const char* AllowKey = "AllowManipulationsFlag";

// A parameter as a factor: 16384 gives 0.5 and 32768 gives 1.0.
float K(int32_t parameter) {
    return static_cast<float>(parameter) / Unit;
}

// A grid value: not-a-number and infinity (from extreme parameters) become 0 before the conversion.
int16_t GridValue(float v) {
    if (!std::isfinite(v))
        return 0;
    // The clamp keeps the rounded value within int16_t before the cast.
    return static_cast<int16_t>(RoundHalfEven(std::clamp(v, -GridLimit, GridLimit)));
}

// The offset of a frame coordinate in 0..65535; values off the frame land on its border.
int32_t GridOffset(double v) {
    // Frame X = -40000 gives -7232, which lands on 0; X = 32767 gives 65535.
    return std::clamp<int32_t>(SaturatingRound<int32_t>(v), 0, MaxOffsetCoordinate);
}

// A non-finite point coordinate is mapped as 0, the frame centre.
float Finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

// Copies every GeoKeys parameter and both flags, then shares the other record's grid pointer
// instead of copying the grid; the mutex is not copied. The copy constructor also goes through
// here.
TGeoCorrection& TGeoCorrection::operator=(const TGeoCorrection& other) {
    if (this == &other)
        return *this;
    for (const GeoKey& k : GeoKeys)
        this->*k.field = other.*k.field;
    AllowManipulationsFlag = other.AllowManipulationsFlag;
    UseGeometricCorrectionData = other.UseGeometricCorrectionData;
    PublishGrid(other.Grid());
    return *this;
}

std::shared_ptr<const TGeoGrid> TGeoCorrection::Grid() const {
    std::scoped_lock lock(m_gridMutex);
    return m_grid;
}

void TGeoCorrection::PublishGrid(std::shared_ptr<const TGeoGrid> grid) {
    {
        std::scoped_lock lock(m_gridMutex);
        // After the swap the old pointer sits in the local `grid`, whose destruction at the
        // closing brace comes after the unlock.
        m_grid.swap(grid);
    }
    // The old grid, when this was its last user, is freed here, outside the lock.
}

void ResetGeoCorrection(TGeoCorrection& record) {
    record.XSize = DefaultSize;
    record.YSize = DefaultSize;
    // Every shaping parameter from XPosition to YSymmetry; the symmetry offsets and the data flag stay.
    for (const GeoKey& k : GeoKeys) {
        // XSize and YSize were set just above; the symmetry offsets and UseGeometricCorrectionData
        // keep their values.
        if (k.field != &TGeoCorrection::XSize && k.field != &TGeoCorrection::YSize &&
            k.field != &TGeoCorrection::XSymmetryOffset && k.field != &TGeoCorrection::YSymmetryOffset)
            record.*k.field = 0;
    }
    record.AllowManipulationsFlag = 1;
    BuildGeoCorrectionGrid(record);
}

void BuildGeoCorrectionGrid(TGeoCorrection& record) {
    // Single precision throughout: every intermediate result is a 32-bit float.
    const float r = static_cast<float>(record.ZRotation) / HundredthsOfPi * std::numbers::pi_v<float>;
    const float cosR = std::cos(r), sinR = std::sin(r);
    const float kXSize = K(record.XSize), kYSize = K(record.YSize);
    const float xPos = static_cast<float>(record.XPosition), yPos = static_cast<float>(record.YPosition);
    const float kXLin = K(record.XLinearity), kYLin = K(record.YLinearity);
    const float kXSym = K(record.XSymmetry), kYSym = K(record.YSymmetry);
    const float xSymOff = static_cast<float>(record.XSymmetryOffset);
    const float ySymOff = static_cast<float>(record.YSymmetryOffset);
    const float kXKey = K(record.XKeystone), kYKey = K(record.YKeystone);
    const float kXPin = K(record.XPincussion), kYPin = K(record.YPincussion);
    const float xPinOff = static_cast<float>(record.XPincussionOffset);
    const float yPinOff = static_cast<float>(record.YPincussionOffset);
    const float kXBow = K(record.XBow), kYBow = K(record.YBow);
    const float xBowOff = static_cast<float>(record.XBowOffset), yBowOff = static_cast<float>(record.YBowOffset);
    const float kXShear = K(record.XShear), kYShear = K(record.YShear);

    auto grid = std::make_shared<TGeoGrid>();
    for (int i = 0; i < GeoGridSize; ++i) {
        // Row 0 has y0 = -32768 and row 64 has y0 = +32768. ApplyGeoCorrection pairs row 0 with
        // frame Y = +32768 and negates the interpolated Y on the way out.
        const float y0 = static_cast<float>(i * GeoGridStep) - Unit;
        for (int j = 0; j < GeoGridSize; ++j) {
            const float x0 = static_cast<float>(j * GeoGridStep) - Unit;
            // Rotation, size and position.
            float x1 = (cosR * x0 - sinR * y0) * kXSize + xPos;
            float y1 = (sinR * x0 + cosR * y0) * kYSize + yPos;
            // Linearity.
            x1 = x1 * (x1 * kXLin + Unit) / Unit;
            y1 = y1 * (y1 * kYLin + Unit) / Unit;
            // Symmetry.
            const float x2 = x1 * (std::tan(std::fabs((x1 - xSymOff) / Unit)) * kXSym + 1.0f);
            const float y2 = y1 * (std::tan(std::fabs((y1 - ySymOff) / Unit)) * kYSym + 1.0f);
            // Pincushion and keystone.
            const float p = x2 - xPinOff;
            // Both y3 and x3 read only x2 and y2, so the X and Y terms of this stage do not feed
            // each other.
            const float y3 = (p * p / Unit * kYPin + Unit) * ((x2 * kXKey + Unit) / Unit * y2) / Unit;
            const float q = y2 - yPinOff;
            const float x3 = (q * q / Unit * kXPin + Unit) * (x2 * (y2 * kYKey + Unit) / Unit) / Unit;
            // Bow.
            const float bx = x3 - xBowOff, by = y3 - yBowOff;
            // The bow of each axis is computed from the stage-3 values of both axes, so the order
            // of these two lines does not matter.
            const float y4 = y3 + bx * bx / Unit * kYBow;
            const float x4 = x3 + by * by / Unit * kXBow;
            // Shear.
            const float x5 = x4 - kXShear * y4;
            const float y5 = y4 - kYShear * x4;
            (*grid)[static_cast<size_t>(i * GeoGridSize + j)] = {GridValue(x5), GridValue(y5)};
        }
    }
    record.PublishGrid(std::move(grid));
}

void ApplyGeoCorrection(TCadr& frame, const TGeoCorrection& record, int first, int last) {
    // Points are 1-based; the range is cut to the frame's count and to MaxCadrPoints, and an empty
    // range returns at once.
    first = std::max(first, 1);
    last = std::min({last, frame.Count(), MaxCadrPoints});
    if (last < first)
        return;
    // Holding the pointer keeps this grid alive for the whole loop even if a rebuild publishes a
    // new one meanwhile.
    const std::shared_ptr<const TGeoGrid> held = record.Grid();
    if (!held)
        return;
    const TGeoGrid& grid = *held;
    auto at = [&grid](int row, int column) -> const TGeoGridPoint& {
        return grid[static_cast<size_t>(row * GeoGridSize + column)];
    };
    for (int n = first; n <= last; ++n) {
        TPointRec& p = frame.Point(n);
        // For X = 1536, u = 34304, giving column 33 and fx = 512/1024 = 0.5.
        const int32_t u = GridOffset(static_cast<double>(Finite(p.X)) + Unit);
        const int32_t v = GridOffset(Unit - static_cast<double>(Finite(p.Y)));
        // The min keeps c + 1 and w + 1 within index 64.
        const int c = std::min(u / GeoGridStep, MaxCell), w = std::min(v / GeoGridStep, MaxCell);
        const float fx = static_cast<float>(u % GeoGridStep) / GeoGridStep;
        const float fy = static_cast<float>(v % GeoGridStep) / GeoGridStep;
        const TGeoGridPoint& e = at(w, c);
        const TGeoGridPoint& f = at(w, c + 1);
        const TGeoGridPoint& g = at(w + 1, c);
        const TGeoGridPoint& h = at(w + 1, c + 1);
        // X is blended along each row by fx, then between the rows by fy; Y is blended down each
        // column by fy, then across by fx.
        const float top = (1.0f - fx) * e.X + fx * f.X;
        const float bottom = (1.0f - fx) * g.X + fx * h.X;
        const float left = (1.0f - fy) * e.Y + fy * g.Y;
        const float right = (1.0f - fy) * f.Y + fy * h.Y;
        p.X = top + fy * (bottom - top);
        // The sign flips back because row 0 stands for the frame's top.
        p.Y = -(left + fx * (right - left));
    }
}

void ReadGeoCorrection(const os::TIniFile& ini, const std::string& section, TGeoCorrection& record) {
    // Until BuildGeoCorrectionGrid is called, ApplyGeoCorrection keeps using the grid built from
    // the earlier values.
    for (const GeoKey& k : GeoKeys)
        record.*k.field = ini.ReadInteger(section, k.key, record.*k.field);
    record.UseGeometricCorrectionData = static_cast<uint32_t>(
        ini.ReadInteger(section, UseDataKey, static_cast<int>(record.UseGeometricCorrectionData)));
    record.AllowManipulationsFlag =
        static_cast<uint32_t>(ini.ReadInteger(section, AllowKey, static_cast<int>(record.AllowManipulationsFlag)));
}

// Keys are written in GeoKeys order, followed by the manipulation flag.
void WriteGeoCorrection(os::TIniFile& ini, const std::string& section, const TGeoCorrection& record) {
    for (const GeoKey& k : GeoKeys)
        ini.WriteInteger(section, k.key, record.*k.field);
    ini.WriteInteger(section, AllowKey, static_cast<int>(record.AllowManipulationsFlag));
}

} // namespace core
