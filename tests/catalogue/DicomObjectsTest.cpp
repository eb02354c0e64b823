/*
 * Builds small DICOM files in memory from a TImage description and loads them into
 * TDicomSingleImage objects, or merges them into a TDicomArrayImage series by taking over each
 * file, sorting the files and stacking them into one cube. The cases check sort order, how spacing
 * becomes cube metrics and origin, clamping of positions, filter matching, the memory question and
 * upscaling, operations with a saved original and revert, and cube building from real fixture
 * files. The DicomObjects fixture points XDG_CACHE_HOME at a temporary folder and installs a
 * progress sink that records titles, then restores both after each test, so saved cubes land in a
 * folder the test can inspect.
 */
#include "catalogue/DicomObjects.h"

#include "catalogue/ParameterSessions.h"
#include "config/ConfigDocuments.h"
#include "support/TestSupport.h"
#include "util/Errors.h"
#include "util/Progress.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace tarvicon {
namespace {

using test::ErrorOf;
using test::TDicomWriter;
namespace fs = std::filesystem;

// ---- building files -------------------------------------------------------------------------

struct TImage {
    int Columns = 4;
    int Rows = 3;
    int Frames = 1;
    // Bytes per sample are BitsAllocated / 8; a value of 8 also selects OB for the pixel data, and
    // any other value selects OW.
    int BitsAllocated = 16;
    int Samples = 1;
    std::string SliceLocation; // millimetres; none when empty
    // The image number is written only when set.
    std::optional<int> ImageNumber;
    std::string PixelSpacing;   // "Pixel size"
    std::string ImagerSpacing;  // 0018.1164
    std::string SpacingBetween; // "Spacing Between Slices"
    std::string Description;
    std::string Modality = "CT";
    std::uint8_t Fill = 0; // pixel byte i is Fill + i
};

// DICOM values have even length, so an odd text gets one trailing space; "Head CT" (7 characters)
// becomes "Head CT ".
std::string Even(std::string text) {
    if (text.size() % 2) text += ' ';
    return text;
}

std::string PixelBytes(const TImage& image) {
    // The byte count is Columns × Rows × Frames × Samples × BitsAllocated / 8, computed in size_t
    // from the first factor; the default image gives 4 × 3 × 1 × 1 × 2 = 24 bytes.
    std::string bytes(std::size_t(image.Columns) * image.Rows * image.Frames * image.Samples *
                          (image.BitsAllocated / 8),
                      '\0');
    // Values wrap past 255, so Fill 200 with 100 bytes gives 200…255 and then 0…43.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(std::uint8_t(image.Fill + i));
    return bytes;
}

// Writes the file in explicit VR little endian (the transfer syntax UID given to Meta), with its
// elements in ascending tag order. An empty optional text or an unset image number leaves its
// element out.
std::string Bytes(const TImage& image) {
    TDicomWriter w;
    w.Preamble().Meta("1.2.840.10008.1.2.1");
    w.Explicit(0x0008, 0x0060, "CS", Even(image.Modality));
    if (!image.Description.empty()) w.Explicit(0x0008, 0x103E, "LO", Even(image.Description));
    if (!image.SpacingBetween.empty()) w.Explicit(0x0018, 0x0088, "DS", Even(image.SpacingBetween));
    if (!image.ImagerSpacing.empty()) w.Explicit(0x0018, 0x1164, "DS", Even(image.ImagerSpacing));
    if (image.ImageNumber) w.Explicit(0x0020, 0x0013, "IS", Even(std::to_string(*image.ImageNumber)));
    if (!image.SliceLocation.empty()) w.Explicit(0x0020, 0x1041, "DS", Even(image.SliceLocation));
    w.US(0x0028, 0x0002, std::uint16_t(image.Samples));
    // The frame count element is written only above one frame; single-frame images carry none.
    if (image.Frames > 1) w.Explicit(0x0028, 0x0008, "IS", Even(std::to_string(image.Frames)));
    w.US(0x0028, 0x0010, std::uint16_t(image.Rows)).US(0x0028, 0x0011, std::uint16_t(image.Columns));
    if (!image.PixelSpacing.empty()) w.Explicit(0x0028, 0x0030, "DS", Even(image.PixelSpacing));
    // Every bit of a sample is stored, and a CT's samples are HU + 1024: the cube holds the bytes.
    w.US(0x0028, 0x0100, std::uint16_t(image.BitsAllocated))
        .US(0x0028, 0x0101, std::uint16_t(image.BitsAllocated))
        .US(0x0028, 0x0102, std::uint16_t(image.BitsAllocated - 1));
    // The rescale intercept is written only for CT.
    if (image.Modality == "CT") w.Explicit(0x0028, 0x1052, "DS", "-1024 ");
    std::string pixels = PixelBytes(image);
    // Pixel data must also have even length: a 3 × 3 8-bit image gives 9 bytes, so one NUL is
    // added.
    if (pixels.size() % 2) pixels += '\0';
    w.Explicit(0x7FE0, 0x0010, image.BitsAllocated == 8 ? "OB" : "OW", pixels);
    return w.Bytes();
}

// Loads the written bytes and takes the object's description from element 0008.103E.
std::unique_ptr<TDicomSingleImage> Single(const TImage& image) {
    auto object = std::make_unique<TDicomSingleImage>();
    object->LoadFromString(Bytes(image));
    object->SetDescription(object->GetValue("0008.103E"));
    return object;
}

// Merged as the tree merges a series: files moved over, sorted, stacked.
std::unique_ptr<TDicomArrayImage> Series(const std::vector<TImage>& images, bool build = true) {
    auto array = std::make_unique<TDicomArrayImage>();
    for (const TImage& image : images) {
        auto single = Single(image);
        // Each image sets the description again, so the last image's description stands for the
        // series.
        array->SetDescription(single->Description());
        // The file moves out of the single image into the series; the emptied single image goes
        // away at the end of the iteration.
        array->AddFile(single->TakeFile());
    }
    array->SortImages();
    // Order tests pass build = false and look only at the sorted files.
    if (build) array->BuildCube();
    return array;
}

// n images at start, start + step, … millimetres.
std::vector<TImage> Stack(int n, double start, double step, const TImage& like = {}) {
    // Makes n copies of like at evenly spaced slice locations written with %g and numbered 1..n;
    // Stack(3, 0, 5) gives "0", "5" and "10".
    std::vector<TImage> images(std::size_t(n), like);
    for (int i = 0; i < n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", start + step * i);
        images[std::size_t(i)].SliceLocation = text;
        images[std::size_t(i)].ImageNumber = i + 1;
    }
    return images;
}

std::vector<std::uint8_t> VoxelBytes(const TPixelCube& cube) {
    // A cube without voxels gives an empty vector, so such cubes compare equal to each other.
    if (!cube.HasVoxels()) return {};
    return {cube.Voxels(), cube.Voxels() + cube.ByteSize()};
}

// ---- memory answers, progress and the cache folder ------------------------------------------

// Gives the same answer to every memory question and notes the questions.
struct TMemoryAnswers {
    explicit TMemoryAnswers(bool answer) : Answer(answer) {}
    // The returned callback holds this, so the answers object must outlive every call made through
    // it.
    TMemoryAnswer Giving() {
        return [this](const std::string& question) {
            Questions.push_back(question);
            return Answer;
        };
    }
    bool Answer;
    std::vector<std::string> Questions;
};

// Records each title once per run of repeats, counts Started calls and never asks to cancel.
struct TTitleSink : IProgressSink {
    std::vector<std::string> Titles;
    int Runs = 0;
    void Started() override { ++Runs; }
    void Show(int, const std::string& title, const std::string&, const std::string&) override {
        if (Titles.empty() || Titles.back() != title) Titles.push_back(title);
    }
    bool CancelRequested() override { return false; }
    void Ended() override {}
};

// Temporary cubes go to a folder of the test's own.
class DicomObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // The earlier value is kept so TearDown can put it back; if the variable was unset before,
        // it is unset again after.
        if (const char* old = std::getenv("XDG_CACHE_HOME")) oldCache_ = old;
        setenv("XDG_CACHE_HOME", cache_.Path().c_str(), 1);
        // Progress reports of every test go to sink_ until TearDown removes it.
        SetProgressSink(&sink_);
    }
    void TearDown() override {
        // The sink is removed before sink_ is destroyed with the fixture.
        SetProgressSink(nullptr);
        if (oldCache_)
            setenv("XDG_CACHE_HOME", oldCache_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }

    test::TTempDir cache_;
    std::optional<std::string> oldCache_;
    TTitleSink sink_;
};

