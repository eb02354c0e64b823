// The pages "Info", "FullInfo" and "Trace".

#include "app/InfoFrames.h"
#include "app/TraceFrames.h"
#include "catalogue/DicomObjects.h"
#include "support/StudyFiles.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QSpinBox>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tarvicon {
namespace {

using TRows = std::vector<TInfoRow>;

// Loads one file from the pydicom test files folder by name into a new single image that the
// caller owns.
std::unique_ptr<TDicomSingleImage> PydicomImage(const char* name) {
    auto image = std::make_unique<TDicomSingleImage>();
    image->LoadFromFile((test::PydicomTestFiles() / name).string());
    return image;
}

// A CT series of three slices with its cube: slice 0 is the highest position, image number 3.
std::unique_ptr<TDicomArrayImage> CtSeries() {
    auto series = std::make_unique<TDicomArrayImage>();
    test::TImage image;
    for (int i = 0; i < 3; ++i) {
        image.Number = std::to_string(i + 1);
        // Image numbers 1 to 3 go with positions 0 to 2, so sorting by position reverses them. The
        // one TImage is reused and only these two fields change.
        image.Position = i;
        auto file = std::make_unique<TDicomFile>();
        file->LoadFromString(test::ImageFile(image));
        series->AddFile(std::move(file));
    }
    // Sorting runs before BuildCube so the cube's slices follow the sorted order. The later test
    // relies on this: slice 0 carries image number 3 and slice 2 image number 1.
    series->SortImages();
    series->BuildCube();
    return series;
}

// Returns the value of the first row with that name, or "(none)". A missing row then fails the
// comparison with a readable value instead of reading past the rows.
std::string ValueOf(const TRows& rows, const std::string& name) {
    for (const auto& [rowName, value] : rows)
        if (rowName == name) return value;
    return "(none)";
}

// The page keeps a fixed list of chosen elements. A row appears only when the object holds that
// element with a non-empty value.
TEST(OverviewPageTest, ShowsTheChosenElementsInOrderAndOnlyThoseWithAValue) {
    const auto ct = PydicomImage("CT_small.dcm");
    const auto mr = PydicomImage("MR_small.dcm");
    TDicomOverviewFrame page;
    page.ShowObject(ct.get());
    // "Referring physician's name" and "Patient date of birth" are empty, "0008.103E" is absent.
    EXPECT_EQ(page.Rows(), (TRows{{"Patient name", "CompressedSamples^CT1"},
                                  {"Acquisition date", "19970430"},
                                  {"Modality", "CT"},
                                  {"Series", "e+1"},
                                  {"Patient ID", "1CT1"},
                                  {"Patient sex", "O"},
                                  {"Patient age", "000Y"},
                                  {"Patient weight", "0.000000"},
                                  {"Patient Position", "FFS"},
                                  {"Image number", "1"},
                                  {"Photometric Interpretation", "MONOCHROME2"},
                                  {"Rows", "128"},
                                  {"Columns", "128"}}));

    // The next object lacks some: their rows go, the others keep their places.
    page.ShowObject(mr.get());
    // Acquisition date, Series and Patient age have no value in the MR file, so those three rows
    // go. The other ten keep their order from the CT page.
    EXPECT_EQ(page.Rows(), (TRows{{"Patient name", "CompressedSamples^MR1"},
                                  {"Modality", "MR"},
                                  {"Patient ID", "4MR1"},
                                  {"Patient sex", "F"},
                                  {"Patient weight", "80.0000"},
                                  {"Patient Position", "HFS"},
                                  {"Image number", "1"},
                                  {"Photometric Interpretation", "MONOCHROME2"},
                                  {"Rows", "64"},
                                  {"Columns", "64"}}));
    // A row made later comes in below the rows already there.
    page.ShowObject(ct.get());
    // The three rows come back after the ten that stayed, in their own chosen order, rather than
    // at their first places.
    EXPECT_EQ(page.Rows(), (TRows{{"Patient name", "CompressedSamples^CT1"},
                                  {"Modality", "CT"},
                                  {"Patient ID", "1CT1"},
                                  {"Patient sex", "O"},
                                  {"Patient weight", "0.000000"},
                                  {"Patient Position", "FFS"},
                                  {"Image number", "1"},
                                  {"Photometric Interpretation", "MONOCHROME2"},
                                  {"Rows", "128"},
                                  {"Columns", "128"},
                                  {"Acquisition date", "19970430"},
                                  {"Series", "e+1"},
                                  {"Patient age", "000Y"}}));
}

TEST(InfoPagesTest, BothPagesFollowTheSeriesSliceAndEmptyWithoutAnObject) {
    const auto series = CtSeries();
    TDicomOverviewFrame overview;
    TDicomInfoFrame full;
    // Both pages get the same object each time, so the two pages can be checked against one slice.
    const auto show = [&](TDicomObject* object) {
        full.ShowObject(object);
        overview.ShowObject(object);
    };
    // Cube slice 0, which holds image number 3 after the sort.
    series->SetPosition({0, 0, 0});
    show(series.get());
    EXPECT_EQ(overview.Rows(), (TRows{{"Patient name", "Doe^P1"},
                                      {"Modality", "CT"},
                                      {"Series desc", "Head"},
                                      {"Patient ID", "P1"},
                                      {"Image number", "3"},
                                      {"Rows", "8"},
                                      {"Columns", "8"},
                                      {"Units", "HU"},
                                      {"Value scale", "slope 1, intercept -1024"}}));
    // The full page has one row per element of the current slice. Each row, joined as name=value,
    // equals that element's string.
    const std::vector<std::string>& elements = series->ImageElements(0);
    ASSERT_EQ(full.Rows().size(), elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(full.Rows()[i].first + "=" + full.Rows()[i].second, elements[i]);

    // Another slice of the same series: its own image number on both pages.
    series->SetPosition({0, 0, 2});
    show(series.get());
    EXPECT_EQ(ValueOf(full.Rows(), "Image number"), "1");
    EXPECT_EQ(ValueOf(overview.Rows(), "Image number"), "1");
    EXPECT_EQ(full.Rows().size(), elements.size());

    // A null object clears both the rows and the page's object pointer.
    show(nullptr);
    EXPECT_TRUE(overview.Rows().empty());
    EXPECT_TRUE(full.Rows().empty());
    EXPECT_EQ(overview.Object(), nullptr);
    EXPECT_EQ(full.Object(), nullptr);
}

TEST(TraceStampTest, ShowsSecondsAndMillisecondsWithBlanksForZeros) {
    // The stamp is the time within a minute, as seconds and milliseconds, with zero digits shown
    // as blanks. For example, 10010 gives seconds "1 " and milliseconds " 1 ", so "1 . 1 ". 61500
    // drops the whole minute and matches 1500. -500 wraps to 59.5.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1500, " 1.5  "},  {0, "  .   "},     {59999, "59.999"},
        {10010, "1 . 1 "}, {61500, " 1.5  "}, {-500, "59.5  "},
    };
    for (const auto& [elapsed, stamp] : cases) EXPECT_EQ(TraceStamp(elapsed), stamp) << elapsed;
}

// A clock that starts at 42.125 s of a minute and moves 1.5 s per line.
std::function<std::int64_t()> SteppingClock() {
    // The first call returns 1'700'000'022'125, which is 42125 ms past a whole minute. Every later
    // call adds 1500 ms.
    return [now = std::int64_t{1'700'000'022'125} - 1500]() mutable { return now += 1500; };
}

QStringList Lines(const TTraceFrame& page) {
    // Splitting an empty QString would give one empty line, so empty text maps to an empty list.
    return page.Text().isEmpty() ? QStringList() : page.Text().split('\n');
}

TEST(TracePageTest, TenLinesPerFlushNewestOnTop) {
    TTraceFrame page;
    page.SetClock(SteppingClock());
    for (int i = 1; i <= 25; ++i) page.AddLine("line " + std::to_string(i));
    EXPECT_TRUE(page.Text().isEmpty());
    // Each flush moves at most ten pending lines into the text: first 10, then 20, then 25. A
    // fourth flush has nothing left. The newest line sits on top, so row k holds line shown minus
    // k.
    for (const int shown : {10, 20, 25, 25}) {
        page.Flush();
        const QStringList lines = Lines(page);
        ASSERT_EQ(lines.size(), shown);
        for (int k = 0; k < shown; ++k)
            EXPECT_TRUE(lines[k].endsWith(": line " + QString::number(shown - k))) << lines[k].toStdString();
    }
    // The first stamp is the clock's own seconds, the others the time since the line before.
    const QStringList lines = Lines(page);
    // The bottom line is the oldest one.
    EXPECT_EQ(lines.back(), "42.125: line 1");
    EXPECT_EQ(lines.front(), " 1.5  : line 25");
}

TEST(TracePageTest, TheLineLimitDropsTheOldestAndZeroStopsLogging) {
    TTraceFrame page;
    // The default limit is 200 lines.
    EXPECT_EQ(page.LineLimit(), 200);
    for (int i = 1; i <= 205; ++i) page.AddLine("line " + std::to_string(i));
    while (page.PendingCount() > 0) page.Flush();
    QStringList lines = Lines(page);
    ASSERT_EQ(lines.size(), 200);
    EXPECT_TRUE(lines.front().endsWith(": line 205"));
    EXPECT_TRUE(lines.back().endsWith(": line 6"));

    // "MaxLines:" sets the limit; the next flush holds the log to it.
    page.findChild<QSpinBox*>("MaxLines")->setValue(100);
    page.AddLine("line 206");
    page.Flush();
    lines = Lines(page);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_TRUE(lines.back().endsWith(": line 107"));

    // "Clear" empties the log only; with the limit 0 nothing new is kept and the lines
    // already kept still pass through the log, which the flush then empties.
    page.AddLine("kept");
    // The action named "ClearButton" empties the shown text.
    page.findChild<QAction*>("ClearButton")->trigger();
    EXPECT_TRUE(page.Text().isEmpty());
    page.SetLineLimit(0);
    EXPECT_EQ(page.LineLimit(), 0);
    page.AddLine("dropped");
    // With the limit at 0 the new line is still queued. The flush then empties the queue and
    // leaves the text empty.
    EXPECT_EQ(page.PendingCount(), 1u);
    page.Flush();
    EXPECT_EQ(page.PendingCount(), 0u);
    EXPECT_TRUE(page.Text().isEmpty());
}

} // namespace
} // namespace tarvicon
