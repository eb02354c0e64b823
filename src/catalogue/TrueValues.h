#pragma once
// True values: how each image's stored samples become the values a reader measures (stored ×
// slope + intercept, with the sign and the stored bits honoured and padding set apart), and the
// one scale per series in which the cube holds them as 16-bit voxels:
// true value = voxel × Slope + Intercept.

#include "dicom/StoredSamples.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvicon {

// The series' one scale and its units: "HU" for CT, the Units element of a PET (BQML, CNTS, …),
// else empty.
struct TValueScale {
    double Slope = 1;
    double Intercept = 0;
    std::string Units;

    double TrueValue(double voxel) const { return voxel * Slope + Intercept; }
    bool operator==(const TValueScale&) const = default;
};

// The scale of a series from its images' rescales and sample ranges (same order, same count):
// CT takes 1 and −1024 (voxel = HU + 1024). Images that share one rescale and hold no negative
// sample keep it, so their voxels are their stored words. Any other series spreads its whole
// range (from 0 when it has no negative value and that costs at most half the precision) over
// 0..32767 in steps no coarser than needed, and never finer than its finest image's step: the
// cube operations read voxels as signed.
TValueScale ChooseSeriesScale(bool computedTomography, std::span<const TImageRescale> rescales,
                              std::span<const TSampleRange> ranges);

// Whether ChooseSeriesScale needs every image's sample range (not only those NeedsSurvey reads
// anyway): for padding, and for a series that is neither CT nor of one rescale without negative
// samples.
bool ScaleNeedsRanges(bool computedTomography, std::span<const TImageRescale> rescales,
                      std::span<const TSampleRange> ranges);

// Every CT's scale: voxel = HU + 1024.
inline const TValueScale kComputedTomographyScale{1, -1024, "HU"};

// The voxel padding becomes: that of the series' lowest true value (0 for a series of padding).
std::uint16_t PaddingVoxel(const TValueScale& scale, std::span<const TImageRescale> rescales,
                           std::span<const TSampleRange> ranges);

// Whether an image's words already are its voxels in this scale.
bool WordsAreVoxels(const TImageRescale& rescale, const TSampleRange& range, const TValueScale& scale);

// Turns images' 16-bit words into voxels of one scale in place: rounded to the nearest step,
// limited to 0..65535, padding to the padding voxel. It keeps the table of the last rescale, so
// a series whose images share one pays for it once.
class TVoxelConverter {
public:
    TVoxelConverter(TValueScale scale, std::uint16_t paddingVoxel);
    void Convert(std::span<std::uint16_t> words, const TImageRescale& rescale);

private:
    TValueScale scale_;
    std::uint16_t paddingVoxel_;
    std::optional<TImageRescale> tableOf_;
    std::vector<std::uint16_t> table_;
};

// The units as a reader writes them: "HU", "Bq/ml" for BQML, "counts" for CNTS, "g/ml" for GML,
// other codes as they are.
std::string UnitsText(const std::string& units);

// A true value for a reader: a whole number where the scale's steps are whole, else up to six
// significant digits; digits grouped by spaces from five on when grouped is set ("12 345").
std::string TrueValueText(double value, const TValueScale& scale, bool grouped);

} // namespace tarvicon