// ---- order and geometry ---------------------------------------------------------------------

TEST(DicomObjectsOrder, SortsBySlicePositionDescendingThenImageNumber) {
    struct TCase {
        std::vector<std::pair<std::string, int>> Files; // slice location, image number
        std::vector<int> Expected;                      // image numbers after sorting
    };
    // The expected order is slice location descending, then image number ascending among equal
    // locations; in the third case 7 (at 2) comes first, then 4 before 9 (both at 1).
    const TCase cases[] = {
        {{{"10", 1}, {"0", 2}, {"5", 3}}, {1, 3, 2}},
        {{{"0", 3}, {"0", 1}, {"0", 2}}, {1, 2, 3}},
        {{{"1", 9}, {"1", 4}, {"2", 7}}, {7, 4, 9}},
        // Far apart: a 32-bit difference would overflow and turn the order round.
        {{{"-2000000", 1}, {"2000000", 2}, {"0", 3}}, {2, 3, 1}},
    };
    for (const TCase& c : cases) {
        std::vector<TImage> images;
        for (const auto& [location, number] : c.Files) {
            TImage image;
            image.SliceLocation = location;
            image.ImageNumber = number;
            images.push_back(image);
        }
        const auto series = Series(images, false);
        std::vector<int> numbers;
        // Files() gives the order that SortImages left.
        for (const auto& file : series->Files()) numbers.push_back(file->ImageNumber());
        EXPECT_EQ(numbers, c.Expected) << c.Files.front().first;
    }
}

