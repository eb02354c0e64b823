/*
 * Turns edits of the detail view's series parameter nodes into operations on the study tree's
 * selected series. TSeriesCommands registers itself as a listener on each node it is given;
 * NodeChanged dispatches on the node's path to mirroring, filtering, upscaling, reverting or a
 * selection change. When the tree's "twin" node is set and an overlay other than the selected
 * series exists, mirrors and reverts also act on the overlay. Cube operations run inside the
 * tree's operation bracket and end by notifying the tree that the cube changed.
 */
#include "catalogue/SeriesCommands.h"

#include "util/Brackets.h"
#include "util/Host.h"
#include "util/Progress.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace tarvicon {

namespace {

// Runs work inside the tree's operation bracket.
template <typename Work>
void InOperation(TDicomTree& tree, Work&& work) {
    Bracketed([&] { tree.BeginOperation(); }, [&] { tree.EndOperation(); }, std::forward<Work>(work));
}

// The user answers an upscale's memory question.
bool AskHost(const std::string& question) {
    return Host().AskYesNo(question);
}

} // namespace

// A 5 × 5 × 5 kernel stored with i outermost and k innermost, so that entry (i+2)·25 + (j+2)·5 +
// (k+2) holds offset (i, j, k). The centre (entry 62) weighs 16, the 98 entries of the outer shell
// weigh 1, and the 26 inner neighbours weigh -1, for a sum of 88.
std::array<std::int8_t, 125> SeriesFilterKernel() {
    std::array<std::int8_t, 125> kernel{};
    std::size_t n = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            for (int k = -2; k <= 2; ++k) {
                const bool shell = std::abs(i) == 2 || std::abs(j) == 2 || std::abs(k) == 2;
                kernel[n++] = std::int8_t(i == 0 && j == 0 && k == 0 ? 16 : shell ? 1 : -1);
            }
    return kernel;
}

TSeriesCommands::TSeriesCommands(TDicomTree& tree) : tree_(tree) {}

void TSeriesCommands::Listen(TConfigNode& node) {
    node.AddListener(*this);
}

bool TSeriesCommands::TwinOverlay(const TDicomObject& object) const {
    // Being a twin needs an overlay that is not the object itself.
    return tree_.OverlayObject() && tree_.OverlayObject() != &object;
}

void TSeriesCommands::RunOperation(const std::string& title,
                                   const std::function<void(TDicomObject&)>& operation) {
    TDicomObject* object = tree_.SelectedObject();
    if (!object) return;
    InOperation(tree_, [&] {
        // The progress run lasts through the operation, the optional pause of OperationPause
        // milliseconds and the change notice.
        const TProgressRun run(title);
        operation(*object);
        if (OperationPause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(OperationPause));
        tree_.NotifyCubeChanged();
    });
}

void TSeriesCommands::RotateSelected(const std::string& axes, double degrees, bool twin) {
    TDicomObject* object = tree_.SelectedObject();
    if (!object) return;
    InOperation(tree_, [&] {
        object->Rotate(axes, degrees);
        if (twin && TwinOverlay(*object)) tree_.OverlayObject()->Rotate(axes, degrees);
    });
}

void TSeriesCommands::NodeChanged(TConfigNode& node) {
    TDicomObject* object = tree_.SelectedObject();
    if (!object) return;
    const std::string path = node.Path();
    const TConfigNode* root = &node;
    while (root->Parent()) root = root->Parent();
    const TConfigNode* twinNode = root->FindNode(kDetailTwin);
    // The twin flag comes from the tree's root node, found by walking up from the changed node. It
    // counts only when a distinct overlay exists.
    const bool twin = twinNode && twinNode->GetAsInteger() != 0 && TwinOverlay(*object);

    const auto mirror = [&](void (*flip)(TPixelCube&)) {
        // The cube is saved before the first flip, so that a revert can bring it back.
        object->SaveOriginal();
        flip(object->Cube());
        if (twin) {
            // The overlay keeps its first cube too, so that a twin revert brings both back.
            tree_.OverlayObject()->SaveOriginal();
            flip(tree_.OverlayObject()->Cube());
        }
        // After the node selection is cleared, the mirrored series is selected again.
        tree_.SelectNode(nullptr);
        tree_.SelectObject(object);
        tree_.NotifyCubeChanged();
    };
    if (path == kDetailSeriesXposeNearFar) {
        mirror(MirrorZ);
    } else if (path == kDetailSeriesXposeTopBottom) {
        mirror(MirrorY);
    } else if (path == kDetailSeriesXposeLeftRight) {
        mirror(MirrorX);
    } else if (path == kDetailSeriesFilter) {
        const int number = node.GetAsInteger();
        RunOperation("Filter #" + std::to_string(number), [number](TDicomObject& o) {
            const auto kernel = SeriesFilterKernel();
            o.ApplyFilter(number, kernel);
        });
    } else if (path == kDetailSeriesUpscaleX) {
        RunOperation("Upscaling X", [](TDicomObject& o) { o.UpscaleX(AskHost); });
    } else if (path == kDetailSeriesUpscaleY) {
        RunOperation("Upscaling Y", [](TDicomObject& o) { o.UpscaleY(AskHost); });
    } else if (path == kDetailSeriesUpscaleZ) {
        RunOperation("Upscaling Z", [](TDicomObject& o) { o.UpscaleZ(AskHost); });
    } else if (path == kDetailSeriesUpscaleU) {
        RunOperation("Upscaling", [](TDicomObject& o) { o.UpscaleAuto(AskHost); });
    } else if (path == kDetailSeriesRevert) {
        object->Revert();
        if (twin) tree_.OverlayObject()->Revert();
        tree_.NotifyCubeChanged();
    } else if (path == kDetailSeriesPrev) {
        tree_.SelectPrevious();
    } else if (path == kDetailSeriesNext) {
        tree_.SelectNext();
    } else if (path == kDetailOverlay) {
        // The node's integer value is taken as the overlay's serial.
        tree_.SelectOverlayBySerial(node.GetAsInteger());
        tree_.NotifySelectionChanged();
    } else if (path == kDetailSlice) {
        tree_.NotifySelectionChanged();
    }
}

} // namespace tarvicon
