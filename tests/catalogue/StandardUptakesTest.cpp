/*
 * Tests how SUV factors for body weight, lean body mass and body surface area are computed from a
 * PET header's element lines. Pet builds key=value lines from the template kPet with some keys
 * replaced, added or removed. StandardUptakesOf returns three TSuvFactor values, each holding
 * either a factor or a reason. The cases cover decay correction and the date and time forms, the
 * first reason given for bad input, body measures that affect only lean mass and surface area, a
 * sweep of malformed texts, and a header written byte by byte in both explicit and implicit VR.
 */
#include "catalogue/StandardUptakes.h"

#include "dicom/Dicoms.h"
#include "support/TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tarvicon {
namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// A PET image in Bq/ml decayed to the series start: 70 kg, 1.75 m, male, 370 MBq of F-18
// injected at 09:30, series at 10:30 on 2024-03-15.
const TPairs kPet = {
    {"Modality", "PT"},
    {"0054.1001", "BQML"},
    {"0054.1102", "START"},
    {"Patient weight", "70"},
    {"0010.1020", "1.75"},
    {"Patient sex", "M"},
    {"Study date", "20240315"},
    {"Series date", "20240315"},
    {"Series time", "103000"},
    {"Acquisition date", "20240315"},
    {"Acquisition time", "103512"},
    {"0018.1074", "370000000"},
    {"0018.1075", "6586.2"},
    {"0018.1072", "093000"},
};

// The element lines of kPet with changes: a key's value replaced or added; an empty value
// removes the key.
std::vector<std::string> Pet(const TPairs& changes = {}) {
    // Every existing line with the changed key is removed first, so a key appears at most once. A
    // non-empty value is then appended at the end, which can change the order of the lines.
    TPairs pairs = kPet;
    for (const auto& [key, value] : changes) {
        std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
        if (!value.empty()) pairs.emplace_back(key, value);
    }
    std::vector<std::string> lines;
    for (const auto& [key, value] : pairs) lines.push_back(key + "=" + value);
    return lines;
}

// The dose left after seconds of decay.
double Decayed(double dose, double seconds, double halfLife) {
    // For example, 3600 s with a half-life of 6586.2 s leaves 370e6 × 2^(−0.5466), which is about
    // 253.3e6 Bq.
    return dose * std::pow(2.0, -seconds / halfLife);
}

// ASSERT stops the case early when there is no factor and prints the reason. The tolerance is
// relative: 1e-9 of the expected value.
void ExpectFactor(const TSuvFactor& actual, double expected) {
    ASSERT_TRUE(actual.Factor) << actual.Reason;
    EXPECT_NEAR(*actual.Factor, expected, 1e-9 * expected);
    EXPECT_EQ(actual.Reason, "");
}

void ExpectReason(const TSuvFactor& actual, const std::string& reason) {
    EXPECT_FALSE(actual.Factor);
    EXPECT_EQ(actual.Reason, reason);
}

