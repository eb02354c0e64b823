#include "catalogue/TrueValues.h"

#include "dicom/Dicoms.h"
#include "util/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarvicon {

namespace {

// The general scale's top voxel: the cube operations read voxels as signed 16-bit numbers.
constexpr double kTopVoxel = 32767;

std::optional<double> FirstNumber(const std::vector<std::string>& elements, const char* key) {
    std::string text = LookupValue(elements, key);
    return ParseReal(Trim(SplitFirst(text, '\\')));
}

// A padding element as a sample: its 16-bit word read with the image's sign.
std::optional<std::int32_t> PaddingSample(const std::vector<std::string>& elements, const char* key,
                                          bool isSigned) {
    std::string text = LookupValue(elements, key);
    const std::optional<long long> number = ParseInteger(Trim(SplitFirst(text, '\\')));
    if (!number || *number < -32768 || *number > 65535) return std::nullopt;
    const auto word = static_cast<std::uint16_t>(*number);
    return isSigned ? std::int32_t(static_cast<std::int16_t>(word)) : std::int32_t(word);
}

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

} // namespace

std::int32_t TImageRescale::Sample(std::uint16_t word) const {
    if (BitsStored >= 16) return Signed ? std::int32_t(static_cast<std::int16_t>(word)) : std::int32_t(word);
    const std::uint32_t bits = word & ((1u << BitsStored) - 1);
    if (Signed && (bits >> (BitsStored - 1)) != 0)
        return std::int32_t(bits) - (std::int32_t(1) << BitsStored);
    return std::int32_t(bits);
}

TImageRescale ImageRescaleOf(const std::vector<std::string>& elements) {
    TImageRescale rescale;
    if (const auto slope = FirstNumber(elements, "0028.1053"); slope && *slope != 0) rescale.Slope = *slope;
    if (const auto intercept = FirstNumber(elements, "0028.1052")) rescale.Intercept = *intercept;
    rescale.Signed = FirstNumber(elements, "0028.0103").value_or(0) == 1;
    const double bits = FirstNumber(elements, "Bits Stored").value_or(16);
    rescale.BitsStored = bits >= 1 && bits <= 16 ? int(bits) : 16;
    if (const auto low = PaddingSample(elements, "0028.0120", rescale.Signed)) {
        const std::int32_t limit = PaddingSample(elements, "0028.0121", rescale.Signed).value_or(*low);
        rescale.PaddingLow = std::min(*low, limit);
        rescale.PaddingHigh = std::max(*low, limit);
    }
    return rescale;
}

TSampleRange SampleRangeOf(std::span<const std::uint16_t> words, const TImageRescale& rescale) {
    TSampleRange range;
    if (words.empty()) return range;
    std::int32_t low = std::numeric_limits<std::int32_t>::max();
    std::int32_t high = std::numeric_limits<std::int32_t>::min();
    if (!rescale.PaddingLow && !rescale.Signed && rescale.BitsStored >= 16) {
        // The common case in one plain pass the compiler vectorises.
        std::uint16_t lo = 65535, hi = 0;
        for (const std::uint16_t w : words) {
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
        range.Low = lo;
        range.High = hi;
        return range;
    }
    for (const std::uint16_t w : words) {
        const std::int32_t sample = rescale.Sample(w);
        range.Plain = range.Plain && sample == std::int32_t(w);
        if (rescale.IsPadding(sample)) {
            range.HasPadding = true;
            continue;
        }
        low = std::min(low, sample);
        high = std::max(high, sample);
    }
    if (low <= high) {
        range.Low = low;
        range.High = high;
    }
    return range;
}

TValueScale ChooseSeriesScale(bool computedTomography, std::span<const TImageRescale> rescales,
                              std::span<const TSampleRange> ranges) {
    if (computedTomography) return {1, -1024, "HU"};
    const std::size_t n = std::min(rescales.size(), ranges.size());
    if (n == 0) return {};
    bool shared = true;
    bool negative = false;
    for (std::size_t i = 0; i < n; ++i) {
        shared = shared && rescales[i].Slope == rescales[0].Slope &&
                 rescales[i].Intercept == rescales[0].Intercept;
        negative = negative || (ranges[i].Low && *ranges[i].Low < 0);
    }
    if (shared && !negative) return {rescales[0].Slope, rescales[0].Intercept, {}};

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
    // Zero stays at voxel 0 where that costs no precision, so a blank reads as blank.
    const double base = low >= 0 && high / finest <= kTopVoxel ? 0 : low;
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
    return range.Plain && !range.HasPadding && rescale.Slope == scale.Slope &&
           rescale.Intercept == scale.Intercept;
}

TVoxelConverter::TVoxelConverter(TValueScale scale, std::uint16_t paddingVoxel)
    : scale_(std::move(scale)), paddingVoxel_(paddingVoxel) {}

void TVoxelConverter::Convert(std::span<std::uint16_t> words, const TImageRescale& rescale) {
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
