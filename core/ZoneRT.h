#pragma once

// Geometric correction of one projection zone: the parameters that undo the bending of a projector's
// optics and its angle to the screen, the 65 x 65 grid of corrected positions computed from them, and the
// mapping of output points through that grid.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace os {
class TIniFile;
}

namespace core {

class TCadr;

struct TGeoGridPoint {
    int16_t X = 0;
    int16_t Y = 0;
    friend bool operator==(const TGeoGridPoint&, const TGeoGridPoint&) = default;
};

// Row i (top first, frame Y = +32768) and column j stand for the input position (j x 1024 - 32768,
// -(i x 1024 - 32768)); entries are row by row.
constexpr int GeoGridSize = 65;
constexpr int GeoGridStep = 1024;
using TGeoGrid = std::array<TGeoGridPoint, GeoGridSize * GeoGridSize>;

// The correction record of one zone. Parameters are in units of 1/32768 unless their comment says
// otherwise (32768 = 1).
class TGeoCorrection {
public:
    TGeoCorrection() = default;
    TGeoCorrection(const TGeoCorrection& other) { *this = other; }
    TGeoCorrection& operator=(const TGeoCorrection& other);

    int32_t XSize = 32768;
    int32_t YSize = 32768;
    int32_t XPosition = 0; // frame units
    int32_t YPosition = 0; // frame units
    int32_t ZRotation = 0; // ZRotation / 100 x pi radians
    int32_t XLinearity = 0;
    int32_t YLinearity = 0;
    int32_t XKeystone = 0;
    int32_t YKeystone = 0;
    int32_t XPincussion = 0;
    int32_t YPincussion = 0;
    int32_t XPincussionOffset = 0; // frame units
    int32_t YPincussionOffset = 0; // frame units
    int32_t XBow = 0;
    int32_t YBow = 0;
    int32_t XBowOffset = 0;
    int32_t YBowOffset = 0;
    int32_t XShear = 0;
    int32_t YShear = 0;
    int32_t XSymmetry = 0;
    int32_t YSymmetry = 0;
    int32_t XSymmetryOffset = 0;
    int32_t YSymmetryOffset = 0;
    // Flags for the callers; the correction itself does not read them.
    uint32_t AllowManipulationsFlag = 1;
    uint32_t UseGeometricCorrectionData = 0;

    // The grid last built, or nullptr before the first build. The output thread maps points through the
    // grid while the correction dialog rebuilds it: a build makes a new grid and swaps it in whole, and
    // a reader keeps the grid it took until it is done with it.
    std::shared_ptr<const TGeoGrid> Grid() const;
    void PublishGrid(std::shared_ptr<const TGeoGrid> grid);

private:
    // Guards only the swap of the pointer; no grid is built or read under it.
    mutable std::mutex m_gridMutex;
    std::shared_ptr<const TGeoGrid> m_grid;
};

// Size and manipulation flag to their defaults, every shaping parameter to 0, then a new grid.
void ResetGeoCorrection(TGeoCorrection& record);
// Computes the grid from the parameters and publishes it.
void BuildGeoCorrectionGrid(TGeoCorrection& record);
// Maps points first..last (1-based) of the frame through the record's grid; nothing without a grid.
void ApplyGeoCorrection(TCadr& frame, const TGeoCorrection& record, int first, int last);

// Settings-file sections "Correction0" to "Correction3". Reading keeps the current value of a missing key
// and does not rebuild the grid; writing leaves out "UseGeometricCorrectionData".
void ReadGeoCorrection(const os::TIniFile& ini, const std::string& section, TGeoCorrection& record);
void WriteGeoCorrection(os::TIniFile& ini, const std::string& section, const TGeoCorrection& record);

} // namespace core
