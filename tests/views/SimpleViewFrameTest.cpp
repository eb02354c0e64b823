/*
 * Drives a real TSimpleViewFrame widget through Qt. A subclass builds a picture in which every
 * pixel's colour encodes its coordinates, at a fixed density, so a grab of the viewport can be
 * checked pixel by pixel against the picture. Mouse events are sent synchronously to the viewport,
 * and the animation timer's work is run by calling AnimationTick directly with an injected clock.
 * Saved BMP and JPEG files are read back by hand and through libjpeg. The tests cover painting and
 * centring, the cross, nested updates, zoom and fit modes, panning, holding, fading, frame drags,
 * auto scroll, export, quality passes, and errors turned into status text.
 */
#include "support/TestSupport.h"
#include "views/SimpleViewFrames.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stdexcept>

namespace tarvicon {
namespace {

// A colour that names its pixel; the alpha byte varies, since a view shows pictures opaque.
std::uint32_t Named(int x, int y) {
    // Red is x × 7 and green y × 5, both modulo 256; blue is 0x80; alpha is 0x12 on columns
    // divisible by 3 and 0xFE elsewhere. For example (3, 4) gives 0x12151480, shown on screen as
    // 0xFF151480.
    return (std::uint32_t((x * 7) & 0xFF) << 16) | (std::uint32_t((y * 5) & 0xFF) << 8) | 0x80u |
           (std::uint32_t(x % 3 == 0 ? 0x12 : 0xFE) << 24);
}

// A view whose build fills a known picture, at a density of 4 screen pixels per mm whatever the
// screen says, so that 250 µm pixels are one screen pixel each at zoom 1.
class TTestView : public TSimpleViewFrame {
public:
    TTestView(int width, int height) : width_(width), height_(height) {}
    // Counts the calls to Build, so tests can see whether a paint rebuilt the picture.
    int Builds = 0;
    // When set, Build throws with this text before it fills anything.
    const char* Failure = nullptr;

