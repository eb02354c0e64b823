/*
 * Checks the pure rules behind an image view by giving plain values to free functions and
 * comparing the results with numbers worked out by hand, so no widget, timer or event loop is
 * involved. The rules cover zoom limits and the fit mode a zoom leaves behind, the screen scale
 * that follows from physical pixel size, scrolling that keeps a point in place, hit tests and
 * drags of the selection frame, press modes, hold timing and cross fading, the auto scroll glide,
 * the cross and marker overlay geometry, resampler choice and the rectangle an export copies.
 */
#include "views/ImageViewRules.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace tarvicon {
namespace {

TEST(ImageViewZoomModel, ZoomIsLimitedAndAUserZoomChoosesTheFitMode) {
    EXPECT_EQ(LimitZoom(500), 100);
    EXPECT_EQ(LimitZoom(0.001), 0.01);
    EXPECT_EQ(LimitZoom(0.5), 0.5);
    EXPECT_EQ(FitModeAfterZoom(TFitMode::FitOneSide, 1, false), TFitMode::RealSize);
    EXPECT_EQ(FitModeAfterZoom(TFitMode::FitOneSide, 1.0000001, false), TFitMode::Custom);
    EXPECT_EQ(FitModeAfterZoom(TFitMode::PixelToPixel, 3, false), TFitMode::Custom);
    // A refit sets the zoom of its own mode and keeps it.
    EXPECT_EQ(FitModeAfterZoom(TFitMode::FitBoth, 1, true), TFitMode::FitBoth);
    EXPECT_EQ(FitModeAfterZoom(TFitMode::FitOneSide, 3, true), TFitMode::FitOneSide);
}

TEST(ImageViewZoomModel, ScalesFollowPhysicalSize) {
    // The metrics read as pixel spacing in µm (x, y) and screen density in px/mm (x, y): 0.5 mm ×
    // 4 px/mm gives 2 screen pixels per picture pixel at zoom 1.
    const TZoomMetrics metrics{500, 500, 4, 4};
    const TScale real = ScaleOfZoom(metrics, 1);
    EXPECT_DOUBLE_EQ(real.X, 2);
    EXPECT_DOUBLE_EQ(real.Y, 2);
    // For PixelToPixel, FitZoom returns 1 / (0.5 × 4) = 0.5 here, which these metrics turn back
    // into a scale of exactly 1.
    const TScale pixels =
        ScaleOfZoom(metrics, FitZoom(TFitMode::PixelToPixel, metrics, 100, 100, 800, 600, 1));
    EXPECT_DOUBLE_EQ(pixels.X, 1);
    EXPECT_DOUBLE_EQ(pixels.Y, 1);

    // Unequal pixel spacing: the picture keeps its proportions, the zoom is the mean of both.
    const TZoomMetrics oblong{500, 1000, 4, 4};
    // The scale on each axis is zoom × spacing in mm × density: x 1.5 × 0.5 × 4 = 3 and y 1.5 × 1
    // × 4 = 6.
    const TScale scale = ScaleOfZoom(oblong, 1.5);
    EXPECT_DOUBLE_EQ(scale.X, 3);
    EXPECT_DOUBLE_EQ(scale.Y, 6);
    EXPECT_DOUBLE_EQ(ZoomOfScale(oblong, scale), 1.5);
    // Scale {2, 8} gives zoom 2 / 2 = 1 on x and 8 / 4 = 2 on y, and the mean of these, 1.5, is
    // returned.
    EXPECT_DOUBLE_EQ(ZoomOfScale(oblong, {2, 8}), (1.0 + 2.0) / 2);
    // A zero spacing leaves nothing to divide by, so the zoom falls back to 1.
    EXPECT_EQ(ZoomOfScale({0, 500, 4, 4}, {3, 3}), 1);
}

TEST(ImageViewZoomModel, FitModes) {
    // 1 mm pixels at 1 px/mm make zoom and scale equal, so each expected zoom below is a plain
    // ratio of sizes.
    const TZoomMetrics metrics{1000, 1000, 1, 1};
    // 512 × 256 in 800 × 600: both sides fit at 800/512, one side fills at 600/256.
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::FitBoth, metrics, 512, 256, 800, 600, 7), 800.0 / 512);
    // FitBoth takes the smaller ratio (800/512 = 1.5625 against 600/256 = 2.34) and FitOneSide the
    // larger.
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::FitOneSide, metrics, 512, 256, 800, 600, 7), 600.0 / 256);
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::PixelToPixel, metrics, 512, 256, 800, 600, 7), 1);
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::RealSize, metrics, 512, 256, 800, 600, 7), 1);
    // Custom returns the current zoom passed in (7); an unknown mode value gives 1.
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::Custom, metrics, 512, 256, 800, 600, 7), 7);
    EXPECT_DOUBLE_EQ(FitZoom(static_cast<TFitMode>(9), metrics, 512, 256, 800, 600, 7), 1);
    // A zero picture size, spacing or density returns the current zoom instead of fitting.
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::FitBoth, metrics, 0, 256, 800, 600, 7), 7);
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::PixelToPixel, {0, 1000, 1, 1}, 512, 256, 800, 600, 7), 7);
    EXPECT_DOUBLE_EQ(FitZoom(TFitMode::FitOneSide, {1000, 1000, 0, 1}, 512, 256, 800, 600, 7), 7);

    // Physical sizes count, not pixel counts: 0.5 mm pixels at 4 px/mm are 2 screen pixels.
    const TZoomMetrics fine{500, 500, 4, 4};
    // At 0.5 mm and 4 px/mm FitBoth gives zoom 0.78125, a scale of 1.5625, so 512 pixels fill 800
    // and 256 take 400 of the 600.
    const double fit = FitZoom(TFitMode::FitBoth, fine, 512, 256, 800, 600, 1);
    const TScale scale = ScaleOfZoom(fine, fit);
    EXPECT_DOUBLE_EQ(512 * scale.X, 800);
    EXPECT_LE(256 * scale.Y, 600);
}

