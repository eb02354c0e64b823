/*
 * Checks TDicomViewFrame against the core renderer. CubeObject makes volumes in which each voxel's
 * value depends on its position, and TShown puts a view of fixed size and scale on a fresh
 * parameter tree. Each test drives the view through nodes or calls, grabs its viewport, and
 * compares it with BuildViewPicture or BuildOverlayPicture run on the same object and settings.
 * Other tests check how the view writes its state back into its branch, recovers from failed
 * bindings and changes, follows an injected clock in its animations, and lets go of objects being
 * destroyed.
 */
#include "config/LevelLinks.h"
#include "config/Schema.h"
#include "support/Cubes.h"
#include "support/TestSupport.h"
#include "util/Host.h"
#include "views/DicomViewFrames.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tarvicon {
namespace {

// A 16-bit value that names its voxel.
std::uint16_t VoxelValue(int x, int y, int z, int seed) {
    // Values run from 100 to 1999. For example, voxel (1,0,0) gives 137 with seed 0 and 190 with
    // seed 1, so an overlay made with another seed differs from the main object.
    return std::uint16_t(100 + (x * 37 + y * 101 + z * 211 + seed * 53) % 1900);
}

// An object of w × h × d voxels of 0.5 mm each way (square pixels on every path), standing in
// its middle.
std::unique_ptr<TDicomSingleImage> CubeObject(int w, int h, int d, int seed = 0) {
    auto object = std::make_unique<TDicomSingleImage>();
    TPixelCube& cube = object->Cube();
    cube = test::MakeCube(std::uint32_t(w), std::uint32_t(h), std::uint32_t(d));
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *reinterpret_cast<std::uint16_t*>(cube.VoxelPtr(x, y, z)) = VoxelValue(x, y, z, seed);
    cube.SetMetrics({500, 500, 500});
    // The middle uses integer division: a 40 × 36 × 30 object stands at (20, 18, 15).
    object->SetPosition({w / 2, h / 2, d / 2});
    return object;
}

// A colour table that tells every value apart, alpha bytes included.
void FillTable(TDicomObject& object, std::uint32_t salt) {
    // Every one of the 65536 entries is written, and the salt makes tables filled with different
    // salts differ.
    for (std::uint32_t v = 0; v < 65536; ++v) object.ColorTable()[v] = (v * 2654435761u) ^ salt;
}

// A view at 4 screen pixels per mm whatever the screen says.
class TTestView : public TDicomViewFrame {
public:
    void UpdateGeometry() override {
        TDicomViewFrame::UpdateGeometry();
        // This is set after the base geometry so that the screen's own scale never wins.
        SetPixelsPerMm(4, 4);
    }
};

// A view of 200 × 150 pixels, pixel to pixel, without the cross; "detail" bound to the
// parameter tree's branch, or a navigation view without one. As in the parameter session, the
// level's link listens to the level before the view.
struct TShown {
    // Members are built in declaration order. Root comes first because Link reads its level node,
    // and Link comes before View so that the link is registered before the view binds.
    std::unique_ptr<TPresetNode> Root = CreateParameterTree();
    TLevelLink Link{NodeAt<TConfigNode>(*Root, "detail/colormapping/level")};
    TTestView View;
    std::vector<std::string> Statuses;