// Each expected factor is the weight in grams over the dose decayed from injection to series
// start. For example, a start date-time of 09:15 overrides the start time of 08:00, giving 4500 s
// to 10:30. Without a series time, the acquisition time of 10:35:12 gives 3912 s. For ADMIN, the
// dose is not decayed: 70000 / 370e6. For CNTS, the Philips value is the factor itself, and GML
// gives 1.
TEST(StandardUptakes, BodyWeightFactorByUnitsDecayAndTimes) {
    const struct {
        const char* what;
        TPairs changes;
        double factor;
    } cases[] = {
        {"START, start date and time (offset ignored) before the start time",
         {{"0018.1078", "20240315091500.000000+0100"}, {"0018.1072", "080000"}},
         70000 / Decayed(370e6, 4500, 6586.2)},
        {"START, start date and time on the day before",
         {{"0018.1078", "20240314213000"}},
         70000 / Decayed(370e6, 46800, 6586.2)},
        {"START, start time only, with a fraction",
         {{"0018.1072", "093000.5"}},
         70000 / Decayed(370e6, 3599.5, 6586.2)},
        {"START, the old time form",
         {{"0018.1072", "09:30:00"}, {"Series time", "10:30:00"}},
         70000 / Decayed(370e6, 3600, 6586.2)},
        {"START, the acquisition time without a series time",
         {{"Series time", ""}},
         70000 / Decayed(370e6, 3912, 6586.2)},
        {"START, across midnight: injected 23:50, series 00:40 the next day",
         {{"Series date", "20240316"}, {"Series time", "004000"}, {"0018.1072", "235000"}},
         70000 / Decayed(370e6, 3000, 6586.2)},
        {"START, across midnight without any date",
         {{"Study date", ""},
          {"Series date", ""},
          {"Acquisition date", ""},
          {"Series time", "0040"},
          {"0018.1072", "23:50"}},
         70000 / Decayed(370e6, 3000, 6586.2)},
        {"START, an impossible series date counts as none",
         {{"Series date", "20240231"}, {"0018.1078", "20240229213000"}},
         70000 / Decayed(370e6, 46800, 6586.2)},
        {"START, a delayed scan: start time on the study date, the series without a date",
         {{"Study date", "20240314"}, {"Series date", ""}, {"Series time", ""}},
         70000 / Decayed(370e6, 86400 + 3912, 6586.2)},
        {"ADMIN, DS texts with blanks, a plus sign and several values",
         {{"0054.1102", "ADMIN"}, {"Patient weight", " +70.0 "}, {"0018.1074", "3.7E8\\1"}},
         70000 / 370e6},
        {"CNTS with the Philips factor; decay does not matter",
         {{"0054.1001", "CNTS"}, {"7053.1000", "0.000123"}, {"0054.1102", "NONE"}},
         0.000123},
        {"GML are SUVbw already", {{"0054.1001", "GML"}, {"0018.1074", ""}}, 1},
    };
    // SCOPED_TRACE tags any failure with the case description, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFactor(StandardUptakesOf(Pet(c.changes)).BodyWeight, c.factor);
    }
}

// The expected lean-mass factor is the body-weight factor scaled by lean mass over weight. The
// expected surface factor scales it by cm² over grams. The "f" case uses the female formula, which
// shows that a lowercase sex is accepted.
TEST(StandardUptakes, LeanBodyMassAndSurfaceAreaForMaleAndFemale) {
    const struct {
        const char *sex, *weightText, *sizeText;
        double weight, size;
    } cases[] = {
        {"M", "70", "1.75", 70, 1.75}, {"F", "60", "1.62", 60, 1.62}, {"f", "95.5", "1.58", 95.5, 1.58}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sex);
        const TStandardUptakes uptakes = StandardUptakesOf(Pet({{"0054.1102", "ADMIN"},
                                                                {"Patient sex", c.sex},
                                                                {"Patient weight", c.weightText},
                                                                {"0010.1020", c.sizeText}}));
        const double w = c.weight;
        const double h = c.size;
        const double bodyWeight = w * 1000 / 370e6;
        const double bmi = w / (h * h);
        const bool male = c.sex[0] == 'M';
        const double leanMass = male ? 9270 * w / (6680 + 216 * bmi) : 9270 * w / (8780 + 244 * bmi);
        const double surfaceCm2 = 0.007184 * std::pow(w, 0.425) * std::pow(h * 100, 0.725) * 10000;
        ExpectFactor(uptakes.BodyWeight, bodyWeight);
        ExpectFactor(uptakes.LeanBodyMass, bodyWeight * leanMass / w);
        ExpectFactor(uptakes.BodySurfaceArea, bodyWeight * surfaceCm2 / (w * 1000));
    }
    // Worked by hand for 70 kg, 1.75 m: BMI 22.857, LBM 55.857 kg, BSA 18 481 cm2.
    const TStandardUptakes male = StandardUptakesOf(Pet({{"0054.1001", "GML"}}));
    ASSERT_TRUE(male.LeanBodyMass.Factor && male.BodySurfaceArea.Factor);
    EXPECT_NEAR(*male.LeanBodyMass.Factor, 55.857 / 70, 1e-4);
    EXPECT_NEAR(*male.BodySurfaceArea.Factor, 18481.0 / 70000, 1e-4);
}