TEST(ImageViewZoomModel, ZoomKeepsThePointInPlace) {
    struct TCase {
        double At, OldScale, NewScale;
        int OldScroll, ScrollMax, Expected;
    };
    // The expected scroll is At × NewScale − (At × OldScale − OldScroll), clamped to 0..ScrollMax.
    // In the third case the point sits at 300 × 2 − 200 = 400 on the screen, and keeping it there
    // would need 300 − 400 = −100, so the result is 0. In the fourth, 1600 − 400 = 1200 is cut to
    // 500.
    const TCase cases[] = {
        {100, 1, 2, 0, 1000, 100},  // shown at 100, stays at 100
        {100, 1, 2, 30, 1000, 130}, // shown at 70
        {300, 2, 1, 200, 1000, 0},  // shown at 400: would need −100
        {400, 1, 4, 0, 500, 500},   // beyond the range
        {50, 2, 3, 40, 1000, 90},
    };
    for (const TCase& c : cases) {
        const int scroll = ZoomScroll(c.At, c.OldScale, c.NewScale, c.OldScroll, c.ScrollMax);
        EXPECT_EQ(scroll, c.Expected) << c.At << " " << c.OldScale << "->" << c.NewScale;
        // The screen position of the point is only kept when the result was not clamped.
        if (c.Expected > 0 && c.Expected < c.ScrollMax) {
            EXPECT_DOUBLE_EQ(c.At * c.NewScale - scroll, c.At * c.OldScale - c.OldScroll);
        }
    }
    // The scroll range is the content size minus the view size, and 0 when the content is smaller.
    EXPECT_EQ(ScrollMax(1200, 800), 400);
    EXPECT_EQ(ScrollMax(500, 800), 0);
}

TEST(ImageViewSelectionFrame, HitTestFlagsAndCursors) {
    // Flag bits as the cases show them: 1 left, 2 top, 4 right, 8 bottom. A middle line sets both
    // of its sides (5 or 10), and the centre sets all four (15).
    const TRectD frame{100, 100, 300, 200}; // middle lines at x 200 and y 150
    struct TCase {
        double X, Y;
        int Flags;
        TFrameCursor Cursor;
    };
    // An edge is hit along its whole line, even far outside the frame (y 20 above a top of 100),
    // within less than 24 pixels: 123.9 and 76.1 hit the left edge at 100, 124 does not. The point
    // (200, 100) lies on the vertical middle line and the top edge at once, which gives 7, and 7
    // has no cursor.
    const TCase cases[] = {
        {100, 20, 1, TFrameCursor::SizeWE},    {300, 20, 4, TFrameCursor::SizeWE},
        {20, 100, 2, TFrameCursor::SizeNS},    {20, 200, 8, TFrameCursor::SizeNS},
        {110, 110, 3, TFrameCursor::SizeNWSE}, {290, 190, 12, TFrameCursor::SizeNWSE},
        {290, 110, 6, TFrameCursor::SizeNESW}, {110, 190, 9, TFrameCursor::SizeNESW},
        {200, 20, 5, TFrameCursor::HSplit},    {20, 150, 10, TFrameCursor::VSplit},
        {200, 150, 15, TFrameCursor::SizeAll}, {500, 500, 0, TFrameCursor::None},
        {123.9, 20, 1, TFrameCursor::SizeWE},  {124, 20, 0, TFrameCursor::None},
        {76.1, 20, 1, TFrameCursor::SizeWE},   {200, 100, 7, TFrameCursor::None},
    };
    for (const TCase& c : cases) {
        const std::uint8_t flags = FrameHitTest(frame, c.X, c.Y);
        EXPECT_EQ(int(flags), c.Flags) << c.X << "," << c.Y;
        EXPECT_EQ(FrameCursor(flags), c.Cursor) << c.X << "," << c.Y;
    }
    // Every combination of exactly three sides has no cursor.
    for (const int none : {0, 7, 11, 13, 14}) EXPECT_EQ(FrameCursor(std::uint8_t(none)), TFrameCursor::None);
}