TEST(DicomObjectsGeometry, SpacingRules) {
    TImage spaced;
    spaced.PixelSpacing = "0.7\\0.5";
    TImage between = spaced;
    between.SpacingBetween = "2.5";
    TImage imager;
    imager.ImagerSpacing = "0.3\\0.4";
    TImage unit;
    unit.PixelSpacing = "1\\1";
    TImage junk = spaced;
    junk.SpacingBetween = "abc";
    TImage frames;
    frames.Frames = 30;
    TImage onlyX;
    onlyX.PixelSpacing = "0.7";

    struct TCase {
        const char* Name;
        std::vector<TImage> Images; // one: a single image
        TCubePoint Expected;
    };
    // Metrics are in thousandths of a millimetre, with the first pixel spacing value going to X
    // and the second to Y. Traces: 0..50 mm over ten steps gives 5000; 0..0.005 spans 5 over two
    // steps, and 2.5 rounds to 2, while 0..0.007 gives 3.5, which rounds to 4; an unreadable
    // spacing gives (700 + 500) / 2 = 600; -0.001 mm is -1 and counts as no position, so Z falls
    // back to 10000; a single image gets 10000 along Z.
    const TCase cases[] = {
        {"11 slices 0..50 mm", Stack(11, 0, 5, spaced), {700, 500, 5000}},
        {"spacing between slices wins", Stack(11, 0, 5, between), {700, 500, 2500}},
        {"single image of 30 frames", {frames}, {1000, 1000, 10000}},
        {"imager spacing when pixel size is empty", Stack(2, 0, 1, imager), {300, 400, 1000}},
        {"2.5 rounds to even", Stack(3, 0, 0.0025, unit), {1000, 1000, 2}},
        {"3.5 rounds to even", Stack(3, 0, 0.0035, unit), {1000, 1000, 4}},
        {"unreadable slice spacing gives the in-plane mean", Stack(3, 0, 1, junk), {700, 500, 600}},
        {"a position of -1 means none", Stack(2, -0.001, 1.001, unit), {1000, 1000, 10000}},
        {"no spacing at all", Stack(3, 0, 2, TImage{}), {1000, 1000, 2000}},
        {"a missing second value", {onlyX}, {700, 1000, 10000}},
    };
    for (const TCase& c : cases) {
        std::unique_ptr<TDicomObject> object;
        // A single image builds its own cube; a series is built inside Series.
        if (c.Images.size() == 1) {
            object = Single(c.Images.front());
            object->BuildCube();
        } else {
            object = Series(c.Images);
        }
        EXPECT_EQ(object->Cube().Metrics(), c.Expected) << c.Name;
        // World (0, 0, 0) is the centre voxel whatever the spacing.
        EXPECT_EQ(object->GetWorldPosition(), TCubePoint{}) << c.Name;
    }
}

// For a 64 × 64 × 3 image the centre voxel is (32, 32, 1), so the origin lies that many steps back
// (e.g. -32 × 700 along X and -1 × 2000 along Z), which puts world (0, 0, 0) at the centre.
TEST(DicomObjectsGeometry, OriginAtTheCentreVoxel) {
    TImage image;
    image.Columns = 64;
    image.Rows = 64;
    image.Frames = 3;
    image.PixelSpacing = "0.7\\0.5";
    image.SpacingBetween = "2";
    const auto object = Single(image);
    object->BuildCube();
    EXPECT_EQ(object->Position(), (TCubePoint{32, 32, 1}));
    EXPECT_EQ(object->Cube().Origin(), (TCubePoint{-32 * 700, -32 * 500, -2000}));
    EXPECT_EQ(object->ViewSpacing("RBF"), std::make_pair(700, 500));
    EXPECT_EQ(object->ViewSpacing("BFR"), std::make_pair(500, 2000));
}

// An image with no pixel spacing keeps the in-plane spacing the cube already had (300, 400), while
// Z becomes the single-image 10000. A spacing of 3000000 mm is 3 × 10⁹ thousandths, beyond a
// 32-bit int's 2147483647, so building throws WRangeError.
TEST(DicomObjectsGeometry, KeepsThePreviousInPlaneSpacingAndRefusesHugeTexts) {
    const auto object = Single(TImage{});
    object->Cube().SetMetrics({300, 400, 5});
    object->BuildCube();
    EXPECT_EQ(object->Cube().Metrics(), (TCubePoint{300, 400, 10000}));

    TImage huge;
    huge.PixelSpacing = "3000000\\1";
    const auto refused = Single(huge);
    EXPECT_THROW(refused->BuildCube(), WRangeError);
}