// All three factors carry the same reason, the first check that fails, which shows the order of
// the checks. For example, PROPCNTS with no weight reports the units, and NONE with no weight
// reports the decay correction. "\\70" has an empty first value, so it counts as no weight. An
// injection in 1924 decays the dose so far that the factor is out of range.
TEST(StandardUptakes, MissingOrInvalidInputsGiveTheFirstReasonAndNoFactor) {
    const struct {
        TPairs changes;
        const char* reason;
    } cases[] = {
        // clang-format off
        {{{"Modality", "CT"}},                             "not a PET series"},
        {{{"Modality", ""}},                               "not a PET series"},
        {{{"0054.1001", ""}},                              "no Units (0054,1001)"},
        {{{"0054.1001", "PROPCNTS"}, {"Patient weight", ""}}, "units PROPCNTS cannot be converted"},
        {{{"0054.1001", "CNTS"}},                          "units CNTS without the Philips SUV scale factor (7053,1000)"},
        {{{"0054.1001", "CNTS"}, {"7053.1000", "0"}},      "Philips SUV scale factor is 0"},
        {{{"0054.1102", ""}},                              "no Decay Correction (0054,1102)"},
        {{{"0054.1102", "NONE"}, {"Patient weight", ""}},  "decay correction NONE is not supported"},
        {{{"Patient weight", ""}, {"0018.1074", ""}},      "no Patient Weight (0010,1030)"},
        {{{"Patient weight", "abc"}},                      "Patient Weight (0010,1030) is not a number"},
        {{{"Patient weight", "0"}},                        "Patient Weight is 0"},
        {{{"Patient weight", "\\70"}},                     "no Patient Weight (0010,1030)"},
        {{{"0018.1074", ""}, {"0018.1075", ""}},           "no Radionuclide Total Dose (0018,1074)"},
        {{{"0018.1074", "-5"}},                            "Radionuclide Total Dose is -5"},
        {{{"0018.1075", ""}, {"0018.1072", ""}},           "no Radionuclide Half Life (0018,1075)"},
        {{{"0018.1075", "nan"}},                           "Radionuclide Half Life (0018,1075) is not a number"},
        {{{"0018.1072", ""}, {"Series time", ""}},         "no injection time (0018,1078 / 0018,1072)"},
        {{{"0018.1078", "2024"}, {"0018.1072", "9:30"}},
                                                           "injection time (0018,1078 / 0018,1072) is not a time"},
        {{{"Series time", ""}, {"Acquisition time", ""}},  "no series time (0008,0031)"},
        {{{"Series time", "106000"}, {"Acquisition time", ""}}, "Series Time (0008,0031) is not a time"},
        {{{"0018.1078", "20240315110000"}},                "injection time (0018,1078 / 0018,1072) is after the series time (0008,0031)"},
        {{{"0018.1078", "20240316090000"}},                "injection time (0018,1078 / 0018,1072) is after the series time (0008,0031)"},
        {{{"0018.1078", "19240315093000"}},                "the SUV factor is out of range"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const TStandardUptakes uptakes = StandardUptakesOf(Pet(c.changes));
        ExpectReason(uptakes.BodyWeight, c.reason);
        ExpectReason(uptakes.LeanBodyMass, c.reason);
        ExpectReason(uptakes.BodySurfaceArea, c.reason);
    }
}

// The body-weight factor exists in every case. Sex matters only to lean mass, while size is needed
// by both lean mass and surface area. With GML, weight is not needed for the body-weight factor,
// yet the other two still report it as missing.
TEST(StandardUptakes, BodyMeasuresMissingOnlyForLeanMassAndSurface) {
    const struct {
        TPairs changes;
        const char* leanMassReason;
        const char* surfaceReason; // empty: a factor
    } cases[] = {
        // clang-format off
        {{{"0010.1020", ""}},    "no Patient Size (0010,1020)",                "no Patient Size (0010,1020)"},
        {{{"0010.1020", "1,75"}}, "Patient Size (0010,1020) is not a number",  "Patient Size (0010,1020) is not a number"},
        {{{"Patient sex", "O"}}, "Patient Sex is neither M nor F",             ""},
        {{{"Patient sex", ""}},  "no Patient Sex (0010,0040)",                 ""},
        {{{"0054.1001", "GML"}, {"Patient weight", ""}},
                                 "no Patient Weight (0010,1030)",              "no Patient Weight (0010,1030)"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leanMassReason);
        const TStandardUptakes uptakes = StandardUptakesOf(Pet(c.changes));
        EXPECT_TRUE(uptakes.BodyWeight.Factor) << uptakes.BodyWeight.Reason;
        ExpectReason(uptakes.LeanBodyMass, c.leanMassReason);
        if (*c.surfaceReason)
            ExpectReason(uptakes.BodySurfaceArea, c.surfaceReason);
        else
            EXPECT_TRUE(uptakes.BodySurfaceArea.Factor) << uptakes.BodySurfaceArea.Reason;
    }
}

// A factor is a positive finite number without a reason, or none with a reason.
TEST(StandardUptakes, MalformedTextsNeverGiveANonsenseFactor) {
    // Each text is put into every template key, plus 0018.1078 and 7053.1000, under both BQML and
    // CNTS. The same two-way rule is checked for each result.
    const char* const texts[] = {
        "",  " ",  "\\",       "+",       "-",       "1e999", "inf",          "0x10",
        "9", "25", "20240230", "246000",  "1060",    "10.5",  "103000.",      "103000.1234567",
        ":", "::", "10:3",     "1:30:00", "10:30:6", "-0",    "20240315-0500"};
    std::vector<std::string> keys = {"0018.1078", "7053.1000"};
    for (const auto& pair : kPet) keys.push_back(pair.first);
    for (const std::string& key : keys) {
        for (const std::string units : {"BQML", "CNTS"}) {
            for (const std::string text : texts) {
                SCOPED_TRACE(units + " " + key + "=" + text);
                const TStandardUptakes uptakes = StandardUptakesOf(Pet({{"0054.1001", units}, {key, text}}));
                for (const TSuvFactor* factor :
                     {&uptakes.BodyWeight, &uptakes.LeanBodyMass, &uptakes.BodySurfaceArea}) {
                    if (factor->Factor) {
                        EXPECT_TRUE(std::isfinite(*factor->Factor) && *factor->Factor > 0) << *factor->Factor;
                        EXPECT_EQ(factor->Reason, "");
                    } else {
                        EXPECT_NE(factor->Reason, "");
                    }
                }
            }
        }
    }
}

// The keys as the reader names the lines of a real header, the dose in its sequence's item.
TEST(StandardUptakes, FromTheElementsTheReaderLists) {
    // The body is wrapped as one sequence item with tag FFFE,E000 and an explicit length.
    const auto item = [](std::string_view body) {
        test::TDicomWriter w;
        w.U16(0xFFFE).U16(0xE000).U32(static_cast<std::uint32_t>(body.size())).Raw(body);
        return w.Bytes();
    };
    // The two UIDs are the DICOM implicit and explicit VR little-endian transfer syntaxes. The
    // factors must be the same under either one.
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit VR" : "explicit VR");
        test::TDicomWriter w;
        w.Preamble().Meta(implicit ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1");
        const auto put = [&](test::TDicomWriter& to, std::uint16_t group, std::uint16_t element,
                             const char* vr, std::string value) {
            // DICOM values have even lengths, so an odd value is padded with a space.
            if (value.size() % 2) value += ' ';
            if (implicit)
                to.Implicit(group, element, value);
            else
                to.Explicit(group, element, vr, value);
        };
        put(w, 0x0008, 0x0021, "DA", "20240315");
        put(w, 0x0008, 0x0031, "TM", "103000");
        put(w, 0x0008, 0x0060, "CS", "PT");
        put(w, 0x0010, 0x0040, "CS", "F");
        put(w, 0x0010, 0x1020, "DS", "1.62");
        put(w, 0x0010, 0x1030, "DS", "60");
        test::TDicomWriter radiopharmaceutical;
        put(radiopharmaceutical, 0x0018, 0x1072, "TM", "093000");
        put(radiopharmaceutical, 0x0018, 0x1074, "DS", "370000000");
        put(radiopharmaceutical, 0x0018, 0x1075, "DS", "6586.2");
        // The injection time, dose and half-life sit only inside an item of sequence 0054,0016, so
        // the reader has to list nested elements for them to be found.
        put(w, 0x0054, 0x0016, "SQ", item(radiopharmaceutical.Bytes()));
        put(w, 0x0054, 0x1001, "CS", "BQML");
        put(w, 0x0054, 0x1102, "CS", "START");
        TDicomFile file;
        TReadContext context;
        file.LoadFromString(std::string(w.Bytes()), context);

        const TStandardUptakes uptakes = StandardUptakesOf(file.Elements());
        // With no acquisition time, the decay runs from 09:30 to the series time of 10:30, which
        // is 3600 s, for a 60 kg female of 1.62 m.
        const double bodyWeight = 60000 / Decayed(370e6, 3600, 6586.2);
        const double bmi = 60 / (1.62 * 1.62);
        ExpectFactor(uptakes.BodyWeight, bodyWeight);
        ExpectFactor(uptakes.LeanBodyMass, bodyWeight * (9270 * 60 / (8780 + 244 * bmi)) / 60);
    }
}

} // namespace
} // namespace tarvicon
