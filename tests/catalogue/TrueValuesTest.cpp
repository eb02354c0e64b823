#include "catalogue/TrueValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tarvicon {
namespace {

TImageRescale Rescale(double slope, double intercept, bool isSigned = false, int bits = 16) {
    TImageRescale rescale;
    rescale.Slope = slope;
    rescale.Intercept = intercept;
    rescale.Signed = isSigned;
    rescale.BitsStored = bits;
    return rescale;
}

TEST(TrueValues, ImageRescaleFromElements) {
    const struct {
        std::vector<std::string> elements;
        double slope, intercept;
        bool isSigned;
        int bits;
        std::optional<std::int32_t> paddingLow;
        std::int32_t paddingHigh;
    } cases[] = {
        {{}, 1, 0, false, 16, std::nullopt, 0},
        {{"0028.1053=2.5\\3", "0028.1052= -1024 ", "0028.0103=1", "Bits stored=12"},
         2.5,
         -1024,
         true,
         12,
         std::nullopt,
         0},
        // A zero or unreadable slope would lose every value: it counts as 1.
        {{"0028.1053=0", "0028.1052=abc"}, 1, 0, false, 16, std::nullopt, 0},
        {{"0028.1053=x", "Bits stored=40"}, 1, 0, false, 16, std::nullopt, 0},
        // Padding read with the image's sign; a range limit makes it a range either way round.
        {{"0028.0103=1", "0028.0120=63536"}, 1, 0, true, 16, -2000, -2000},
        {{"0028.0103=1", "0028.0120=-2000"}, 1, 0, true, 16, -2000, -2000},
        {{"0028.0120=10", "0028.0121=0"}, 1, 0, false, 16, 0, 10},
        {{"0028.0120=70000"}, 1, 0, false, 16, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const TImageRescale rescale = ImageRescaleOf(c.elements);
        const std::string what = c.elements.empty() ? "none" : c.elements[0];
        EXPECT_EQ(rescale.Slope, c.slope) << what;
        EXPECT_EQ(rescale.Intercept, c.intercept) << what;
        EXPECT_EQ(rescale.Signed, c.isSigned) << what;
        EXPECT_EQ(rescale.BitsStored, c.bits) << what;
        EXPECT_EQ(rescale.PaddingLow, c.paddingLow) << what;
        if (c.paddingLow) {
            EXPECT_EQ(rescale.PaddingHigh, c.paddingHigh) << what;
        }
    }
}

TEST(TrueValues, SamplesHonourSignAndStoredBits) {
    const struct {
        bool isSigned;
        int bits;
        std::uint16_t word;
        std::int32_t sample;
    } cases[] = {
        {false, 16, 65535, 65535},
        {true, 16, 65535, -1},
        {true, 16, 0x8000, -32768},
        {false, 12, 0xF123, 0xF123}, // an unsigned word stands: masking would wrap it
        {true, 12, 0x0FFF, -1},
        {true, 12, 0xF7FF, 2047} /* junk above a signed sample goes */,
        {true, 12, 0x0800, -2048},
        {true, 1, 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rescale(1, 0, c.isSigned, c.bits).Sample(c.word), c.sample)
            << c.isSigned << c.bits << c.word;

    TImageRescale padded = Rescale(1, 0, true);
    padded.PaddingLow = -2000;
    padded.PaddingHigh = -2000;
    const std::vector<std::uint16_t> words{std::uint16_t(-2000), std::uint16_t(-1000), 40, 1000};
    const TSampleRange range = SampleRangeOf(words, padded);
    EXPECT_EQ(range.Low, -1000);
    EXPECT_EQ(range.High, 1000);
    EXPECT_TRUE(range.HasPadding);
    EXPECT_FALSE(range.Plain);
    EXPECT_FALSE(SampleRangeOf(std::vector<std::uint16_t>(3, std::uint16_t(-2000)), padded).Low);
}

TEST(TrueValues, OneScalePerSeries) {
    const auto range = [](std::int32_t low, std::int32_t high) {
        TSampleRange r;
        r.Low = low;
        r.High = high;
        return r;
    };
    // CT is always HU + 1024, whatever its files say.
    EXPECT_EQ(ChooseSeriesScale(true, std::vector{Rescale(1, 0, true)}, std::vector{range(-1000, 2000)}),
              (TValueScale{1, -1024, "HU"}));
    // A shared rescale without negative samples keeps the stored words.
    EXPECT_EQ(ChooseSeriesScale(false, std::vector{Rescale(3, 5), Rescale(3, 5)},
                                std::vector{range(0, 65535), range(10, 20)}),
              (TValueScale{3, 5, ""}));
    // Negative samples under a shared rescale: the lowest value at voxel 0, steps kept.
    EXPECT_EQ(ChooseSeriesScale(false, std::vector{Rescale(1, 0, true)}, std::vector{range(-500, 1000)}),
              (TValueScale{1, -500, ""}));
    // Slopes per slice: zero stays at voxel 0; the finest step where the range allows it…
    EXPECT_EQ(ChooseSeriesScale(false, std::vector{Rescale(0.5, 0), Rescale(1, 0)},
                                std::vector{range(0, 1000), range(0, 2000)}),
              (TValueScale{0.5, 0, ""}));
    // …else the whole range over 0..32767, as the cube operations read voxels signed.
    const TValueScale wide = ChooseSeriesScale(false, std::vector{Rescale(0.5, 0), Rescale(8, 0)},
                                               std::vector{range(0, 65535), range(0, 65535)});
    EXPECT_DOUBLE_EQ(wide.Slope, 8.0 * 65535 / 32767);
    EXPECT_EQ(wide.Intercept, 0);
    // A PET whose lowest value is above zero still starts at zero, so that SUV 0 lies in the cube…
    const TValueScale pet = ChooseSeriesScale(false, std::vector{Rescale(1, 3000), Rescale(2, 3000)},
                                              std::vector{range(0, 30000), range(0, 30000)});
    EXPECT_EQ(pet.Intercept, 0);
    EXPECT_DOUBLE_EQ(pet.Slope, 63000.0 / 32767);
    // …but values that all lie far from zero start at their lowest one.
    const TValueScale offset = ChooseSeriesScale(false, std::vector{Rescale(1, 100000), Rescale(2, 100000)},
                                                 std::vector{range(0, 30000), range(0, 30000)});
    EXPECT_EQ(offset.Intercept, 100000);
    EXPECT_DOUBLE_EQ(offset.Slope, 60000.0 / 32767);
    // Images without a sample (all padding) take no part.
    TSampleRange empty;
    EXPECT_EQ(
        ChooseSeriesScale(false, std::vector{Rescale(2, 0), Rescale(4, 0)}, std::vector{empty, range(0, 10)}),
        (TValueScale{4, 0, ""}));
}

TEST(TrueValues, ConvertedVoxelsHoldTrueValuesToHalfAStep) {
    // Three slices with their own slopes, one signed with padding, converted by one converter.
    std::vector<TImageRescale> rescales{Rescale(0.5, 0), Rescale(8, 0), Rescale(2, -100, true)};
    rescales[2].PaddingLow = -30000;
    rescales[2].PaddingHigh = -30000;
    std::vector<std::vector<std::uint16_t>> slices{
        {0, 1, 1000, 65535}, {0, 7, 30000, 65535}, {std::uint16_t(-30000), std::uint16_t(-5), 0, 12345}};
    std::vector<TSampleRange> ranges;
    for (std::size_t i = 0; i < slices.size(); ++i) ranges.push_back(SampleRangeOf(slices[i], rescales[i]));
    const TValueScale scale = ChooseSeriesScale(false, rescales, ranges);
    const std::uint16_t padding = PaddingVoxel(scale, rescales, ranges);
    EXPECT_EQ(scale.TrueValue(padding), -110); // the series' lowest value: −5 × 2 − 100
    TVoxelConverter converter(scale, padding);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        std::vector<std::uint16_t> voxels = slices[i];
        EXPECT_FALSE(WordsAreVoxels(rescales[i], ranges[i], scale)) << i;
        converter.Convert(voxels, rescales[i]);
        for (std::size_t j = 0; j < voxels.size(); ++j) {
            const std::int32_t sample = rescales[i].Sample(slices[i][j]);
            const double expected =
                rescales[i].IsPadding(sample) ? -110 : sample * rescales[i].Slope + rescales[i].Intercept;
            EXPECT_NEAR(scale.TrueValue(voxels[j]), expected, scale.Slope / 2) << i << " " << j;
        }
    }
    // Words that already are voxels are left as they are.
    const std::vector<std::uint16_t> plain{0, 4095};
    EXPECT_TRUE(WordsAreVoxels(Rescale(1, -1024), SampleRangeOf(plain, Rescale(1, -1024)), {1, -1024, "HU"}));
}

TEST(TrueValues, TextsForAReader) {
    const TValueScale hu{1, -1024, "HU"};
    const TValueScale pet{0.37, 0, "BQML"};
    const struct {
        double value;
        const TValueScale& scale;
        bool grouped;
        const char* text;
    } cases[] = {
        {40, hu, true, "40"},
        {-1024, hu, true, "-1024"},
        {12345.4, pet, true, "12 345.4"},
        {1234567, pet, true, "1 234 567"},
        {0.123456789, pet, false, "0.123457"},
        {-0.0, hu, false, "0"},
        {999, hu, true, "999"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrueValueText(c.value, c.scale, c.grouped), c.text) << c.value;
    EXPECT_EQ(UnitsText("BQML"), "Bq/ml");
    EXPECT_EQ(UnitsText("HU"), "HU");
    EXPECT_EQ(UnitsText("PROPCNTS"), "PROPCNTS");
}

} // namespace
} // namespace tarvicon