    explicit TShown(bool bound) {
        View.resize(200, 150);
        // Only the bound view is named "detail", and the status texts the tests look for start
        // with that name.
        View.SetName(bound ? "detail" : "coronar");
        View.OnStatus = [this](TSimpleViewFrame&, const std::string& text) { Statuses.push_back(text); };
        if (bound) {
            View.BindBranch(Root->FindNode("detail"));
            View.SetMipAllowed(true);
            // A grey ramp over raw 10..2000.
            Set("colormapping/level/low", "0");
            Set("colormapping/level/high", "100");
        }
        View.SetHideCross(true);
        // The checks read the picture's pixels from the view's top left.
        View.ImgView().SetCentered(false);
        View.show();
        View.SetFitMode(TFitMode::PixelToPixel);
    }
    // Paths here are relative to the "detail" branch.
    TConfigNode& Node(const std::string& path) { return NodeAt<TConfigNode>(*Root, "detail/" + path); }
    void Set(const std::string& path, const std::string& text) { Node(path).SetText(text); }
    double Value(const std::string& path) { return Node(path).GetAsFloat(); }
    void Fire(const std::string& path) { NodeAt<TEventNode>(*Root, "detail/" + path).Fire(); }
    QImage Grab() { return View.ImgView().viewport()->grab().toImage(); }
};

// The view shows the picture at the top left of its viewport, opaque, and black around it.
void ExpectShows(const QImage& shot, const TBitmap32& picture, const std::string& what) {
    int wrong = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const bool inside = x < picture.Width() && y < picture.Height();
            // Expected pixels get full alpha because the grabbed viewport is opaque, and an empty
            // picture makes the whole shot expected black.
            const std::uint32_t expected = inside ? picture.Pixel(x, y) | 0xFF000000u : 0xFF000000u;
            // Only the first three mismatches are reported; the count catches the rest.
            if (shot.pixel(x, y) != expected && ++wrong <= 3)
                ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << shot.pixel(x, y)
                              << " not " << expected;
        }
    EXPECT_EQ(wrong, 0) << what;
}

TEST(DicomViewFrame, ShowsTheCoresRenderPixelForPixel) {
    struct TCase {
        const char* Name;
        bool Detail;
        const char* Path;
        int Thickness;
        int Angle;
        bool Mip; // MipDetail for the detail view, MipNavi for a navigation view
    };
    const TCase cases[] = {
        {"one slice", true, "LBN", 1, 0, false},   {"MIP slab", true, "LBN", 5, 0, true},
        {"full MIP", true, "LBN", 1, 0, true},     {"oblique", true, "RFT", 1, 30, false},
        {"navigation", false, "RFT", 1, 0, false}, {"navigation MIP", false, "BFR", 1, 0, true},
    };
    // Each case gets a fresh object and view, so no state carries over between cases.
    for (const TCase& c : cases) {
        auto object = CubeObject(40, 36, 30);
        TShown shown(c.Detail);
        TViewSettings settings;
        settings.Path = c.Path;
        settings.Thickness = c.Thickness;
        settings.Angle = c.Angle;
        // The bound fixture allows MIP and a navigation view does not, so the expected settings
        // mirror that.
        settings.MipAllowed = c.Detail;
        // The detail view takes its settings through its branch; a navigation view has no branch
        // and is set directly.
        if (c.Detail) {
            object->SetMipDetail(c.Mip);
            shown.Set("path", c.Path);
            shown.Set("thickness", std::to_string(c.Thickness));
            shown.Set("angle", std::to_string(c.Angle));
        } else {
            object->SetMipNavi(c.Mip);
            FillTable(*object, 0);
            shown.View.SetPath(c.Path);
        }
        shown.View.SetObject(object.get());
        const QImage shot = shown.Grab();

        TBitmap32 expected;
        TSliceCache cache;
        // The expected picture is built with the same colour mapping the view uses.
        BuildViewPicture(object.get(), shown.View.Mapping(), settings, expected, cache);
        // The picture must be wider than 15 pixels, because a picture 15 pixels across is not
        // drawn at all.
        ASSERT_GT(expected.Width(), 15) << c.Name;
        // The PixelToPixel fit means one screen pixel per picture pixel.
        EXPECT_EQ(shown.View.Scale().X, 1) << c.Name;
        EXPECT_EQ(shown.View.Scale().Y, 1) << c.Name;
        ASSERT_EQ(shown.View.Picture().Width(), expected.Width()) << c.Name;
        ASSERT_EQ(shown.View.Picture().Height(), expected.Height()) << c.Name;
        // The view's own bitmap is compared word for word before what reached the screen is
        // checked.
        EXPECT_TRUE(std::equal(expected.Bits(), expected.Bits() + expected.Width() * expected.Height(),
                               shown.View.Picture().Bits()))
            << c.Name;
        ExpectShows(shot, expected, c.Name);
    }
}

