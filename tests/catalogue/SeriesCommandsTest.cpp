#include "catalogue/SeriesCommands.h"

#include "config/Schema.h"
#include "support/Cubes.h"
#include "util/Host.h"
#include "util/Progress.h"

#include <gtest/gtest.h>

namespace tarvicon {
namespace {

// Answers every question alike and notes the questions.
class TAskingHost : public THeadlessHost {
public:
    explicit TAskingHost(bool answer) : THeadlessHost(answer) {}
    bool AskYesNo(const std::string& question) override {
        Questions.push_back(question);
        return THeadlessHost::AskYesNo(question);
    }
    std::vector<std::string> Questions;
};

struct TCubeCounter : ITreeListener {
    int Changes = 0;
    void CubeChanged(TDicomTree&) override { ++Changes; }
};

// A tree of objects filed as roots, with the commands bound to every command node.
class SeriesCommands : public ::testing::Test {
protected:
    SeriesCommands() {
        commands.OperationPause = 0;
        for (std::string_view path : kSeriesCommandPaths) commands.Listen(NodeToBind(*root, path));
    }
    TDicomObject& Add(TPixelCube cube) {
        auto object = std::make_unique<TDicomSingleImage>();
        object->Cube() = std::move(cube);
        return tree.AddObject(std::move(object), "cube");
    }
    void Fire(const char* path) { root->FindNode(path)->NotifyListeners(); }

    std::unique_ptr<TPresetNode> root = CreateParameterTree();
    TDicomTree tree;
    TSeriesCommands commands{tree};
};

// A cube of 32 MiB is asked about; on "no" the cube stays, and the operation still ends and
// reports as one that ran.
TEST_F(SeriesCommands, UpscalesAskTheHostAndSkipOnNo) {
    const std::pair<const char*, const char*> cases[] = {
        {"detail/series/upscale-x", kUpscaleXMessage},
        {"detail/series/upscale-y", kUpscaleYMessage},
        {"detail/series/upscale-z", kUpscaleZMessage},
        {"detail/series/upscale-u", kUpscaleYMessage}, // equal spacing: Y first
    };
    for (const auto& [path, message] : cases) {
        TAskingHost host(false);
        const TScopedHost scoped(host);
        TCubeCounter counter;
        const TScopedTreeListener listening(tree, counter);
        TPixelCube large;
        large.SetWidth(4096);
        large.SetHeight(4096);
        large.SetDepth(1);
        large.SetPixelSize(2);
        TDicomObject& object = Add(std::move(large));
        tree.SelectObject(&object);
        Fire(path);
        EXPECT_EQ(host.Questions,
                  std::vector<std::string>{std::string(message).replace(21, 1, "32") + " Continue?"})
            << path;
        EXPECT_EQ(object.Cube().Width(), 4096u) << path;
        EXPECT_EQ(object.Cube().Height(), 4096u) << path;
        EXPECT_EQ(object.Cube().Depth(), 1u) << path;
        EXPECT_EQ(counter.Changes, 1) << path;
        EXPECT_FALSE(tree.IsBusy());
        EXPECT_FALSE(ProgressActive());
    }
}

// With "detail/twin" set, the mirrors, the revert and the turn take an overlay that is another
// object along; without it only the selected series changes.
TEST_F(SeriesCommands, TwinTakesTheOverlayAlong) {
    const auto pair = [](std::uint8_t first) {
        TPixelCube cube = test::MakeCube(2, 1, 1);
        cube.Voxels()[0] = first;
        return cube;
    };
    TDicomObject& series = Add(pair(10));
    TDicomObject& overlay = Add(pair(20));
    tree.SelectObject(&series);
    tree.SelectOverlay(&overlay);
    TConfigNode& twin = *root->FindNode("detail/twin");

    twin.SetAsInteger(1);
    Fire("detail/series/xpose-left-right");
    EXPECT_EQ(series.Cube().Voxel(1, 0, 0), 10);
    EXPECT_EQ(overlay.Cube().Voxel(1, 0, 0), 20);
    EXPECT_EQ(tree.SelectedObject(), &series);
    twin.SetAsInteger(0);
    Fire("detail/series/xpose-left-right");
    EXPECT_EQ(series.Cube().Voxel(0, 0, 0), 10);
    EXPECT_EQ(overlay.Cube().Voxel(1, 0, 0), 20);
    // A twin revert brings both first cubes back: the overlay was mirrored only with its twin.
    twin.SetAsInteger(1);
    Fire("detail/series/revert");
    EXPECT_EQ(series.Cube().Voxel(0, 0, 0), 10);
    EXPECT_EQ(overlay.Cube().Voxel(0, 0, 0), 20);

    TDicomObject& turned = Add(test::MakeCube(2, 2, 2));
    TDicomObject& beside = Add(test::MakeCube(2, 2, 2));
    tree.SelectObject(&turned);
    tree.SelectOverlay(&beside);
    commands.RotateSelected("RBF", 30, false);
    EXPECT_FALSE(turned.OriginalFile().empty());
    EXPECT_TRUE(beside.OriginalFile().empty());
    commands.RotateSelected("RBF", 30, true);
    EXPECT_FALSE(beside.OriginalFile().empty());
    EXPECT_FALSE(tree.IsBusy());
}

} // namespace
} // namespace tarvicon
