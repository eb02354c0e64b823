#pragma once
// What a reader measures at one voxel of a series: its true value with units and, for a PET,
// its SUVs or why there are none; and the voxel at a point in patient coordinates.

#include "catalogue/DicomObjects.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvicon {

struct TVoxelReading {
    std::uint16_t Voxel = 0;
    double Value = 0;  // the true value
    std::string Units; // as a reader writes them ("HU", "Bq/ml"); empty for none
    bool Pet = false;
    // SUVs where the series has the factor; SuvReason says why SuvBodyWeight is missing.
    std::optional<double> SuvBodyWeight;
    std::optional<double> LeanBodyMass;
    std::optional<double> BodySurfaceArea;
    std::string SuvReason;
};

// The reading at a voxel of a 16-bit cube; nothing outside the cube or without 16-bit voxels.
std::optional<TVoxelReading> ReadVoxel(const TDicomObject& object, const TCubePoint& index);

// "40 HU", "12 345 Bq/ml  SUV 3.42", or the value alone for a series without units.
std::string ReadingText(const TVoxelReading& reading, const TValueScale& scale);

// The rows an overview gives the series' values, (label, text): "Units", "Value scale" (the
// series scale's slope and intercept) and, for a PET, "SUV factor" (or why there is none); none
// before a 16-bit cube is built.
std::vector<std::pair<std::string, std::string>> ValueScaleRows(const TDicomObject& object);

// The voxel nearest to a point given in DICOM patient coordinates (mm, the frame of Image
// Position (Patient)), from the images' positions, orientation and pixel spacing as the cube was
// built (before any cube operation). Nothing when the point lies outside the series by more than
// half a voxel, or the images give no geometry.
std::optional<TCubePoint> VoxelAtPatient(const TDicomObject& object, const std::array<double, 3>& point);

} // namespace tarvicon