TEST(DicomViewFrame, APictureOf15PixelsAcrossIsNotDrawn) {
    // Along "LBN" the picture's width is the cube's x extent, 15 here.
    auto object = CubeObject(15, 36, 20);
    TShown shown(true);
    shown.View.SetObject(object.get());
    ExpectShows(shown.Grab(), TBitmap32(), "cleared");
    EXPECT_EQ(shown.View.Picture().Width(), 0);
    // No build was even announced for the narrow picture.
    for (const std::string& status : shown.Statuses) EXPECT_NE(status, "detail: Building image");
}

TEST(DicomViewFrame, LevelRuleRunsBothWays) {
    TShown shown(true);
    // Center and width give low and high as center ∓ width/2, so 50 and 20 give 40 and 60.
    shown.Set("colormapping/level/center", "50");
    shown.Set("colormapping/level/width", "20");
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/low"), 40);
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/high"), 60);
    // Changing low keeps high and recomputes the other two: (10 + 60) / 2 = 35 and 60 − 10 = 50.
    shown.Set("colormapping/level/low", "10");
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/center"), 35);
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/width"), 50);
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/high"), 60);
}

TEST(DicomViewFrame, ABranchThatLacksANodeRaisesAndTheOldBindingStays) {
    TShown shown(true);
    TColorMapping* const mapping = shown.View.Mapping();
    auto lacking = CreateParameterTree();
    // Clearing the children of "slices" removes nodes that binding needs.
    NodeAt<TConfigNode>(*lacking, "detail/slices").ClearChildren();
    EXPECT_EQ(test::ErrorOf([&] { shown.View.BindBranch(lacking->FindNode("detail")); }),
              "No parameter \"detail/slices/prev\" to bind");
    EXPECT_EQ(shown.View.Branch(), shown.Root->FindNode("detail"));
    EXPECT_EQ(shown.View.Mapping(), mapping);
    // The lacking tree keeps no listener from the failed bind.
    EXPECT_EQ(NodeAt<TConfigNode>(*lacking, "detail/zoom").ListenerCount(), 0);
    // The old branch still drives the view.
    shown.Set("path", "RFT");
    EXPECT_EQ(shown.View.ViewPath(), "RFT");
}

// A change whose handling raises leaves the view handling the next one.
TEST(DicomViewFrame, AChangeThatRaisesLeavesTheNextHandled) {
    TShown shown(true);
    // "XYZ" is not a known path, and the raise leaves the path at its default, "LBN".
    EXPECT_FALSE(test::ErrorOf([&] { shown.Set("path", "XYZ"); }).empty());
    EXPECT_EQ(shown.View.ViewPath(), "LBN");
    shown.Set("path", "RFT");
    EXPECT_EQ(shown.View.ViewPath(), "RFT");
}