// For the description "Head CT", "Modality=MR" fails to match, and "Head.*" matches first and wins
// over the later exact "Head CT", whose z of 9 is never used. Of the winning metrics, the
// unreadable x and the y of 0 leave 700 and 500, while z 3000 replaces the slice spacing.
TEST(DicomObjectsGeometry, TradeOffReplacesTheSpacingsItGives) {
    TConfigDocument config;
    config.LoadXml(R"(<configuration><trade-offs>
        <trade-off match="Modality=MR"><metrics><x>1</x></metrics></trade-off>
        <trade-off match="Head.*"><metrics><x>abc</x><y>0</y><z>3000</z></metrics></trade-off>
        <trade-off match="Head CT"><metrics><z>9</z></metrics></trade-off>
        <trade-off match="Neck"/>
      </trade-offs></configuration>)");
    const auto viaConfig = [&config](const TDicomObject& object) {
        return TradeOffMetricsOf(config, object);
    };

    // The first image of a stack: slice location "0", image number 1, one frame.
    TImage head = Stack(3, 0, 5).front();
    head.PixelSpacing = "0.7\\0.5";
    head.Description = "Head CT";
    auto object = Single(head);
    object->SetOnGetTradeOff(viaConfig);
    object->BuildCube();
    EXPECT_EQ(object->Cube().Metrics(), (TCubePoint{700, 500, 3000}));
    // The 4 × 3 image centres on voxel (2, 1, 0), so the origin lies two X steps and one Y step
    // back.
    EXPECT_EQ(object->Cube().Origin(), (TCubePoint{-2 * 700, -1 * 500, 0}));

    // A trade-off without "metrics" and none at all change nothing.
    head.Description = "Neck";
    object = Single(head);
    object->SetOnGetTradeOff(viaConfig);
    object->BuildCube();
    EXPECT_EQ(object->Cube().Metrics(), (TCubePoint{700, 500, 10000}));
    head.Description = "Foot";
    object = Single(head);
    object->SetOnGetTradeOff(viaConfig);
    object->BuildCube();
    EXPECT_EQ(object->Cube().Metrics(), (TCubePoint{700, 500, 10000}));

    TConfigDocument broken;
    broken.LoadXml("<c><trade-offs><trade-off><metrics><z>1</z></metrics></trade-off></trade-offs></c>");
    // A trade-off without a match attribute is an error even when the matcher would accept
    // anything; an empty document finds nothing.
    EXPECT_EQ(ErrorOf([&] { FindTradeOff(broken, [](const std::string&) { return true; }); }),
              "Trade-off without \"match\" attribute");
    EXPECT_FALSE(FindTradeOff(TConfigDocument(), [](const std::string&) { return true; }));
}

// ---- position and matching ------------------------------------------------------------------

TEST(DicomObjectsPosition, SetPositionClampsIntoTheCube) {
    TDicomSingleImage object;
    object.Cube().SetWidth(100);
    object.Cube().SetHeight(100);
    object.Cube().SetDepth(10);
    // Each axis is clamped into 0 .. size − 1: -5 becomes 0, 1000000 becomes 99, and Z 10 becomes
    // 9 for a depth of 10.
    const std::pair<TCubePoint, TCubePoint> cases[] = {
        {{-5, 1000000, 2}, {0, 99, 2}},
        {{99, 0, 9}, {99, 0, 9}},
        {{INT32_MIN, INT32_MAX, 10}, {0, 99, 9}},
    };
    for (const auto& [given, stored] : cases) {
        object.SetPosition(given);
        EXPECT_EQ(object.Position(), stored);
    }
    object.Cube().SetMetrics({500, 500, 2000});
    object.Cube().SetOrigin({-1000, 0, 0});
    // World to voxel: X gives (1510 + 1000) / 500 = 5.02, so 5; Y gives 5000000 / 500 = 10000,
    // clamped to 99; Z gives -7000 / 2000, below 0, so 0. Back to world: -1000 + 5 × 500 = 1500
    // and 99 × 500 = 49500.
    object.SetWorldPosition({1510, 5000000, -7000});
    EXPECT_EQ(object.Position(), (TCubePoint{5, 99, 0}));
    EXPECT_EQ(object.GetWorldPosition(), (TCubePoint{1500, 49500, 0}));

    // A depth of 0 leaves no voxel to clamp into, so the position becomes all zeros.
    object.Cube().SetDepth(0);
    object.SetPosition({3, 4, 5});
    EXPECT_EQ(object.Position(), TCubePoint{});
}

TEST(DicomObjectsMatching, WholeValueOfDescriptionOrElement) {
    TImage image;
    image.Description = "Head CT";
    const auto object = Single(image);
    // A filter matches the whole description, or with Name=regex the whole value of that element.
    // Element names match regardless of case ("modality=C."), but values do not ("head ct"). An
    // element the image lacks has an empty value, so "Unknown=" matches while "Modality=" does
    // not; an empty filter fails against a non-empty description.
    const std::pair<const char*, bool> cases[] = {
        {"Head CT", true},     {"Head.*", true},      {"Head", false},       {"head ct", false},
        {"Modality=CT", true}, {"modality=C.", true}, {"Modality=C", false}, {"0008.103E=Head CT", true},
        {"Modality=", false},  {"Unknown=", true},    {"", false},
    };
    for (const auto& [filter, expected] : cases) EXPECT_EQ(object->Matches(filter), expected) << filter;

    // A series with no files matches an empty filter and an empty element value.
    TDicomArrayImage empty;
    EXPECT_TRUE(empty.Matches(""));
    EXPECT_TRUE(empty.Matches("Modality="));
    // A malformed pattern throws an error whose text starts with the pattern in quotes.
    EXPECT_EQ(ErrorOf([&] { object->Matches("Head ("); }).rfind("Invalid regular expression \"Head (\": ", 0),
              0u);
}

// ---- memory question and upscaling ----------------------------------------------------------