TEST(ImageViewSelectionFrame, DragMovesGrabbedEdgesAndKeepsTenPixels) {
    const TRectD frame{100, 100, 300, 200};
    struct TCase {
        std::uint8_t Flags;
        double Dx, Dy;
        TRectD Expected;
        int Width, Height;
    };
    // Edges not in the flags stay put, and dx moves only the vertical sides and dy only the
    // horizontal ones. A left edge dragged past the right one stops 10 before it, while a right
    // edge dragged past the left one pushes the left edge along, so the width stays 10 in both
    // cases. The integer sizes are rounded: 100.6 becomes 101.
    const TCase cases[] = {
        {FrameLeft, 250, 0, {290, 100, 300, 200}, 10, 100},  // left past right: stops 10 before
        {FrameTop, 0, 500, {100, 190, 300, 200}, 200, 10},   // top past bottom
        {FrameLeft, -30, 40, {70, 100, 300, 200}, 230, 100}, // dy leaves the left edge alone
        {FrameRight, -250, 0, {40, 100, 50, 200}, 10, 100},  // right past left pushes the left
        {5, 30, 10, {130, 100, 330, 200}, 200, 100},         // middle line: moves sideways
        {15, -5, 7, {95, 107, 295, 207}, 200, 100},          // centre: moves the whole frame
        {12, 0.4, 0.6, {100, 100, 300.4, 200.6}, 200, 101},  // sizes rounded
    };
    for (const TCase& c : cases) {
        const TFrameDrag d = DragFrame(frame, c.Flags, c.Dx, c.Dy);
        EXPECT_DOUBLE_EQ(d.Rect.Left, c.Expected.Left) << int(c.Flags);
        EXPECT_DOUBLE_EQ(d.Rect.Top, c.Expected.Top) << int(c.Flags);
        EXPECT_DOUBLE_EQ(d.Rect.Right, c.Expected.Right) << int(c.Flags);
        EXPECT_DOUBLE_EQ(d.Rect.Bottom, c.Expected.Bottom) << int(c.Flags);
        EXPECT_EQ(d.Width, c.Width) << int(c.Flags);
        EXPECT_EQ(d.Height, c.Height) << int(c.Flags);
    }
    // (801 − 200) / 2 = 300.5 is placed at 300, so the centred position is rounded down to whole
    // pixels.
    const TRectD centred = CentredFrame({0, 0, 801, 600}, 200, 100);
    EXPECT_EQ(centred.Left, 300);
    EXPECT_EQ(centred.Top, 250);
    EXPECT_EQ(centred.Right, 500);
    EXPECT_EQ(centred.Bottom, 350);
}