// The view and the level link listen to the same four nodes: a change of center moves low and
// high once each, nothing writes center or width back, and the picture is built at the next
// paint only, from the settled pair.
TEST(DicomViewFrame, ALevelChangeSettlesInOneStepAndIsBuiltOnce) {
    auto object = CubeObject(40, 36, 30);
    TShown shown(true);
    shown.View.SetObject(object.get());
    // A first paint builds the initial picture, so builds counts only what the level change
    // causes.
    shown.Grab();
    int builds = 0;
    shown.View.OnBuilt = [&](TSimpleViewFrame&) { ++builds; };
    struct TRecorder : INodeListener {
        std::vector<std::string> Told;
        void NodeChanged(TConfigNode& node) override { Told.push_back(node.Name()); }
    } recorder;
    // The recorder is added after the link and the view, so it hears each node last.
    for (const char* name : {"low", "high", "center", "width"})
        shown.Node(std::string("colormapping/level/") + name).AddListener(recorder);

    shown.Set("colormapping/level/center", "30");
    // Low and high are heard before center because the link, which listens to center ahead of the
    // recorder, writes them while center's change is still being reported. Width never appears
    // because nothing writes it.
    EXPECT_EQ(recorder.Told, (std::vector<std::string>{"low", "high", "center"}));
    // Width stays at 100 from the fixture's 0 to 100 range, so center 30 gives 30 ∓ 50.
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/low"), -20);
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/high"), 80);
    EXPECT_DOUBLE_EQ(shown.Value("colormapping/level/width"), 100);
    // Nothing is built during the change itself.
    EXPECT_EQ(builds, 0);

    shown.Grab();
    EXPECT_EQ(builds, 1);
    TBitmap32 expected;
    TSliceCache cache;
    // The expected picture is built from the view's own settings after the change.
    BuildViewPicture(object.get(), shown.View.Mapping(), shown.View.Settings(), expected, cache);
    ASSERT_EQ(shown.View.Picture().Width(), expected.Width());
    ASSERT_EQ(shown.View.Picture().Height(), expected.Height());
    EXPECT_TRUE(std::equal(expected.Bits(), expected.Bits() + expected.Width() * expected.Height(),
                           shown.View.Picture().Bits()));
}

TEST(DicomViewFrame, SlicesWrapAroundAndTheSliceNodeFollows) {
    auto object = CubeObject(20, 20, 40);
    TShown shown(true);
    shown.View.SetObject(object.get());
    // A depth of 40 gives 40 slices, numbered 0 to 39.
    ASSERT_EQ(shown.View.SliceCount(), 40);
    auto& slice = NodeAt<TScalarNode>(*shown.Root, "detail/slice");
    EXPECT_EQ(slice.Max(), 39);
    EXPECT_EQ(slice.Steps(), 40); // a slider position for every slice
    shown.Set("slice", "0");
    EXPECT_EQ(shown.View.CurrentSlice(), 0);
    // Stepping back from the first slice wraps to the last, and stepping forward from the last
    // wraps to the first.
    shown.Fire("slices/prev");
    EXPECT_EQ(shown.View.CurrentSlice(), 39);
    EXPECT_EQ(slice.GetAsInteger(), 39);
    shown.Fire("slices/next");
    EXPECT_EQ(shown.View.CurrentSlice(), 0);
    shown.Set("slice", "7");
    EXPECT_EQ(shown.View.CurrentSlice(), 7);
}