    void Build() override {
        ++Builds;
        if (Failure) throw std::runtime_error(Failure);
        // The picture is filled again on every build, before the base class does its part.
        Fill(Picture());
        TSimpleViewFrame::Build();
    }
    void UpdateGeometry() override {
        TSimpleViewFrame::UpdateGeometry();
        // Set after the base geometry update, so the screen's own density never reaches the
        // scales.
        SetPixelsPerMm(4, 4);
    }
    // Writes the pixels row by row, at index y × width + x.
    void Fill(TBitmap32& picture) const {
        picture.SetSize(width_, height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                picture.Bits()[std::size_t(y) * std::size_t(width_) + std::size_t(x)] = Named(x, y);
    }

private:
    int width_;
    int height_;
};

// A view of a picture × in a view of width × height, pixel to pixel (scale 1 exactly).
struct TShownView {
    TTestView View;
    // The view is resized and shown before the picture, metrics and fit mode are set. 250 µm at 4
    // px/mm is 1 screen pixel, and PixelToPixel then gives scale 1 exactly.
    TShownView(int pictureWidth, int pictureHeight, int width, int height)
        : View(pictureWidth, pictureHeight) {
        View.resize(width, height);
        // The checks read the picture's pixels from the view's top left (centring has its own).
        View.ImgView().SetCentered(false);
        View.show();
        View.Fill(View.Picture());
        View.SetImageMetrics(250, 250);
        View.SetFitMode(TFitMode::PixelToPixel);
    }
    // Renders the viewport alone, so the picture's top left is pixel (0, 0) of the image.
    QImage Grab() { return View.ImgView().viewport()->grab().toImage(); }
    // The colour a grab shows for a picture pixel: its Named colour with the alpha made opaque.
    std::uint32_t Shown(int x, int y) { return Named(x, y) | 0xFF000000u; }
};

void Mouse(TSimpleViewFrame& view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QWidget* target = view.ImgView().viewport();
    // A move event carries no button of its own, only the held buttons; a press or release names
    // the left button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, keys);
    // The event is delivered synchronously, so the widget's state can be checked right after the
    // call.
    QCoreApplication::sendEvent(target, &event);
}

TEST(SimpleViewFrame, ShowsThePicturePixelForPixel) {
    TShownView shown(64, 48, 200, 150);
    shown.View.SetHideCross(true);
    ASSERT_EQ(shown.View.ImgView().viewport()->size(), QSize(200, 150));
    EXPECT_DOUBLE_EQ(shown.View.Scale().X, 1);
    EXPECT_DOUBLE_EQ(shown.View.Scale().Y, 1);

    const QImage shot = shown.Grab();
    ASSERT_EQ(shot.size(), QSize(200, 150));
    EXPECT_GE(shown.View.Builds, 1);
    int wrong = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            // Pixels outside the 64 × 48 picture must be the opaque black background.
            const std::uint32_t expected = x < 64 && y < 48 ? shown.Shown(x, y) : 0xFF000000u;
            // Every mismatch is counted, but only the first five are reported.
            if (shot.pixel(x, y) != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shot.pixel(x, y) << " not "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
}

// A picture smaller than the view sits in its middle, and the mouse finds its pixels there; on
// an axis where the zoomed picture is larger than the view, the scroll position places it.
TEST(SimpleViewFrame, ASmallPictureSitsInTheMiddle) {
    TShownView shown(64, 48, 200, 150);
    shown.View.SetHideCross(true);
    // Centring offsets the picture by (200 − 64) / 2 = 68 and (150 − 48) / 2 = 51.
    shown.View.ImgView().SetCentered(true);
    const QImage shot = shown.Grab();
    EXPECT_EQ(shot.pixel(68, 51), shown.Shown(0, 0));
    EXPECT_EQ(shot.pixel(68 + 63, 51 + 47), shown.Shown(63, 47));
    EXPECT_EQ(shot.pixel(67, 51), 0xFF000000u);
    EXPECT_EQ(shot.pixel(68, 50), 0xFF000000u);
    EXPECT_EQ(shown.View.ViewToPicture({68 + 10, 51 + 20}), QPoint(10, 20));
    EXPECT_EQ(shown.View.PictureToView({10, 20}).X, 78);

    // At zoom 4 the picture is 256 × 192, larger than the view on both axes, so the scroll
    // position replaces the centring offset.
    shown.View.SetZoom(4); // 256 × 192 on a 200 × 150 view
    shown.View.ImgView().SetScrollPosition({5, 7});
    EXPECT_EQ(shown.View.ImgView().PictureOffset(), QPoint(5, 7));
    // (3 + 5) / 4 = 2 and (1 + 7) / 4 = 2.
    EXPECT_EQ(shown.View.ViewToPicture({3, 1}), QPoint(2, 2));
}

TEST(SimpleViewFrame, DrawsTheCrossWhereThePositionIs) {
    TShownView shown(64, 48, 200, 150);
    for (const QPoint at : {QPoint(32, 30), QPoint(50, 25)}) {
        shown.View.SetPosition(at);
        const QImage shot = shown.Grab();
        const auto differs = [&](int x, int y) {
            const std::uint32_t picture = x < 64 && y < 48 ? shown.Shown(x, y) : 0xFF000000u;
            return shot.pixel(x, y) != picture;
        };
        // The arms: left of the gap on the point's row, above it in its column (stippled).
        int left = 0, top = 0;
        // The arms are stippled, so only about a third of the pixels up to the gap (21 from the
        // point) need to differ.
        for (int x = 0; x < at.x() - 21; ++x) left += differs(x, at.y());
        for (int y = 0; y < at.y() - 21; ++y) top += differs(at.x(), y);
        EXPECT_GE(left, (at.x() - 21) / 3) << at.x();
        EXPECT_GE(top, (at.y() - 21) / 3) << at.x();
        // The gap of 20 pixels around the point, in both passes.
        for (int d = -18; d <= 18; ++d)
            for (int k = 0; k <= 1; ++k) {
                // The gap is checked on two rows and two columns through the point, up to 18 on
                // each side.
                EXPECT_FALSE(differs(at.x() + d, at.y() + k)) << at.x() + d << "," << at.y() + k;
                EXPECT_FALSE(differs(at.x() + k, at.y() + d)) << at.x() + k << "," << at.y() + d;
            }
        // A row off the cross and outside the legend stays the picture, but for the column.
        for (int x = 0; x < 200; ++x) {
            // Only the three columns around the vertical arm may differ on a row 40 below the
            // point.
            if (std::abs(x - at.x()) > 2) {
                EXPECT_FALSE(differs(x, at.y() + 40)) << x;
            }
        }
    }
}

TEST(SimpleViewFrame, UpdatingShowsGreyAndEndUpdateRebuilds) {
    TShownView shown(64, 48, 200, 150);
    shown.Grab();
    const int builds = shown.View.Builds;
    // Updates nest: two begins need two ends before a rebuild is allowed.
    shown.View.BeginUpdate();
    shown.View.BeginUpdate();
    shown.View.SetCrossAngle(10);
    // While an update is open the viewport paints solid grey instead of the picture, and setting
    // the cross angle builds nothing.
    EXPECT_EQ(shown.Grab().pixel(5, 5), 0xFF3F3F3Fu);
    shown.View.EndUpdate();
    EXPECT_EQ(shown.Grab().pixel(5, 5), 0xFF3F3F3Fu);
    EXPECT_EQ(shown.View.Builds, builds);
    shown.View.EndUpdate();
    // The final EndUpdate marks the picture for a build without building it; the next paint builds
    // once and clears the mark.
    EXPECT_TRUE(shown.View.NeedsBuild());
    EXPECT_EQ(shown.Grab().pixel(5, 5), shown.Shown(5, 5));
    EXPECT_EQ(shown.View.Builds, builds + 1);
    EXPECT_FALSE(shown.View.NeedsBuild());
}

TEST(SimpleViewFrame, ZoomLimitsFitModesAndThePointInPlace) {
    TShownView shown(512, 256, 800, 600);
    TSimpleViewFrame& view = shown.View;
    int zoomEvents = 0;
    view.OnZoomChanged = [&](TSimpleViewFrame&) { ++zoomEvents; };
    // Scale and zoom are equal here (250 µm at 4 px/mm), so FitBoth gives 800 / 512 on both axes.
    view.SetFitMode(TFitMode::FitBoth);
    EXPECT_DOUBLE_EQ(view.Scale().X, 800.0 / 512);
    EXPECT_DOUBLE_EQ(view.Scale().Y, 800.0 / 512);
    view.SetFitMode(TFitMode::FitOneSide);
    EXPECT_DOUBLE_EQ(view.Scale().X, 600.0 / 256);
    EXPECT_EQ(view.FitMode(), TFitMode::FitOneSide);

    view.SetZoom(500);
    EXPECT_DOUBLE_EQ(view.CurrentZoom(), 100);
    EXPECT_EQ(view.FitMode(), TFitMode::Custom);
    view.SetZoom(0.001);
    EXPECT_DOUBLE_EQ(view.CurrentZoom(), 0.01);
    view.SetZoom(1);
    EXPECT_EQ(view.FitMode(), TFitMode::RealSize);
    // Two fit mode changes and three zooms give five events, including the clamped zooms.
    EXPECT_EQ(zoomEvents, 5);

    // Zooming in keeps the navigation point where it is on the screen.
    view.SetPosition({300, 100});
    // The navigation point is set first, so it is the point that each zoom keeps within a pixel of
    // its place on the screen.
    view.SetZoom(2);
    const TPointD before = view.PictureToView({300, 100});
    view.SetZoom(3);
    const TPointD after = view.PictureToView({300, 100});
    EXPECT_NEAR(after.X, before.X, 1);
    EXPECT_NEAR(after.Y, before.Y, 1);
    EXPECT_GT(view.ImgView().ScrollPosition().x(), 0);
}

TEST(SimpleViewFrame, RealSizeFollowsTheMetrics) {
    TTestView view(100, 100);
    view.resize(300, 300);
    view.show();
    // 0.5 mm at 4 px/mm makes zoom 1 a scale of 2.
    view.SetImageMetrics(500, 500); // 0.5 mm pixels at 4 px/mm
    view.SetZoom(1.5);
    view.SetZoom(1);
    EXPECT_DOUBLE_EQ(view.Scale().X, 2);
    EXPECT_DOUBLE_EQ(view.Scale().Y, 2);
    // Zoom 1 is real size and stays real size when the view fits again (a series shown anew).
    EXPECT_EQ(view.FitMode(), TFitMode::RealSize);
    // Refit keeps RealSize and its scale of 2.
    view.Refit();
    EXPECT_DOUBLE_EQ(view.Scale().X, 2);
    view.Fill(view.Picture());
    // Switching to PixelToPixel gives scale 1 whatever the metrics.
    view.SetFitMode(TFitMode::RealSize);
    view.SetFitMode(TFitMode::PixelToPixel);
    EXPECT_DOUBLE_EQ(view.Scale().X, 1);
    EXPECT_DOUBLE_EQ(view.Scale().Y, 1);
}

TEST(SimpleViewFrame, PressMovesThePositionAndADragPans) {
    TShownView shown(400, 300, 200, 150);
    TSimpleViewFrame& view = shown.View;
    view.SetHideCross(true);
    // Cursor number 9 turns into a drawn bitmap cursor while panning.
    view.PanCursor = 9;
    Mouse(view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
    EXPECT_EQ(view.Position(), QPoint(50, 50));
    EXPECT_EQ(view.DragMode(), TDragMode::Pan);
    EXPECT_EQ(view.ImgView().viewport()->cursor().shape(), Qt::BitmapCursor); // the drawn hand
    // Dragging from (50, 50) to (30, 40) scrolls by the difference, (20, 10), which the release
    // keeps.
    Mouse(view, QEvent::MouseMove, {30, 40}, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, {30, 40}, Qt::NoButton);
    EXPECT_EQ(view.DragMode(), TDragMode::None);
    EXPECT_EQ(view.ImgView().viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view.ImgView().ScrollPosition(), QPoint(20, 10));
    EXPECT_EQ(shown.Grab().pixel(0, 0), shown.Shown(20, 10));

    // A press on the scrolled picture names the picture's point.
    Mouse(view, QEvent::MouseButtonPress, {37, 21}, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, {37, 21}, Qt::NoButton);
    // The position is in picture coordinates: the view point plus the scroll, (37 + 20, 21 + 10).
    EXPECT_EQ(view.Position(), QPoint(57, 31));
}

TEST(SimpleViewFrame, PressWithCtrlHoldsAfterHalfASecondWithoutPanning) {
    TShownView shown(400, 300, 200, 150);
    TSimpleViewFrame& view = shown.View;
    std::uint64_t now = 1000;
    // An injected clock replaces the real tick count, so the test decides when the hold is due.
    view.TickCount = [&] { return now; };
    view.HoldCursor = 8;
    // A Ctrl press starts no drag at once; it records the press time and starts the animation
    // timer, whose ticks check the time.
    Mouse(view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(view.DragMode(), TDragMode::None);
    EXPECT_EQ(view.HoldStart(), 1000u);
    EXPECT_TRUE(view.AnimationTimer().isActive());
    Mouse(view, QEvent::MouseMove, {30, 40}, Qt::LeftButton, Qt::ControlModifier);
    // 499 ticks after the press the hold is not yet due; at 600 it is, the mode becomes Hold and
    // the start is cleared.
    now = 1499;
    view.AnimationTick();
    EXPECT_EQ(view.DragMode(), TDragMode::None);
    now = 1600;
    view.AnimationTick();
    EXPECT_EQ(view.DragMode(), TDragMode::Hold);
    EXPECT_EQ(view.HoldStart(), 0u);
    // Moving in Hold mode does not pan.
    Mouse(view, QEvent::MouseMove, {10, 20}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(view.ImgView().ScrollPosition(), QPoint(0, 0));
    Mouse(view, QEvent::MouseButtonRelease, {10, 20}, Qt::NoButton);
    EXPECT_EQ(view.DragMode(), TDragMode::None);

    // A release before the time is up starts nothing.
    now = 5000;
    // An Alt press released at once leaves nothing for a later tick to start.
    Mouse(view, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::AltModifier);
    Mouse(view, QEvent::MouseButtonRelease, {50, 50}, Qt::NoButton);
    now = 6000;
    view.AnimationTick();
    EXPECT_EQ(view.DragMode(), TDragMode::None);
}

TEST(SimpleViewFrame, CrossFadesOutOverThirteenTicksAndTheTimerSleeps) {
    TShownView shown(64, 48, 200, 150);
    TSimpleViewFrame& view = shown.View;
    view.SetPosition({10, 10});
    EXPECT_EQ(view.CrossFade(), 255);
    EXPECT_TRUE(view.AnimationTimer().isActive());
    // The fade takes 20 per tick: 12 ticks leave 15 and the timer runs on; the 13th tick reaches 0
    // and stops the timer.
    for (int tick = 0; tick < 12; ++tick) view.AnimationTick();
    EXPECT_EQ(view.CrossFade(), 15);
    EXPECT_TRUE(view.AnimationTimer().isActive());
    view.AnimationTick();
    EXPECT_EQ(view.CrossFade(), 0);
    EXPECT_FALSE(view.AnimationTimer().isActive());
}

TEST(SimpleViewFrame, SelectionFrameEdgeDragKeepsTenPixels) {
    TShownView shown(64, 48, 200, 150);
    TSimpleViewFrame& view = shown.View;
    view.ShowFrame(true);
    view.SelectionFrame().Rect = {40, 40, 180, 140};
    // x 40 is on the left edge and y 115 is away from the middle line at 90, so only the left edge
    // is grabbed. The press then drags the frame and leaves the position alone.
    Mouse(view, QEvent::MouseButtonPress, {40, 115}, Qt::LeftButton);
    EXPECT_EQ(view.DragMode(), TDragMode::Frame);
    EXPECT_EQ(view.ImgView().viewport()->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_NE(view.Position(), QPoint(40, 115));
    // Moving right by 360 would pass the right edge at 180, so the left edge stops 10 before it,
    // at 170.
    Mouse(view, QEvent::MouseMove, {400, 115}, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, {400, 115}, Qt::NoButton);
    const TSelectionFrame& frame = view.SelectionFrame();
    EXPECT_DOUBLE_EQ(frame.Rect.Left, 170);
    EXPECT_DOUBLE_EQ(frame.Rect.Right, 180);
    EXPECT_DOUBLE_EQ(frame.Rect.Top, 40);
    EXPECT_EQ(frame.Width, 10);
    EXPECT_EQ(frame.Height, 100);

    // A frame never placed is centred in the view at its size.
    view.SelectionFrame().Rect = {};
    // A frame with an empty rectangle is placed at paint time, centred in the view: (200 − 100) /
    // 2 = 50 and (150 − 50) / 2 = 50.
    view.SelectionFrame().Width = 100;
    view.SelectionFrame().Height = 50;
    shown.Grab();
    EXPECT_DOUBLE_EQ(view.SelectionFrame().Rect.Left, 50);
    EXPECT_DOUBLE_EQ(view.SelectionFrame().Rect.Top, 50);
    EXPECT_DOUBLE_EQ(view.SelectionFrame().Rect.Right, 150);
}

TEST(SimpleViewFrame, AutoScrollGlidesTowardThePoint) {
    TShownView shown(400, 300, 200, 150);
    TSimpleViewFrame& view = shown.View;
    // With the 25 % margin the free area of the 200-wide view is 50..150, and the point at 250
    // lies 100 beyond it, so the scroll grows. The y coordinate 75 lies inside 37.5..112.5, so y
    // never scrolls.
    view.SetPosition({250, 75}); // 100 pixels right of the free middle (50..150)
    const int expected[] = {34, 23, 15};
    int at = 0;
    for (const int step : expected) {
        view.AutoScroll();
        EXPECT_EQ(view.ImgView().ScrollPosition().x() - at, step);
        at = view.ImgView().ScrollPosition().x();
    }
    EXPECT_EQ(view.ImgView().ScrollPosition().y(), 0);
    // After 34 + 23 + 15 = 72 pixels the point is at 250 − 72 = 178 in the view, 28 past 150.
    EXPECT_EQ(view.PendingScroll().x(), -28);
    // With no margin nothing is pending, so the scroll stays where it is.
    view.SetScrollMargin(0);
    view.AutoScroll();
    EXPECT_EQ(view.ImgView().ScrollPosition().x(), at);
}

// The BMP file's header fields and its pixel rows (bottom row first).
struct TBmp {
    // Width, height and bits per pixel as read from the header.
    int Width = 0, Height = 0, Bits = 0;
    std::string Bytes;
    // The 4-byte value at offset 10 is where the pixel data starts; rows are stored bottom first,
    // so y is flipped; each pixel is 4 bytes, which is right for the 32-bit files checked here.
    std::uint32_t Pixel(int x, int y) const {
        std::uint32_t offset = 0, v = 0;
        std::memcpy(&offset, Bytes.data() + 10, 4);
        std::memcpy(&v, Bytes.data() + offset + (std::size_t(Height - 1 - y) * Width + x) * 4, 4);
        return v;
    }
};

TBmp ReadBmp(const std::filesystem::path& path) {
    TBmp bmp;
    bmp.Bytes = test::ReadFile(path);
    // A BMP file starts with "BM"; the width sits at byte 18, the height at 22 and the bits per
    // pixel at 28.
    EXPECT_EQ(bmp.Bytes.substr(0, 2), "BM");
    std::int32_t w = 0, h = 0;
    std::uint16_t bits = 0;
    std::memcpy(&w, bmp.Bytes.data() + 18, 4);
    std::memcpy(&h, bmp.Bytes.data() + 22, 4);
    std::memcpy(&bits, bmp.Bytes.data() + 28, 2);
    bmp.Width = w;
    bmp.Height = h;
    bmp.Bits = bits;
    return bmp;
}

// Width and height of a JPEG file that libjpeg decodes whole.
QSize DecodeJpeg(const std::filesystem::path& path) {
    const std::string bytes = test::ReadFile(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The standard libjpeg error manager is installed before the decompressor is created.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    // The decoder reads from the bytes in memory, which stay alive until decompression is
    // finished.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(std::size_t(info.output_width) * std::size_t(info.output_components));
    // Every scanline is read, so the whole file has to decode, not only its header.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    // The size is taken before the decompressor is destroyed.
    const QSize size(int(info.output_width), int(info.output_height));
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return size;
}

TEST(SimpleViewFrame, SavesTheWholeViewAsBmpAndThePictureAsJpeg) {
    TShownView shown(64, 48, 200, 150);
    shown.View.SetHideCross(true);
    const test::TTempDir dir;

    // The upper-case extension still saves a BMP, of the whole 200 × 150 viewport at 32 bits.
    shown.View.SaveToFile((dir.Path() / "view.BMP").string(), "caption");
    const TBmp bmp = ReadBmp(dir.Path() / "view.BMP");
    EXPECT_EQ(bmp.Width, 200);
    EXPECT_EQ(bmp.Height, 150);
    EXPECT_EQ(bmp.Bits, 32);
    EXPECT_EQ(bmp.Pixel(0, 0), shown.Shown(0, 0));
    EXPECT_EQ(bmp.Pixel(63, 47), shown.Shown(63, 47));
    EXPECT_EQ(bmp.Pixel(10, 30), shown.Shown(10, 30));
    // The corner outside the picture holds the black background.
    EXPECT_EQ(bmp.Pixel(199, 149), 0xFF000000u);

    // A JPEG holds the picture alone, at 64 × 48, not the viewport.
    shown.View.SaveToFile((dir.Path() / "view.Jpg").string(), "caption");
    EXPECT_EQ(DecodeJpeg(dir.Path() / "view.Jpg"), QSize(64, 48));

    // An unrecognised extension writes no file.
    shown.View.SaveToFile((dir.Path() / "view.png").string(), "caption");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "view.png"));
}

TEST(SimpleViewFrame, RenderToBitmapCopiesTheFrameWithoutItAndWritesTheCaption) {
    TShownView shown(64, 48, 200, 150);
    TSimpleViewFrame& view = shown.View;
    view.SetHideCross(true);
    view.ShowFrame(true);
    // With the frame shown, the bitmap is the 50 × 40 part of the picture inside it.
    view.SelectionFrame().Rect = {10, 5, 60, 45};
    TBitmap32 bitmap;
    // The frame lines are not in the copy, and the frame is visible again after the render.
    EXPECT_TRUE(view.RenderToBitmap("", bitmap));
    EXPECT_TRUE(view.SelectionFrame().Visible);
    ASSERT_EQ(bitmap.Width(), 50);
    ASSERT_EQ(bitmap.Height(), 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(bitmap.Pixel(x, y), shown.Shown(x + 10, y + 5)) << x << "," << y;

    // A caption puts white text on black at the top; the bottom-right pixel still comes from the
    // picture.
    EXPECT_TRUE(view.RenderToBitmap("Patient A", bitmap));
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF000000u);
    int white = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 50; ++x) white += bitmap.Pixel(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(white, 0);
    EXPECT_EQ(bitmap.Pixel(49, 39), shown.Shown(59, 44));

    // Without a frame the call returns false and the bitmap holds the whole picture.
    view.ShowFrame(false);
    EXPECT_FALSE(view.RenderToBitmap("", bitmap));
    EXPECT_EQ(bitmap.Width(), 64);
    EXPECT_EQ(bitmap.Height(), 48);
}

TEST(SimpleViewFrame, QualityPassesPaintWithTheKernelThenSwitchBack) {
    TShownView shown(64, 48, 200, 150);
    TSimpleViewFrame& view = shown.View;
    std::vector<std::string> statuses;
    view.OnStatus = [&](TSimpleViewFrame&, const std::string& text) { statuses.push_back(text); };
    // Without quality passes a paint reports no status.
    shown.Grab();
    EXPECT_TRUE(statuses.empty());

    // Quality mode paints once with the kernel resampler, and two further builds bring the
    // configured resampler back, each change reporting a status.
    view.SetQuality(true);
    shown.Grab();
    EXPECT_EQ(view.PictureResampler(), "TKernelResampler");
    view.Changed();
    shown.Grab(); // first build: one pass left
    view.Changed();
    shown.Grab(); // second build: back to the configured resampler
    // The configured resampler here is the default one, since the test has not set any.
    EXPECT_EQ(view.PictureResampler(), "TNearestResampler");
    EXPECT_EQ(statuses, (std::vector<std::string>{"painting with LanczosKernel resampler 2",
                                                  "painting with TNearestResampler 0"}));

    statuses.clear();
    view.SetResampler("TLinearResampler");
    view.Changed();
    view.SetQuality(true);
    shown.Grab();
    view.Changed();
    shown.Grab();
    EXPECT_EQ(statuses, (std::vector<std::string>{"painting with LanczosKernel resampler 1",
                                                  "painting with TLinearResampler 0"}));

    // An unknown name throws and leaves the configured resampler unchanged.
    EXPECT_EQ(test::ErrorOf([&] { view.SetResampler("TBogusResampler"); }),
              "Cannot find resampler TBogusResampler");
    EXPECT_EQ(view.ResamplerName(), "TLinearResampler");
}

TEST(SimpleViewFrame, PaintErrorsBecomeTheStatus) {
    TShownView shown(64, 48, 200, 150);
    std::vector<std::string> statuses;
    shown.View.OnStatus = [&](TSimpleViewFrame&, const std::string& text) { statuses.push_back(text); };
    // A throwing Build is caught during paint and reported through OnStatus, prefixed with
    // "Exception: ".
    shown.View.Failure = "Cannot load pixelcube from stream";
    shown.View.Changed();
    shown.Grab();
    EXPECT_EQ(statuses, std::vector<std::string>{"Exception: Cannot load pixelcube from stream"});
}

} // namespace
} // namespace tarvicon