TEST(ImageViewMouseAndTimer, PressModesHoldAndFade) {
    // Only a plain left press pans and only Shift holds, with or without Ctrl; Ctrl alone, Alt, a
    // second button or a double click start no drag.
    EXPECT_EQ(PressDragMode(LeftButton), TDragMode::Pan);
    EXPECT_EQ(PressDragMode(LeftButton | ShiftKey), TDragMode::Hold);
    EXPECT_EQ(PressDragMode(LeftButton | ShiftKey | CtrlKey), TDragMode::Hold);
    EXPECT_EQ(PressDragMode(LeftButton | CtrlKey), TDragMode::None);
    EXPECT_EQ(PressDragMode(LeftButton | AltKey), TDragMode::None);
    EXPECT_EQ(PressDragMode(LeftButton | RightButton), TDragMode::None);
    EXPECT_EQ(PressDragMode(LeftButton | DoubleClick), TDragMode::None);

    // A hold is due 500 ticks after its start, at 1500 and later. A start of 0 marks no pending
    // hold, so it is never due.
    EXPECT_FALSE(HoldDue(1000, 1499));
    EXPECT_TRUE(HoldDue(1000, 1500));
    EXPECT_TRUE(HoldDue(1000, 1600));
    EXPECT_FALSE(HoldDue(0, 100000));

    // Each step takes 20 off the fade: 255 − 12 × 20 = 15, and the step after that stops at 0
    // rather than going below it.
    int fade = 255;
    for (int tick = 0; tick < 12; ++tick) fade = CrossFadeStep(fade);
    EXPECT_EQ(fade, 15);
    EXPECT_EQ(CrossFadeStep(fade), 0);
    EXPECT_EQ(CrossFadeStep(0), 0);
}

TEST(ImageViewAutoScroll, GlidesAThirdOfTheWayPerStep) {
    // The steps fit pending / 3 + 1 in integer division (100 → 34, 66 → 23, 43 → 15 … 2 → 1, 1 →
    // 1). They add up to exactly 100, so the view ends 100 pixels back at 400 with nothing
    // pending.
    const int expected[] = {34, 23, 15, 10, 7, 4, 3, 2, 1, 1};
    int pending = 100;
    int position = 500;
    for (const int step : expected) {
        const TScrollStep s = AutoScrollStep(pending, position, 1000);
        EXPECT_EQ(position - s.Position, step);
        EXPECT_EQ(pending - s.Pending, step);
        position = s.Position;
        pending = s.Pending;
    }
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(position, 400);

    // A negative pending distance moves the position forward by the same kind of step: 500 + 34 =
    // 534.
    const TScrollStep back = AutoScrollStep(-100, 500, 1000);
    EXPECT_EQ(back.Position, 534);
    EXPECT_EQ(back.Pending, -66);
    // The range stops the view; the pending distance still shrinks by the step.
    const TScrollStep edge = AutoScrollStep(100, 20, 1000);
    // From 20, a step of 34 would reach −14, so the position stops at 0 while the pending distance
    // still drops to 66.
    EXPECT_EQ(edge.Position, 0);
    EXPECT_EQ(edge.Pending, 66);
    EXPECT_EQ(AutoScrollStep(-100, 990, 1000).Position, 1000);
}

TEST(ImageViewAutoScroll, PendingDistanceKeepsTheMarginFree) {
    // View 400 wide with 25 % margin: the point must lie in 100..300 of the view.
    EXPECT_EQ(PendingScroll(50, 0, 400, 25), 50);
    // The point is given in content coordinates, so its place in the view is point − position. A
    // margin of 25 % of 400 leaves 100..300 free; 50 lies 50 short of 100, which gives +50, and
    // 350 lies 50 past 300, which gives −50. At position 500, the point 650 is at 150 in the view
    // and needs nothing.
    EXPECT_EQ(PendingScroll(350, 0, 400, 25), -50);
    EXPECT_EQ(PendingScroll(200, 0, 400, 25), 0);
    EXPECT_EQ(PendingScroll(300, 0, 400, 25), 0);
    EXPECT_EQ(PendingScroll(650, 500, 400, 25), 0);
    EXPECT_EQ(PendingScroll(10, 0, 400, 0), 0);

    // The point 100 pixels left of the free area: computed afresh each step, the view moves
    // 34, 23, 15 … pixels.
    int position = 200;
    // At position 200 the point is at 0 in the view, 100 short of the margin, which gives the same
    // glide as a fixed 100; after the first step it is at 34 and 66 short, and so on.
    const int point = 200;
    const int expected[] = {34, 23, 15, 10};
    for (const int step : expected) {
        const TScrollStep s = AutoScrollStep(PendingScroll(point, position, 400, 25), position, 1000);
        EXPECT_EQ(position - s.Position, step);
        position = s.Position;
    }
}

// True when q lies on the line through p with slope s (horizontal arms) or −s (vertical arms).
void ExpectOnArm(const TPointD& p, const TPointD& q, double s, bool horizontal) {
    // Horizontal arms rise by s per unit of x, and vertical arms lean by −s per unit of y, so both
    // slopes tilt the cross the same way.
    if (horizontal)
        EXPECT_NEAR(q.Y - p.Y, s * (q.X - p.X), 1e-9);
    else
        EXPECT_NEAR(q.X - p.X, -s * (q.Y - p.Y), 1e-9);
}