TEST(DicomViewFrame, AnimationsFollowTheClock) {
    auto object = CubeObject(20, 20, 40);
    TShown shown(true);
    shown.View.SetObject(object.get());
    std::uint64_t now = 1000;
    // The view reads time through TickCount, so the test sets the clock and ticks by hand.
    shown.View.TickCount = [&] { return now; };
    const auto tickAt = [&](std::uint64_t at) {
        now = at;
        shown.View.AnimationTick();
    };

    // Swing: ±35° over 6 s; a new angle starts the clock again.
    shown.Set("swing", "1");
    // Turning an animation on starts the timer.
    EXPECT_TRUE(shown.View.AnimationTimer().isActive());
    // The swing started at 1000, so 2500 is 1.5 s in, a quarter of the 6 s period, which is the
    // top at +35.
    tickAt(2500);
    EXPECT_EQ(shown.View.SwingOffset(), 35);
    EXPECT_EQ(shown.View.Settings().Angle, 35);
    // At 4.5 s, three quarters through the period, the swing is at the bottom, −35.
    tickAt(5500);
    EXPECT_EQ(shown.View.SwingOffset(), -35);
    // The new angle restarts the clock at 5500, so 7000 is again a quarter period in, and the
    // view's angle becomes 10 + 35.
    shown.Set("angle", "10");
    EXPECT_EQ(shown.View.SwingOffset(), 0);
    tickAt(7000);
    EXPECT_EQ(shown.View.SwingOffset(), 35);
    EXPECT_EQ(shown.View.Settings().Angle, 45);
    shown.Set("swing", "0");
    tickAt(8000);
    EXPECT_EQ(shown.View.SwingOffset(), 0);

    // Rotation: a turn every 6 s, without bound.
    shown.Set("rotate", "1");
    // The rotation started at 8000. After 1.5 s it has made a quarter turn, 90°, and after 7.5 s
    // it reaches 450° rather than wrapping to 90.
    tickAt(9500);
    EXPECT_EQ(shown.View.RotateOffset(), 90);
    tickAt(8000 + 7500);
    EXPECT_EQ(shown.View.RotateOffset(), 450);
    shown.Set("rotate", "0");

    // Sweep: the overlay's phase goes round once in 3 s, then the node switches off.
    now = 20000;
    shown.Set("sweep", "1");
    tickAt(21500);
    // Halfway through the 3 s sweep the phase is 180, and the overlay's phase follows the sweep.
    EXPECT_EQ(shown.View.SweepPhase(), 180);
    EXPECT_EQ(shown.View.OverlayPhase(), 180);
    tickAt(23000);
    EXPECT_EQ(shown.Value("sweep"), 0);
    EXPECT_EQ(shown.View.SweepPhase(), 0);
    EXPECT_EQ(shown.View.OverlayPhase(), 0);

    // The slice loop: one slice per tick, bouncing at the ends.
    shown.Set("slice", "2");
    // The negative value makes the loop start downward from slice 2.
    NodeAt<TIntegerNode>(*shown.Root, "detail/animate").SetValue(-3);
    std::vector<int> visited;
    for (int tick = 0; tick < 4; ++tick) {
        tickAt(now + 20);
        visited.push_back(shown.View.CurrentSlice());
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 0, 1, 2}));
    // The slice node follows the loop.
    EXPECT_EQ(shown.Value("slice"), 2);

    // With everything off the timer stops once the cross has faded.
    shown.Set("animate", "0");
    // Twenty ticks of 20 ms each leave time for the cross to fade.
    for (int tick = 0; tick < 20; ++tick) tickAt(now + 20);
    EXPECT_FALSE(shown.View.AnimationTimer().isActive());
}

// A 16 × 16 image whose header names a window, read from a file.
std::unique_ptr<TDicomSingleImage> WindowedImage(const test::TTempDir& dir, const std::string& intercept,
                                                 const std::string& slope) {
    test::TDicomWriter w;
    w.Preamble().Meta("1.2.840.10008.1.2.1");
    w.US(0x0028, 0x0010, 16).US(0x0028, 0x0011, 16);
    w.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11);
    w.Explicit(0x0028, 0x1050, "DS", "40").Explicit(0x0028, 0x1051, "DS", "400\\1000 ");
    w.Explicit(0x0028, 0x1052, "DS", intercept).Explicit(0x0028, 0x1053, "DS", slope);
    w.Explicit(0x7FE0, 0x0010, "OW", test::SampleBytes(std::vector<std::uint16_t>(256, 500)));
    const auto file = dir.Path() / "windowed.dcm";
    test::WriteFile(file, w.Bytes());
    auto object = std::make_unique<TDicomSingleImage>();
    object->LoadFromFile(file.string());
    object->BuildCube();
    return object;
}

