/*
 * Reads the value at one voxel of a series' 16-bit cube, formats that reading and the series'
 * value scale for display, and maps a point in patient coordinates to the voxel nearest to it.
 * ReadVoxel takes the raw voxel, turns it into a true value through the object's value scale and,
 * for a PET, multiplies it by each SUV factor the series has. VoxelAtPatient rebuilds the slice
 * geometry from the images' elements, so its answer refers to the cube as the images first placed
 * it.
 */
#include "catalogue/Measurements.h"

#include "util/Strings.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tarvicon {

namespace {

using TVector = std::array<double, 3>;

// The helpers below treat a TVector as x, y, z in patient coordinates.
double Dot(const TVector& a, const TVector& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

TVector Cross(const TVector& a, const TVector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

TVector Minus(const TVector& a, const TVector& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The first n backslash-separated numbers of an element; nothing when one is missing.
template <std::size_t N>
std::optional<std::array<double, N>> Numbers(const std::vector<std::string>& elements, const char* key) {
    // The loop takes N fields from the text in turn; a field that does not parse as a real gives
    // nothing for the whole element.
    std::string text = LookupValue(elements, key);
    std::array<double, N> numbers{};
    for (double& number : numbers) {
        const std::optional<double> value = ParseReal(Trim(SplitFirst(text, '\\')));
        if (!value) return std::nullopt;
        number = *value;
    }
    return numbers;
}

std::string SuvText(double suv) {
    // Two decimals: an SUV of 3.4167 shows as "3.42".
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", suv);
    return buffer;
}

} // namespace

std::optional<TVoxelReading> ReadVoxel(const TDicomObject& object, const TCubePoint& index) {
    const TPixelCube& cube = object.Cube();
    // Only 2-byte voxels are read; negative or too-large indices give nothing, and the unsigned
    // casts run only after the sign tests.
    if (cube.PixelSize() != 2 || !cube.HasVoxels() || index.X < 0 || index.Y < 0 || index.Z < 0 ||
        std::uint32_t(index.X) >= cube.Width() || std::uint32_t(index.Y) >= cube.Height() ||
        std::uint32_t(index.Z) >= cube.Depth())
        return std::nullopt;
    // Slices, then rows, then columns: in a 512 × 512 cube, (x 3, y 2, z 1) is voxel (1 · 512 + 2)
    // · 512 + 3 = 263171, at byte 526342. The 64-bit product keeps large cubes from overflowing.
    const std::uint64_t at =
        (std::uint64_t(index.Z) * cube.Height() + std::uint32_t(index.Y)) * cube.Width() +
        std::uint32_t(index.X);
    TVoxelReading reading;
    // memcpy reads the two bytes whatever the alignment of the voxel buffer.
    std::memcpy(&reading.Voxel, cube.Voxels() + at * 2, sizeof reading.Voxel);
    const TValueScale& scale = object.ValueScale();
    reading.Value = scale.TrueValue(reading.Voxel);
    reading.Units = UnitsText(scale.Units);
    reading.Pet = object.GetValue("Modality") == "PT";
    if (reading.Pet) {
        const TStandardUptakes& uptakes = object.Uptakes();
        // Each SUV is the true value times its factor, and is left empty when the series has no
        // such factor.
        const auto times = [&](const TSuvFactor& factor) -> std::optional<double> {
            if (!factor.Factor) return std::nullopt;
            return reading.Value * *factor.Factor;
        };
        reading.SuvBodyWeight = times(uptakes.BodyWeight);
        reading.LeanBodyMass = times(uptakes.LeanBodyMass);
        reading.BodySurfaceArea = times(uptakes.BodySurfaceArea);
        // Only the body-weight factor's reason is kept; the text that explains a missing SUV
        // refers to that one.
        reading.SuvReason = uptakes.BodyWeight.Reason;
    }
    return reading;
}

std::string ReadingText(const TVoxelReading& reading, const TValueScale& scale) {
    std::string text = TrueValueText(reading.Value, scale, true);
    if (!reading.Units.empty()) text += " " + reading.Units;
    // Only the body-weight SUV is shown; the lean-body-mass and body-surface-area values stay in
    // the reading.
    if (reading.SuvBodyWeight) text += "  SUV " + SuvText(*reading.SuvBodyWeight);
    return text;
}

std::vector<std::pair<std::string, std::string>> ValueScaleRows(const TDicomObject& object) {
    if (object.Cube().PixelSize() != 2 || !object.Cube().HasVoxels()) return {};
    const TValueScale& scale = object.ValueScale();
    char buffer[96];
    // The buffer is reused for the SUV row below; "Value scale" has already been copied into rows
    // here.
    std::snprintf(buffer, sizeof buffer, "slope %.6g, intercept %.6g", scale.Slope, scale.Intercept);
    std::vector<std::pair<std::string, std::string>> rows{{"Units", UnitsText(scale.Units)},
                                                          {"Value scale", buffer}};
    if (object.GetValue("Modality") == "PT") {
        const TSuvFactor& bw = object.Uptakes().BodyWeight;
        if (bw.Factor) {
            std::snprintf(buffer, sizeof buffer, "%.6g (body weight)", *bw.Factor);
            rows.emplace_back("SUV factor", buffer);
        } else {
            rows.emplace_back("SUV factor", "unavailable: " + bw.Reason);
        }
    }
    return rows;
}

std::optional<TCubePoint> VoxelAtPatient(const TDicomObject& object, const std::array<double, 3>& point) {
    const TPixelCube& cube = object.Cube();
    // An empty cube, or a series without images, has no geometry to map into.
    if (object.ImageCount() == 0 || cube.Width() == 0 || cube.Height() == 0 || cube.Depth() == 0)
        return std::nullopt;
    const std::vector<std::string>& first = object.ImageElements(0);
    const auto orientation = Numbers<6>(first, "Image Orientation (Patient)");
    auto spacing = Numbers<2>(first, "Pixel Size");
    // Where "Pixel Size" is missing, the element 0018.1164 is tried next.
    if (!spacing) spacing = Numbers<2>(first, "0018.1164");
    if (!orientation || !spacing || (*spacing)[0] <= 0 || (*spacing)[1] <= 0) return std::nullopt;
    const TVector row{(*orientation)[0], (*orientation)[1], (*orientation)[2]};
    const TVector column{(*orientation)[3], (*orientation)[4], (*orientation)[5]};
    // The slice normal is the row direction crossed with the column direction. Orientations whose
    // normal is not of unit length (squared length off by more than 0.01) are refused, so that the
    // distances below are in mm.
    const TVector normal = Cross(row, column);
    if (std::abs(Dot(normal, normal) - 1) > 0.01) return std::nullopt;
    // The frames of a multi-frame image follow its position one spacing apart along the normal.
    const double between = Numbers<1>(first, "Spacing Between Slices")
                               .value_or(Numbers<1>(first, "Slice thickness").value_or(std::array{0.0}))[0];

    // The slice whose plane is nearest; a series of one position per frame, in cube order.
    double nearest = std::numeric_limits<double>::infinity();
    // origin is the position of the nearest frame's plane, and slice is that frame's index in the
    // cube.
    TVector origin{};
    std::int64_t slice = -1;
    // z counts frames over all images in cube order. Images without a position still advance it,
    // so that the later slice indices stay aligned.
    std::int64_t z = 0;
    for (int i = 0; i < object.ImageCount(); ++i) {
        const std::vector<std::string>& elements = object.ImageElements(i);
        const auto position = Numbers<3>(elements, "Image Position Patient");
        const std::int64_t frames =
            std::max<long long>(1, ParseInteger(Trim(LookupValue(elements, "0028.0008"))).value_or(1));
        for (std::int64_t f = 0; f < frames; ++f, ++z) {
            if (!position) continue;
            TVector at = *position;
            for (int a = 0; a < 3; ++a) at[std::size_t(a)] += double(f) * between * normal[std::size_t(a)];
            // The distance from the point to the frame's plane, measured along the normal.
            const double distance = std::abs(Dot(Minus(point, at), normal));
            if (distance < nearest) {
                nearest = distance;
                origin = at;
                slice = z;
            }
        }
    }
    if (slice < 0 || slice >= std::int64_t(cube.Depth())) return std::nullopt;
    // Without a slice spacing, the cube's Z metric divided by 1000 is the slab thickness. With a
    // spacing of 2.5, a distance of 1.2 is accepted (at most 1.25 + 1e-6) and a distance of 1.3 is
    // refused.
    const double thickness = between > 0 ? between : cube.Metrics().Z / 1000.0;
    if (nearest > thickness / 2 + 1e-6) return std::nullopt;
    const TVector offset = Minus(point, origin);
    // The DICOM pixel spacing lists the row spacing first, so x steps by the second value. With 10
    // mm along the row and a spacing of 0.5, x is 20. nearbyint rounds to the nearest voxel.
    const double x = std::nearbyint(Dot(offset, row) / (*spacing)[1]);
    const double y = std::nearbyint(Dot(offset, column) / (*spacing)[0]);
    if (x < 0 || y < 0 || x >= cube.Width() || y >= cube.Height()) return std::nullopt;
    return TCubePoint{std::int32_t(x), std::int32_t(y), std::int32_t(slice)};
}

} // namespace tarvicon