TEST_F(DicomObjects, MemoryIsAskedAboveThirtyTwoMebibytes) {
    struct TCase {
        std::uint32_t W, H, D;
        std::int32_t PixelSize;
        const char* Question; // null: nothing to ask
    };
    // The question comes from 32 MiB (33554432 bytes) of cube upward: 4096 × 4096 × 1 × 2 is
    // exactly that, 33554431 is one byte below, and 65536 × 65536 bytes is 4 GiB, reported as
    // 4096MB; in these cases the amount named equals the cube's byte size.
    const TCase cases[] = {
        {4096, 4096, 1, 2, "Additional memory of 32MB required to upscale cuboid sagittally.  Continue?"},
        {33554431, 1, 1, 1, nullptr},
        // 4 GiB: a 32-bit product would wrap to 0 and never ask.
        {65536, 65536, 1, 1, "Additional memory of 4096MB required to upscale cuboid sagittally.  Continue?"},
    };
    for (const TCase& c : cases) {
        TDicomSingleImage object;
        object.Cube().SetWidth(c.W);
        object.Cube().SetHeight(c.H);
        object.Cube().SetDepth(c.D);
        object.Cube().SetPixelSize(c.PixelSize);
        EXPECT_EQ(object.MemoryQuestion(kUpscaleXMessage),
                  c.Question ? std::optional<std::string>(c.Question) : std::nullopt);
    }

    // Declined: nothing changes, nothing is saved, nothing is reported.
    TMemoryAnswers answers(false);
    TDicomSingleImage object;
    object.Cube().SetWidth(4096);
    object.Cube().SetHeight(4096);
    object.Cube().SetDepth(1);
    object.Cube().SetPixelSize(2);
    // When declined, UpscaleZ returns false and leaves the depth, voxels and saved original as
    // they were.
    EXPECT_FALSE(object.UpscaleZ(answers.Giving()));
    EXPECT_EQ(answers.Questions,
              std::vector<std::string>{
                  "Additional memory of 32MB required to upscale cuboid transversally Continue?"});
    EXPECT_EQ(object.Cube().Depth(), 1u);
    EXPECT_FALSE(object.Cube().HasVoxels());
    EXPECT_TRUE(object.OriginalFile().empty());
}

TEST_F(DicomObjects, UpscaleAutoTakesTheCoarsestAxisAndStopsWhenDeclined) {
    // Across the cases, Z is chosen when its spacing is strictly the largest, X when X's is, and Y
    // otherwise, including the ties (1000, 1000, 1000) and (2000, 1000, 2000).
    const std::pair<TCubePoint, const char*> cases[] = {
        {{1000, 1000, 3000}, kUpscaleZMessage}, {{3000, 1000, 1000}, kUpscaleXMessage},
        {{1000, 3000, 1000}, kUpscaleYMessage}, {{1000, 1000, 1000}, kUpscaleYMessage},
        {{2000, 1000, 2000}, kUpscaleYMessage},
    };
    for (const auto& [metrics, message] : cases) {
        TMemoryAnswers answers(false);
        TDicomSingleImage object;
        object.Cube().SetWidth(4096);
        object.Cube().SetHeight(4096);
        object.Cube().SetDepth(1);
        object.Cube().SetPixelSize(2);
        object.Cube().SetMetrics(metrics);
        object.UpscaleAuto(answers.Giving());
        ASSERT_EQ(answers.Questions.size(), 1u);
        // The expected question is the axis message with "32" put in at index 21 and " Continue?"
        // appended; declining leaves the 33554432-byte cube as it was.
        EXPECT_EQ(answers.Questions[0], std::string(message).replace(21, 1, "32") + " Continue?");
        EXPECT_EQ(object.Cube().ByteSize(), 33554432u);
    }
}

TEST_F(DicomObjects, UpscaleAutoStopsOnceTheCubeReachesThirtyTwoMebibytes) {
    TMemoryAnswers answers(true);
    const TProgressRun run("Upscaling");

    TDicomSingleImage object;
    object.Cube().SetPixelSize(2);
    object.Cube().SetWidth(1024);
    object.Cube().SetHeight(1024);
    object.Cube().SetDepth(12); // 24 MiB: one step, nothing asked
    object.UpscaleAuto(answers.Giving());
    // One step along Y turns 1024 rows into 2047 (2n − 1), giving 1024 × 2047 × 12 × 2 = 50307072
    // bytes, past 32 MiB, so growth stops there.
    EXPECT_EQ(object.Cube().Height(), 2047u);
    EXPECT_EQ(object.Cube().Depth(), 12u);
    EXPECT_TRUE(answers.Questions.empty());

    // Small cubes grow step by step, always along the coarsest axis.
    TDicomSingleImage small;
    small.Cube().SetPixelSize(2);
    small.Cube().SetWidth(64);
    small.Cube().SetHeight(64);
    small.Cube().SetDepth(8);
    small.Cube().SetMetrics({500, 500, 4000});
    // Each Z step makes 2n − 1 slices; after three such steps, 64 × 64 × 57 × 2 bytes is still
    // below 32 MiB, so other axes grow until the size is reached.
    small.UpscaleAuto(answers.Giving());
    EXPECT_EQ(small.Cube().Depth(), 57u); // 8 → 15 → 29 → 57 while Z is the coarsest
    EXPECT_GE(small.Cube().ByteSize(), 33554432u);

    // A cube that cannot grow ends instead of halving its spacing forever.
    TDicomSingleImage dot;
    dot.Cube().SetPixelSize(2);
    dot.Cube().SetWidth(1);
    dot.Cube().SetHeight(1);
    dot.Cube().SetDepth(1);
    // One voxel on an axis stays one under 2n − 1, so the loop must end without growth, and the
    // cube keeps its 2 bytes.
    dot.UpscaleAuto(answers.Giving());
    EXPECT_EQ(dot.Cube().ByteSize(), 2u);
}

