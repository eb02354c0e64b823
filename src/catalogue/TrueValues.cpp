#include "catalogue/TrueValues.h"

#include "dicom/Dicoms.h"
#include "util/CpuClones.h"
#include "util/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarvicon {

namespace {

// The general scale's top voxel: the cube operations read voxels as signed 16-bit numbers.
constexpr double kTopVoxel = 32767;

// The true values of an image's lowest and highest sample, in order.
std::pair<double, double> TrueRange(const TImageRescale& rescale, const TSampleRange& range) {
    const double a = *range.Low * rescale.Slope + rescale.Intercept;
    const double b = range.High * rescale.Slope + rescale.Intercept;
    return {std::min(a, b), std::max(a, b)};
}

std::uint16_t VoxelOf(double value, const TValueScale& scale) {
    return static_cast<std::uint16_t>(
        std::clamp(std::nearbyint((value - scale.Intercept) / scale.Slope), 0.0, 65535.0));
}

// Words (read signed or not) plus shift, limited to 0..65535, in place.
TARVICON_AVX2_CLONES TARVICON_VECTORIZE void ShiftWords(std::uint16_t* words, std::size_t count,
                                                        bool isSigned, std::int32_t shift) {
    if (isSigned) {
        for (std::size_t i = 0; i < count; ++i)
            words[i] = std::uint16_t(std::clamp(std::int32_t(std::int16_t(words[i])) + shift, 0, 65535));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            words[i] = std::uint16_t(std::clamp(std::int32_t(words[i]) + shift, 0, 65535));
    }
}

// Whether the images share one rescale and hold no negative sample: their words are the voxels.
bool KeepsItsWords(std::span<const TImageRescale> rescales, std::span<const TSampleRange> ranges) {
    for (std::size_t i = 0; i < std::min(rescales.size(), ranges.size()); ++i)
        if (rescales[i].Slope != rescales[0].Slope || rescales[i].Intercept != rescales[0].Intercept ||
            (ranges[i].Low && *ranges[i].Low < 0))
            return false;
    return true;
}

} // namespace

bool ScaleNeedsRanges(bool computedTomography, std::span<const TImageRescale> rescales,
                      std::span<const TSampleRange> ranges) {
    for (const TImageRescale& rescale : rescales)
        if (rescale.PaddingLow) return true;
    return !computedTomography && !KeepsItsWords(rescales, ranges);
}

TValueScale ChooseSeriesScale(bool computedTomography, std::span<const TImageRescale> rescales,
                              std::span<const TSampleRange> ranges) {
    if (computedTomography) return kComputedTomographyScale;
    const std::size_t n = std::min(rescales.size(), ranges.size());
    if (n == 0) return {};
    if (KeepsItsWords(rescales, ranges)) return {rescales[0].Slope, rescales[0].Intercept, {}};

    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    double finest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        if (!ranges[i].Low) continue;
        const auto [a, b] = TrueRange(rescales[i], ranges[i]);
        low = std::min(low, a);
        high = std::max(high, b);
        finest = std::min(finest, std::abs(rescales[i].Slope));
    }
    if (!(low <= high)) return {rescales[0].Slope, rescales[0].Intercept, {}};
    // Zero stays at voxel 0 where that costs at most half the precision, so that a blank reads as
    // blank and a window from 0 (SUV 0) starts inside the cube's range.
    const double base = low >= 0 && (high / finest <= kTopVoxel || low <= high - low) ? 0 : low;
    return {std::max(finest, (high - base) / kTopVoxel), base, {}};
}

std::uint16_t PaddingVoxel(const TValueScale& scale, std::span<const TImageRescale> rescales,
                           std::span<const TSampleRange> ranges) {
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < std::min(rescales.size(), ranges.size()); ++i)
        if (ranges[i].Low) low = std::min(low, TrueRange(rescales[i], ranges[i]).first);
    return std::isfinite(low) ? VoxelOf(low, scale) : 0;
}

bool WordsAreVoxels(const TImageRescale& rescale, const TSampleRange& range, const TValueScale& scale) {
    if (rescale.Signed && !range.Surveyed) return false; // negative samples unknown
    return range.Plain && !range.HasPadding && rescale.Slope == scale.Slope &&
           rescale.Intercept == scale.Intercept;
}

TVoxelConverter::TVoxelConverter(TValueScale scale, std::uint16_t paddingVoxel)
    : scale_(std::move(scale)), paddingVoxel_(paddingVoxel) {}

void TVoxelConverter::Convert(std::span<std::uint16_t> words, const TImageRescale& rescale) {
    // The same step and a whole number of steps apart (a CT stored signed or with another
    // intercept): one add per word, sixteen at a time.
    const double shift = (rescale.Intercept - scale_.Intercept) / scale_.Slope;
    if (rescale.Slope == scale_.Slope && !rescale.PaddingLow &&
        (!rescale.Signed || rescale.BitsStored >= 16) && shift == std::trunc(shift) &&
        std::abs(shift) <= 65535) {
        ShiftWords(words.data(), words.size(), rescale.Signed, std::int32_t(shift));
        return;
    }
    if (!tableOf_ || !(*tableOf_ == rescale)) {
        table_.resize(65536);
        for (std::uint32_t w = 0; w < 65536; ++w) {
            const std::int32_t sample = rescale.Sample(static_cast<std::uint16_t>(w));
            table_[w] = rescale.IsPadding(sample)
                            ? paddingVoxel_
                            : VoxelOf(sample * rescale.Slope + rescale.Intercept, scale_);
        }
        tableOf_ = rescale;
    }
    const std::uint16_t* table = table_.data();
    for (std::uint16_t& w : words) w = table[w];
}

std::string UnitsText(const std::string& units) {
    if (units == "BQML") return "Bq/ml";
    if (units == "CNTS") return "counts";
    if (units == "GML") return "g/ml";
    return units;
}

std::string TrueValueText(double value, const TValueScale& scale, bool grouped) {
    char buffer[64];
    const bool whole =
        scale.Slope == std::trunc(scale.Slope) && scale.Intercept == std::trunc(scale.Intercept);
    if (whole || std::abs(value) >= 1e5)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    std::string text = buffer;
    if (text == "-0") text = "0";
    if (!grouped) return text;
    // Groups of three digits in a whole part of five digits or more, from its right end.
    const std::size_t begin = text[0] == '-' ? 1 : 0;
    std::size_t end = text.find_first_not_of("0123456789", begin);
    if (end == std::string::npos) end = text.size();
    if (end - begin < 5) return text; // "1024", as four digits are written
    for (std::size_t at = end; at > begin + 3; at -= 3) text.insert(at - 3, " ");
    return text;
}

} // namespace tarvicon