TEST(ImageViewOverlay, CrossArmsLeaveAGapAndFollowTheAngle) {
    // The arms leave a gap of 20 on each side of the point: horizontally 80..120, vertically
    // 60..100. Each arm runs to the clip rectangle.
    const TPointD p{100, 80};
    const TRectD clip{0, 0, 400, 300};
    const auto straight = CrossSegments(p, clip, 0);
    const TSegment expected[] = {
        {{0, 80}, {80, 80}}, {{120, 80}, {400, 80}}, {{100, 0}, {100, 60}}, {{100, 100}, {100, 300}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(straight[i].A.X, expected[i].A.X) << i;
        EXPECT_DOUBLE_EQ(straight[i].A.Y, expected[i].A.Y) << i;
        EXPECT_DOUBLE_EQ(straight[i].B.X, expected[i].B.X) << i;
        EXPECT_DOUBLE_EQ(straight[i].B.Y, expected[i].B.Y) << i;
    }

    const auto sheared = CrossSegments(p, clip, 30);
    // The test expects a slope of 0.5 for an angle of 30.
    const double s = 0.5;
    for (int i = 0; i < 4; ++i) {
        ExpectOnArm(p, sheared[i].A, s, i < 2);
        ExpectOnArm(p, sheared[i].B, s, i < 2);
    }
    // The left arm starts at clip x 0, where y = 80 + 0.5 × (0 − 100) = 30, and ends at x 80, so
    // the gap is still measured along x.
    EXPECT_NEAR(sheared[0].A.X, clip.Left, 1e-9);
    EXPECT_NEAR(sheared[0].A.Y, 30, 1e-9);
    EXPECT_NEAR(sheared[0].B.X, 80, 1e-9);
    EXPECT_NEAR(sheared[1].B.X, clip.Right, 1e-9);
    EXPECT_NEAR(sheared[2].A.Y, clip.Top, 1e-9);
    EXPECT_NEAR(sheared[2].B.Y, 60, 1e-9);
    EXPECT_NEAR(sheared[3].B.Y, clip.Bottom, 1e-9);
}

TEST(ImageViewOverlay, AngleMarkerPointsFromItsTip) {
    // A negative angle draws no marker.
    EXPECT_TRUE(MarkerSegments({100, 100}, -1, 800, 400).empty());
    const double five = 5 * std::numbers::pi / 180;
    // At angle 0 the first segment starts 200 above the tip, at (100, −100), and its end lies 5°
    // off to one side; the second segment's end lies 5° off to the other side.
    const auto up = MarkerSegments({100, 100}, 0, 800, 400);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_DOUBLE_EQ(up[0].A.X, 100);
    EXPECT_DOUBLE_EQ(up[0].A.Y, -100);
    EXPECT_DOUBLE_EQ(up[0].B.X, 100 - std::sin(five) * 200);
    EXPECT_DOUBLE_EQ(up[0].B.Y, 100 - std::cos(five) * 100);
    EXPECT_DOUBLE_EQ(up[1].B.X, 100 + std::sin(five) * 200);
    // At 90 the second segment starts 400 to the right of the tip, at (500, 100).
    const auto right = MarkerSegments({100, 100}, 90, 800, 400);
    EXPECT_DOUBLE_EQ(right[1].A.X, 500);
    EXPECT_NEAR(right[1].A.Y, 100, 1e-9);
}

TEST(ImageViewOverlay, PenAlphasLegendPlacesAndTexts) {
    struct TCase {
        double Grid;
        int Fade;
        bool Permanent;
        int Shadow, Light;
    };
    // The shadow alpha is 255 × grid with the fraction dropped (0.25 gives 63). The light alpha is
    // the smaller of that and the fade, unless the cross is permanent, in which case it equals the
    // shadow.
    const TCase cases[] = {
        {0.25, 255, false, 63, 63},  {0.25, 10, false, 63, 10}, {0.25, 10, true, 63, 63},
        {1.0, 100, false, 255, 100}, {1.0, 0, true, 255, 255},  {0, 255, true, 0, 0},
    };
    for (const TCase& c : cases) {
        const TCrossAlphas a = CrossAlphas(c.Grid, c.Fade, c.Permanent);
        EXPECT_EQ(a.Shadow, c.Shadow);
        EXPECT_EQ(a.Light, c.Light);
    }

    EXPECT_DOUBLE_EQ(LegendLineOrigin(0, 0).X, 5);
    EXPECT_DOUBLE_EQ(LegendLineOrigin(0, 0).Y, 5);
    EXPECT_DOUBLE_EQ(LegendLineOrigin(1, 2).X, 4);
    EXPECT_DOUBLE_EQ(LegendLineOrigin(1, 2).Y, 44);

    // Legend lines split at CR LF, LF or CR alone; a trailing break adds no empty line, a leading
    // one does, and empty text gives no lines.
    EXPECT_EQ(LegendLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(LegendLines("one\n"), std::vector<std::string>{"one"});
    EXPECT_EQ(LegendLines("\nx"), (std::vector<std::string>{"", "x"}));
    EXPECT_TRUE(LegendLines("").empty());
    EXPECT_EQ(FrameSizeText(800, 600), "800 x 600");
}

TEST(ImageViewPaint, ResamplerOfQualityPasses) {
    struct TCase {
        const char* Current;
        int Passes;
        const char* Resampler;
        const char* Status;
    };
    // The kernel resampler is used while quality passes remain (2 or 1), and the configured one
    // takes over again at 0. A status text appears only when the resampler changes, and it names
    // the new resampler with the passes that remain.
    const TCase cases[] = {
        {"TNearestResampler", 2, "TKernelResampler", "painting with LanczosKernel resampler 2"},
        {"TKernelResampler", 1, "TKernelResampler", ""},
        {"TKernelResampler", 0, "TLinearResampler", "painting with TLinearResampler 0"},
        {"TLinearResampler", 0, "TLinearResampler", ""},
    };
    for (const TCase& c : cases) {
        const TResamplerChoice choice = ChooseResampler(c.Current, "TLinearResampler", c.Passes);
        EXPECT_EQ(choice.Resampler, c.Resampler) << c.Current << " " << c.Passes;
        EXPECT_EQ(choice.Status, c.Status) << c.Current << " " << c.Passes;
    }
}

TEST(ImageViewExport, FileKindsAndCopiedRectangle) {
    // Only the extension of the last path part counts, case-insensitively: .bmp and .jpg are
    // recognised, while .jpeg, .png, a dotted directory name and a bare "jpg" are not.
    EXPECT_EQ(ViewFileKind("/tmp/a.bmp"), TViewFileKind::Bmp);
    EXPECT_EQ(ViewFileKind("A.BMP"), TViewFileKind::Bmp);
    EXPECT_EQ(ViewFileKind("x.Jpg"), TViewFileKind::Jpeg);
    EXPECT_EQ(ViewFileKind("x.png"), TViewFileKind::None);
    EXPECT_EQ(ViewFileKind("x.jpeg"), TViewFileKind::None);
    EXPECT_EQ(ViewFileKind("dir.jpg/picture"), TViewFileKind::None);
    EXPECT_EQ(ViewFileKind("jpg"), TViewFileKind::None);

    struct TCase {
        bool Shown;
        TRectD Frame, Picture;
        int Width, Height;
        TRectI Expected;
    };
    // When the frame is shown, it is rounded (20.6 → 21) and clipped to the bitmap (110.5 → 100,
    // −30 → 0), and the picture rectangle is ignored; when it is not shown, the picture rectangle
    // is clipped instead. In the last case the left edge 250 lies past the width 200, and the
    // right edge is raised to it, so the width is 0 rather than negative.
    const TCase cases[] = {
        {true, {10.4, 20.6, 110.5, 220}, {0, 0, 50, 50}, 100, 200, {10, 21, 100, 200}},
        {false, {10, 10, 20, 20}, {-50, -20, 300, 400}, 200, 150, {0, 0, 200, 150}},
        {false, {}, {30, 40, 130, 90}, 200, 150, {30, 40, 130, 90}},
        {true, {-30, -5, 40, 60}, {}, 200, 150, {0, 0, 40, 60}},
        {false, {}, {250, 40, 300, 90}, 200, 150, {250, 40, 250, 90}},
    };
    for (const TCase& c : cases) {
        const TRectI r = ExportRect(c.Shown, c.Frame, c.Picture, c.Width, c.Height);
        EXPECT_EQ(r.Left, c.Expected.Left);
        EXPECT_EQ(r.Top, c.Expected.Top);
        EXPECT_EQ(r.Right, c.Expected.Right);
        EXPECT_EQ(r.Bottom, c.Expected.Bottom);
        EXPECT_GE(r.Width(), 0);
    }
}

} // namespace
} // namespace tarvicon