// ---- operations, saved original and revert --------------------------------------------------

TEST_F(DicomObjects, OperationsRevertToTheFirstCubeAndTheSavedCubeGoesWithTheObject) {
    TImage image;
    image.Columns = 8;
    image.Rows = 8;
    image.Frames = 5;
    image.PixelSpacing = "0.5\\0.5";
    auto object = Single(image);
    object->BuildCube();
    const auto original = VoxelBytes(object->Cube());
    const TCubePoint metrics = object->Cube().Metrics(), origin = object->Cube().Origin();
    object->Revert(); // nothing saved yet: nothing happens
    EXPECT_EQ(VoxelBytes(object->Cube()), original);

    // A 5 × 5 × 5 kernel of -1, with 16 at index 62, its middle entry.
    std::int8_t kernel[125];
    for (int i = 0; i < 125; ++i) kernel[i] = -1;
    kernel[62] = 16;
    {
        const TProgressRun run("Filter #1");
        object->ApplyFilter(1, TFilterKernel(kernel));
    }
    // The first operation saves the cube as it was into the cache folder set in SetUp, under a
    // name starting QXTarvicon and ending .cubetmp.
    const std::string saved = object->OriginalFile();
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(fs::path(saved).parent_path(), cache_.Path() / "tarvicon");
    EXPECT_EQ(fs::path(saved).filename().string().rfind("QXTarvicon", 0), 0u);
    EXPECT_EQ(fs::path(saved).extension(), ".cubetmp");
    EXPECT_NE(VoxelBytes(object->Cube()), original);

    object->Rotate("RBF", 30);
    // \xC2\xB0 is the UTF-8 degree sign; ProgressActive being false shows that Rotate closed its
    // run.
    EXPECT_EQ(sink_.Titles.back(), "Rotating cuboid 30.0\xC2\xB0 along RBF");
    EXPECT_FALSE(ProgressActive());
    TMemoryAnswers yes(true);
    {
        const TProgressRun run("Upscaling Y");
        EXPECT_TRUE(object->UpscaleZ(yes.Giving()));
    }
    // UpscaleZ gives 2n − 1 slices, so 5 become 9.
    EXPECT_EQ(object->Cube().Depth(), 9u);
    object->SetPosition({7, 7, 8});
    // Later operations do not overwrite the saved file.
    EXPECT_EQ(object->OriginalFile(), saved); // only the first cube is kept

    object->Revert();
    EXPECT_EQ(VoxelBytes(object->Cube()), original);
    EXPECT_EQ(object->Cube().Metrics(), metrics);
    EXPECT_EQ(object->Cube().Origin(), origin);
    // Slice 8 of 9 maps back to slice 4 of 5, the same place in the body, which also lies inside
    // the smaller cube.
    EXPECT_EQ(object->Position(), (TCubePoint{7, 7, 4})); // kept inside the smaller cube
    // The place in the body stays: the middle slice of the upscaled cube is the middle one again.
    {
        const TProgressRun run("Upscaling Z");
        EXPECT_TRUE(object->UpscaleZ(yes.Giving()));
    }
    object->SetPosition({3, 5, 4});
    const TCubePoint world = object->GetWorldPosition();
    object->Revert();
    // Slice 4, the middle of 9, maps back to 2, the middle of 5, and the world position is
    // unchanged.
    EXPECT_EQ(object->Position(), (TCubePoint{3, 5, 2}));
    EXPECT_EQ(object->GetWorldPosition(), world);

    // Another object never shares the file; destroying an object deletes its own.
    auto other = Single(image);
    other->BuildCube();
    other->SaveOriginal();
    EXPECT_NE(other->OriginalFile(), saved);
    // Destroying the object removes its saved file, while the other object's file stays.
    object.reset();
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(fs::exists(other->OriginalFile()));
}

// An 8-bit image refuses a rotation of -0.04 degrees with this message; the progress run is still
// started once and closed, and the voxels are unchanged.
TEST_F(DicomObjects, AFailedRotationKeepsTheCubeAndClosesItsProgress) {
    TImage image;
    image.BitsAllocated = 8;
    auto object = Single(image);
    object->BuildCube();
    const auto before = VoxelBytes(object->Cube());
    EXPECT_EQ(ErrorOf([&] { object->Rotate("RBF", -0.04); }), "Illegal pixel size to rotate");
    EXPECT_EQ(sink_.Runs, 1);
    EXPECT_FALSE(ProgressActive());
    EXPECT_EQ(VoxelBytes(object->Cube()), before);
}

// ---- building cubes -------------------------------------------------------------------------

