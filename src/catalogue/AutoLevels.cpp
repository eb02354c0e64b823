/*
 * Sets a level's display window for a series at its current position. With a positive count, the
 * header's window centre and width are converted into the series' raw scale and back through the
 * level's scaling, and they set the level's center and width. With count zero or less, or when the
 * header lacks an entry or cannot be read, the cube's histogram at the position gives raw bounds,
 * which are widened and written as low and high.
 */
#include "catalogue/AutoLevels.h"

#include "config/Schema.h"
#include "dicom/Dicoms.h"
#include "util/Strings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace tarvicon {

namespace {

// The first value of a multi-valued entry, read as a number.
std::optional<double> FirstNumber(const std::vector<std::string>& elements, const char* key) {
    std::string text = LookupValue(elements, key);
    // Only the text before the first backslash is parsed.
    return ParseReal(Trim(SplitFirst(text, '\\')));
}

std::uint16_t RoundedRaw(double value) {
    // Rounded to nearest and clamped: -3.2 gives 0, 70000 gives 65535.
    return static_cast<std::uint16_t>(std::clamp(std::nearbyint(value), 0.0, 65535.0));
}

// Low and high raw values from the header's window, when all four entries are there. The window
// is in true values, which the cube holds in the series scale.
std::optional<std::pair<std::uint16_t, std::uint16_t>> HeaderWindow(const TDicomObject& object, int slice) {
    const auto& elements = object.ImageElements(slice);
    const auto intercept = FirstNumber(elements, "0028.1052");
    const auto slope = FirstNumber(elements, "0028.1053");
    const auto centre = FirstNumber(elements, "0028.1050");
    const auto width = FirstNumber(elements, "0028.1051");
    // A zero header slope or a fractional centre or width gives no window.
    if (!intercept || !slope || !centre || !width || *slope == 0 || std::trunc(*centre) != *centre ||
        std::trunc(*width) != *width)
        return std::nullopt;
    // With centre 40 and width 400, h is 200, giving true values -160 and 240. With series
    // intercept -1024 and slope 1, those become raw 864 and 1264.
    const double h = std::trunc(*width / 2);
    const TValueScale& scale = object.ValueScale();
    return std::pair{RoundedRaw((*centre - h - scale.Intercept) / scale.Slope),
                     RoundedRaw((*centre + h - scale.Intercept) / scale.Slope)};
}

} // namespace

void Autolevels(TDicomObject& object, TConfigNode& level, int count) {
    auto& scaling = NodeAt<TScalingNode>(level, "scaling");
    const TCubePoint p = object.Position();
    if (count > 0) {
        std::optional<std::pair<std::uint16_t, std::uint16_t>> window;
        try {
            window = HeaderWindow(object, p.Z);
        } catch (const std::exception&) {
            window.reset(); // an unreadable header falls back to the histogram
        }
        if (window) {
            // The flag tells RawToValue whether the raw value is the low or the high end.
            const double low = scaling.RawToValue(window->first, true);
            const double high = scaling.RawToValue(window->second, false);
            NodeAt<TConfigNode>(level, "center").SetAsFloat((low + high) / 2);
            NodeAt<TConfigNode>(level, "width").SetAsFloat(high - low);
            return;
        }
    }
    const auto counts = std::make_unique<THistogram>();
    object.Cube().Histogram(*counts, count <= 0 ? -count : 0, p.X, p.Y, p.Z);
    // The fractions below are measured from entry 10 up to entry 65535, so values up to 10 never
    // decide a bound.
    const double base = (*counts)[10];
    const double total = double((*counts)[65535]) - base;
    int lo = 0, hi = 65535;
    // A zero spread leaves 0 to 65535, which the widening below keeps.
    if (total != 0) {
        for (int v = 11; v <= 65535; ++v)
            if (((*counts)[std::size_t(v)] - base) / total > 0.2) {
                // One below the first value whose fraction passes 0.2 going up.
                lo = v - 1;
                break;
            }
        for (int v = 65534; v >= 0; --v)
            if (((*counts)[std::size_t(v)] - base) / total < 0.8) {
                // One above the first value whose fraction drops below 0.8 going down.
                hi = v + 1;
                break;
            }
    }
    // Each side widens by half the span: lo 1000 and hi 1400 give c 200, so 800 to 1600.
    const int c = (hi - lo) * 50 / 100;
    lo = std::max(0, lo - c);
    hi = std::min(65535, hi + c);
    NodeAt<TConfigNode>(level, "low").SetAsFloat(scaling.RawToValue(lo, true));
    NodeAt<TConfigNode>(level, "high").SetAsFloat(scaling.RawToValue(hi, false));
}

} // namespace tarvicon
