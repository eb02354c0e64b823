#pragma once
// TSeriesCommands: the series commands of the parameter tree carried out on the study tree's
// selected series. They listen to the command nodes ("detail/series/…", the slice and the
// overlay): the mirrors, the filter, the upscales (their memory questions go to the host), the
// revert and the moves of the selection. They also turn the selected series when the detail
// view's angle is made permanent. Operations run inside the tree's operation bracket and are
// reported to the tree's listeners.

#include "catalogue/DicomTrees.h"
#include "config/ConfigNodes.h"
#include "config/ParameterPaths.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvicon {

// The nodes the series commands listen to, as the parameter session binds them.
inline constexpr std::string_view kSeriesCommandPaths[] = {kDetailSeriesPrev,
                                                           kDetailSeriesNext,
                                                           kDetailSeriesFilter,
                                                           kDetailSeriesXposeNearFar,
                                                           kDetailSeriesXposeTopBottom,
                                                           kDetailSeriesXposeLeftRight,
                                                           kDetailSeriesUpscaleX,
                                                           kDetailSeriesUpscaleY,
                                                           kDetailSeriesUpscaleZ,
                                                           kDetailSeriesUpscaleU,
                                                           kDetailSeriesResampleAligned,
                                                           kDetailSeriesRevert,
                                                           kDetailSlice,
                                                           kDetailOverlay};

// The kernel of the series filter: 16 at the centre, −1 around it, 1 on the outer shell.
std::array<std::int8_t, 125> SeriesFilterKernel();

class TSeriesCommands : public INodeListener {
public:
    // The tree must outlive the commands' use of it.
    explicit TSeriesCommands(TDicomTree& tree);

    // Listens to a parameter node; a node whose path is no command is ignored when it changes.
    void Listen(TConfigNode& node);
    // Carries out the command of the node's path; nothing while no series is selected. The
    // twin setting ("detail/twin" of the node's root) takes the overlay along in the mirrors
    // and the revert.
    void NodeChanged(TConfigNode& node) override;

    // Turns the selected series (and, with twin, an overlay that is another object) about the
    // axes by degrees inside the operation bracket: how the detail view's angle is made permanent.
    void RotateSelected(const std::string& axes, double degrees, bool twin);

    // How long a series operation keeps its progress shown, in milliseconds.
    int OperationPause = 500;

private:
    // Runs the operation on the selected series inside the operation bracket and a progress run
    // titled title, then tells CubeChanged; nothing while no series is selected.
    void RunOperation(const std::string& title, const std::function<void(TDicomObject&)>& operation);
    // The overlay is set and is another object than the series.
    bool TwinOverlay(const TDicomObject& object) const;

    TDicomTree& tree_;
};

} // namespace tarvicon