// The voxels the first frames of a reference file's samples should become: RGB triples turn
// into B, G, R, 255.
std::vector<std::uint8_t> ExpectedVoxels(const fs::path& reference, std::uint32_t frames) {
    // Reads the reference file's pixel data directly and takes its first frames at 3, 2 or 1 bytes
    // per pixel by format; RGB triples are reversed and given an alpha of 255, matching a cube
    // pixel size of 4.
    TDicomFile file;
    file.LoadFromFile(reference);
    const std::uint8_t* p = file.PixelData();
    const std::size_t pixels = std::size_t(file.Width()) * file.Height() * frames;
    const std::size_t bytes = file.PixelFormat() == TPixelFormat::pf24bit   ? 3
                              : file.PixelFormat() == TPixelFormat::pf16bit ? 2
                                                                            : 1;
    // A reference shorter than the frames asked for fails the test and returns nothing to compare.
    if (pixels * bytes > file.PixelDataSize()) {
        ADD_FAILURE() << "reference too short";
        return {};
    }
    if (bytes != 3) return {p, p + pixels * bytes};
    std::vector<std::uint8_t> voxels;
    for (std::size_t i = 0; i < pixels; ++i, p += 3) voxels.insert(voxels.end(), {p[2], p[1], p[0], 255});
    return voxels;
}

TEST(DicomObjectsBuild, RealFilesOfEveryKindAndTheirPixelsAreFreed) {
    struct TCase {
        fs::path File, Reference;
        std::uint32_t W, H, D;
        std::int32_t PixelSize;
    };
    const fs::path f = test::Fixtures(), p = test::PydicomTestFiles();
    // Compressed files are checked against an uncompressed source of the same pixels; W, H and D
    // are the cube's sizes, and PixelSize is its bytes per voxel (4 for RGB).
    const TCase cases[] = {
        {f / "src_gray8.dcm", f / "src_gray8.dcm", 67, 45, 1, 1},
        {f / "src_gray16.dcm", f / "src_gray16.dcm", 61, 40, 1, 2},
        {f / "src_rgb8.dcm", f / "src_rgb8.dcm", 33, 29, 1, 4},
        // 8-bit frames in OB of defined length are read as one frame.
        {f / "src_gray8x4.dcm", f / "src_gray8x4.dcm", 40, 30, 1, 1},
        {f / "src_gray16x3.dcm", f / "src_gray16x3.dcm", 32, 24, 3, 2},
        {f / "jpeg_gray12.dcm", f / "src_gray12.dcm", 64, 48, 1, 2},
        {f / "jpeg_gray8x4.dcm", f / "src_gray8x4.dcm", 40, 30, 4, 1},
        {f / "jpeg_rgb8x2.dcm", f / "src_rgb8x2.dcm", 20, 18, 2, 4},
        {f / "jls_gray16x3.dcm", f / "src_gray16x3.dcm", 32, 24, 3, 2},
        {f / "jls_rgb8.dcm", f / "src_rgb8.dcm", 33, 29, 1, 4},
        {p / "CT_small.dcm", p / "CT_small.dcm", 128, 128, 1, 2},
        {p / "MR_small.dcm", p / "MR_small.dcm", 64, 64, 1, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.filename().string());
        TDicomSingleImage object;
        object.LoadFromFile(c.File);
        EXPECT_TRUE(object.HasPixelFormat());
        object.BuildCube();
        const TPixelCube& cube = object.Cube();
        EXPECT_EQ((std::vector<std::uint32_t>{cube.Width(), cube.Height(), cube.Depth()}),
                  (std::vector<std::uint32_t>{c.W, c.H, c.D}));
        EXPECT_EQ(cube.PixelSize(), c.PixelSize);
        // The vectors are compared as a boolean, so mismatching voxel vectors are not printed.
        EXPECT_TRUE(VoxelBytes(cube) == ExpectedVoxels(c.Reference, c.D));
        // Building moves the pixels into the cube: the file's pixel data is emptied, while its
        // other elements stay.
        EXPECT_EQ(object.File()->PixelDataSize(), 0u);
        EXPECT_FALSE(object.File()->Elements().empty());
    }

    // Real spacing: CT_small has 0.661468\0.661468 and a spacing between slices of 5 mm.
    TDicomSingleImage ct;
    ct.LoadFromFile(p / "CT_small.dcm");
    ct.BuildCube();
    // 0.661468 mm comes out as 661 thousandths.
    EXPECT_EQ(ct.Cube().Metrics(), (TCubePoint{661, 661, 5000}));
}

TEST(DicomObjectsBuild, ImagesWithoutAUsableFormatGiveNoVoxels) {
    TImage wide;
    // 32 bits allocated gives pf32bit, which the cube does not take, so there are no voxels and
    // the metrics are all 1000.
    wide.BitsAllocated = 32;
    const auto object = Single(wide);
    EXPECT_EQ(object->ImagePixelFormat(0), TPixelFormat::pf32bit);
    object->BuildCube();
    EXPECT_FALSE(object->Cube().HasVoxels());
    EXPECT_EQ(object->Cube().Metrics(), (TCubePoint{1000, 1000, 1000}));
    EXPECT_EQ(object->File()->PixelDataSize(), 0u);

    // A read that failed: the partial elements stay, the cube gets nothing.
    TDicomSingleImage broken;
    const std::string bytes = Bytes(TImage{});
    // Dropping the last 30 bytes cuts the file short, so loading throws; the elements read so far
    // stay, but with no pixel format BuildCube gives no voxels.
    EXPECT_THROW(broken.LoadFromString(std::string_view(bytes).substr(0, bytes.size() - 30)), WException);
    EXPECT_FALSE(broken.HasPixelFormat());
    broken.BuildCube();
    EXPECT_FALSE(broken.Cube().HasVoxels());

    // Without its file (handed to a series) an image builds nothing and answers emptily.
    auto taken = Single(TImage{});
    // TakeFile hands the file out; afterwards every answer is empty or zero.
    EXPECT_NE(taken->TakeFile(), nullptr);
    taken->BuildCube();
    EXPECT_EQ(taken->ImageWidth(0), 0);
    EXPECT_TRUE(taken->ImageElements(0).empty());
    EXPECT_EQ(taken->GetValue("Modality"), "");
    EXPECT_FALSE(taken->HasPixelFormat());
}