TEST(DicomViewFrame, AutolevelsTakeTheHeadersWindow) {
    struct TCase {
        const char* Intercept;
        const char* Slope;
        bool ThroughNode; // "slices/autolevels" instead of a call
        int Low;
        int High;
    };
    const test::TTempDir dir;
    // The window 40 ± 200 spans −160 to 240 in values. With raw = (value − intercept) / slope,
    // that gives 864 to 1264 for intercept −1024 and slope 1, and −80 to 120 for slope 2, where
    // low is expected as 0. So only the first width, 400, is used.
    for (const TCase c : {TCase{"-1024", "1", false, 864, 1264}, TCase{"-1024", "1", true, 864, 1264},
                          TCase{"0 ", "2", false, 0, 120}}) {
        auto object = WindowedImage(dir, c.Intercept, c.Slope);
        TShown shown(true);
        shown.View.SetObject(object.get());
        if (c.ThroughNode)
            NodeAt<TIntegerNode>(*shown.Root, "detail/slices/autolevels").SetValue(1);
        else
            shown.View.Autolevels(1);
        auto& scaling = NodeAt<TScalingNode>(*shown.Root, "detail/colormapping/level/scaling");
        EXPECT_EQ(scaling.ValueToRaw(true, shown.Value("colormapping/level/low")), c.Low) << c.Slope;
        EXPECT_EQ(scaling.ValueToRaw(false, shown.Value("colormapping/level/high")), c.High) << c.Slope;
    }
}

TEST(DicomViewFrame, FusesTheOverlayObjectAtTheSamePlace) {
    auto main = CubeObject(40, 36, 30);
    auto overlay = CubeObject(40, 36, 30, 7);
    TShown shown(true);
    FillTable(*overlay, 0x5A00A5u);
    shown.View.SetObject(main.get());
    shown.View.SetOverlayObject(overlay.get());
    shown.Set("alpha", "100");
    // An alpha of 100 on the node means full weight, 255.
    EXPECT_EQ(shown.View.OverlayAlpha(), 255);
    const QImage shot = shown.Grab();

    TViewSettings settings;
    settings.Path = "LBN";
    settings.MipAllowed = true;
    TBitmap32 expected, layer;
    TSliceCache cache, overlayCache;
    BuildViewPicture(main.get(), shown.View.Mapping(), settings, expected, cache);
    ASSERT_TRUE(BuildOverlayPicture(overlay.get(), main.get(), settings, layer, overlayCache));
    ASSERT_EQ(layer.Width(), expected.Width());
    // Weight 255: each byte of the overlay × 255 div 256, nothing of the picture.
    for (int i = 0; i < expected.Width() * expected.Height(); ++i) {
        std::uint32_t fused = 0;
        for (int shift = 0; shift < 32; shift += 8)
            fused |= (((layer.Bits()[i] >> shift) & 0xFF) * 255 / 256) << shift;
        expected.Bits()[i] = fused;
    }
    ExpectShows(shot, expected, "fused");
    // The overlay bitmap is built between these two status texts, which appear one right after the
    // other.
    const std::vector<std::string> around = {"detail: +CreateOverlayBitmap", "detail: -CreateOverlayBitmap"};
    EXPECT_NE(std::search(shown.Statuses.begin(), shown.Statuses.end(), around.begin(), around.end()),
              shown.Statuses.end());
}

TEST(DicomViewFrame, LetsGoOfAnObjectAboutToBeDestroyed) {
    auto main = CubeObject(40, 36, 30);
    auto overlay = CubeObject(40, 36, 30, 7);
    TShown shown(true);
    shown.View.SetObject(main.get());
    shown.View.SetOverlayObject(overlay.get());
    shown.View.ObjectDestroying(*CubeObject(20, 20, 20)); // another object: nothing
    EXPECT_EQ(shown.View.OverlayObject(), overlay.get());
    shown.View.ObjectDestroying(*overlay);
    // Only the overlay is dropped, and the main object stays bound.
    EXPECT_EQ(shown.View.OverlayObject(), nullptr);
    EXPECT_EQ(shown.View.DicomObject(), main.get());
    // The overlay is freed only after the view has let go of it, so painting never reaches it.
    overlay.reset();
    // Nothing is fused any more, not even at weight 0 (which would take 1/256 off each byte).
    TViewSettings settings;
    settings.Path = "LBN";
    settings.MipAllowed = true;
    TBitmap32 plain;
    TSliceCache cache;
    const QImage shot = shown.Grab();
    BuildViewPicture(main.get(), shown.View.Mapping(), settings, plain, cache);
    ExpectShows(shot, plain, "without overlay");
    shown.View.ObjectDestroying(*main);
    EXPECT_EQ(shown.View.DicomObject(), nullptr);
    main.reset();
    // With the main object gone as well, the view shows black everywhere.
    ExpectShows(shown.Grab(), TBitmap32(), "let go");
}