TEST(DicomObjectsBuild, SeriesStacksFramesFileAfterFileInSortedOrder) {
    TImage like;
    like.Columns = 2;
    like.Rows = 2;
    like.Frames = 2;
    std::vector<TImage> images = Stack(3, 0, 10, like); // sorted: 20, 10, 0
    for (std::size_t i = 0; i < images.size(); ++i) images[i].Fill = std::uint8_t(100 * i);
    const auto series = Series(images);
    const TPixelCube& cube = series->Cube();
    ASSERT_EQ(cube.Depth(), 6u);
    // One frame is 2 × 2 pixels × 2 bytes = 8 bytes.
    const std::size_t frame = 2 * 2 * 2;
    for (int z = 0; z < 6; ++z) {
        // Slice z comes from file 2 − z / 2, because sorting by location is descending, and is
        // frame z % 2 of it; e.g. z = 3 is frame 1 of images[1].
        const std::string bytes = PixelBytes(images[std::size_t(2 - z / 2)]);
        EXPECT_EQ(std::memcmp(cube.Voxels() + z * frame, bytes.data() + (z % 2) * frame, frame), 0) << z;
    }
    for (const auto& file : series->Files()) EXPECT_EQ(file->PixelDataSize(), 0u);
    EXPECT_EQ(series->Cube().Metrics().Z, 10000); // 20 mm over two steps
    // The centre voxel of the 2 × 2 × 6 cube.
    EXPECT_EQ(series->Position(), (TCubePoint{1, 1, 3}));

    // Files of different frame counts keep every frame.
    TImage one = like, three = like;
    one.Frames = 1;
    one.SliceLocation = "10";
    one.Fill = 1;
    three.Frames = 3;
    three.SliceLocation = "0";
    three.Fill = 50;
    // Sorting by location descending puts one (at 10 mm) first, followed by the three frames of
    // three.
    const auto mixed = Series({three, one});
    ASSERT_EQ(mixed->Cube().Depth(), 4u);
    // Voxels are 16-bit little-endian: one's first bytes 1 and 2 give 1 + 256 × 2, and z = 1 is
    // three's first frame, with bytes 50 and 51.
    EXPECT_EQ(mixed->Cube().Voxel(0, 0, 0), 1 + 256 * 2);
    EXPECT_EQ(mixed->Cube().Voxel(0, 0, 1), 50 + 256 * 51);
    // z = 3 is frame 2 of three; pixel (1, 1) is pixel 3 of the frame, at byte offset 2 × 8 + 3 ×
    // 2 = 22.
    EXPECT_EQ(mixed->Cube().Voxel(1, 1, 3), (50 + 22) + 256 * (50 + 23));
}

TEST(DicomObjectsBuild, SeriesAnswersForItsFiles) {
    TImage image;
    image.Description = "Knee";
    std::vector<TImage> images = Stack(2, 0, 3, image);
    // Only the file at 3 mm is 6 columns wide, and sorting puts it first.
    images[1].Columns = 6;
    const auto series = Series(images, false);
    EXPECT_EQ(series->ImageCount(), 2);
    EXPECT_EQ(series->ImageWidth(0), 6); // the file at 3 mm comes first
    EXPECT_EQ(series->ImageSlicePosition(1), 0);
    // An index past the end answers with the last file's elements, while ImageHeight(2) and a
    // negative index throw.
    EXPECT_EQ(series->ImageElements(7), series->ImageElements(1));
    // Element keys are also found when written in lower-case hex.
    EXPECT_EQ(series->GetValue("0008.103e"), "Knee");
    EXPECT_THROW(series->ImageHeight(2), WRangeError);
    EXPECT_THROW(series->ImageElements(-1), WRangeError);

    TDicomArrayImage empty;
    EXPECT_TRUE(empty.ImageElements(0).empty());
    EXPECT_EQ(empty.GetValue("Modality"), "");
    empty.BuildCube();
    // An empty series gets metrics of 1000 on each axis.
    EXPECT_EQ(empty.Cube().Metrics(), (TCubePoint{1000, 1000, 1000}));

    TDicomSingleImage a;
    TDicomArrayImage b;
    // b, made right after a, has the next serial number, whichever object kind it is.
    EXPECT_EQ(b.SerialNumber(), a.SerialNumber() + 1);
    EXPECT_GT(a.SerialNumber(), 0);
    EXPECT_EQ(a.ColorTable().size(), 65536u);
}

} // namespace
} // namespace tarvicon