TEST(DicomViewFrame, WritesItsStateIntoTheBranch) {
    auto object = CubeObject(40, 36, 30);
    TShown shown(true);
    EXPECT_EQ(shown.View.toolTip(), "Detail view");
    shown.View.SetObject(object.get());
    EXPECT_EQ(NodeAt<TConfigNode>(*shown.Root, "detail/path").GetText(), "LBN");
    // The fixture's PixelToPixel fit reads as 0 in the node, and FitBoth reads as 1.
    EXPECT_EQ(shown.Value("fit"), 0);
    // A depth of 30 gives a slice maximum of 29.
    EXPECT_EQ(NodeAt<TScalarNode>(*shown.Root, "detail/slice").Max(), 29);
    EXPECT_EQ(shown.Value("slice"), shown.View.CurrentSlice());
    shown.View.SetFitMode(TFitMode::FitBoth);
    EXPECT_EQ(shown.Value("fit"), 1);
    EXPECT_NEAR(shown.Value("zoom"), shown.View.ZoomExponent(), 0.5);

    // A setting of the branch is the view's again after an update.
    shown.Set("grid", "50");
    // Grid alpha is set directly here, then overwritten by the branch's grid value of 50, that is
    // 0.5, when the update ends.
    shown.View.SetGridAlpha(0.9);
    shown.View.BeginUpdate();
    shown.View.EndUpdate();
    EXPECT_DOUBLE_EQ(shown.View.GridAlpha(), 0.5);
    shown.View.SetCrossAngle(12);
    // The branch stores the cross angle with the opposite sign.
    EXPECT_EQ(shown.Value("align"), -12);
}

TEST(DicomViewFrame, MovesTheObjectsPositionAndStopsTheLoop) {
    auto object = CubeObject(40, 36, 30);
    TShown shown(true);
    shown.View.SetObject(object.get());
    int moved = 0;
    shown.View.OnPositionChanged = [&](TDicomViewFrame&) { ++moved; };
    shown.Set("animate", "1");
    // SetPosition moves the object, stops the slice loop, and reports the move once.
    shown.View.SetPosition(QPoint(5, 6));
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(shown.Value("animate"), 0);
    EXPECT_EQ(shown.View.AnimateStep(), 0);
    // "LBN": columns count from the left end of x, rows along y.
    EXPECT_EQ(object->Position().X, 40 - 1 - 5);
    EXPECT_EQ(object->Position().Y, 6);

    class TShiftHost : public THeadlessHost {
    public:
        bool ShiftHeld() override { return true; }
    } host;
    {
        // With Shift held, "slices/right" steps ten columns, from 5 to 15.
        const TScopedHost scoped(host);
        shown.Fire("slices/right");
    }
    EXPECT_EQ(shown.View.Position(), QPoint(15, 6));
    EXPECT_EQ(moved, 2);

    const TCubePoint world = object->Cube().IndexToWorld({3, 4, 5});
    // A world point maps back to the same voxel indices, and the view shows that point with x
    // mirrored, at 40 − 1 − 3.
    shown.View.SetWorldPosition(world);
    EXPECT_EQ(object->Position(), (TCubePoint{3, 4, 5}));
    EXPECT_EQ(shown.View.GetWorldPosition(), world);
    EXPECT_EQ(shown.View.Position(), QPoint(40 - 1 - 3, 4));
}

} // namespace
} // namespace tarvicon
