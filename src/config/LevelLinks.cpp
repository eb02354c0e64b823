/*
 * Keeps a level's low/high pair and its center/width pair consistent: a change to either pair
 * rewrites the other, with writing_ stopping the echoes from recursing.
 */
#include "config/LevelLinks.h"

#include "util/ScopedFlags.h"

namespace tarvicon {

TLevelLink::TLevelLink(TConfigNode& level)
    : low_(NodeToBind(level, "low")), high_(NodeToBind(level, "high")), center_(NodeToBind(level, "center")),
      width_(NodeToBind(level, "width")) {
    for (TConfigNode* node : {&low_, &high_, &center_, &width_}) node->AddListener(*this);
}

void TLevelLink::NodeChanged(TConfigNode& node) {
    // Changes caused by this object's own writes return here at once.
    if (writing_) return;
    const TScopedFlag writing(writing_, true);
    if (&node == &center_ || &node == &width_) {
        // Center 50 and width 20 give low 40 and high 60; the reverse gives center 50 and width
        // 20.
        const TLevelRange range = LevelRangeOf(center_.GetAsFloat(), width_.GetAsFloat());
        low_.SetAsFloat(range.Low);
        high_.SetAsFloat(range.High);
    } else if (&node == &low_ || &node == &high_) {
        const TLevelWindow window = LevelWindowOf(low_.GetAsFloat(), high_.GetAsFloat());
        center_.SetAsFloat(window.Center);
        width_.SetAsFloat(window.Width);
    }
}

TLevelRange LevelRangeOf(double center, double width) {
    return {center - width / 2, center + width / 2};
}

TLevelWindow LevelWindowOf(double low, double high) {
    return {(low + high) / 2, high - low};
}

} // namespace tarvicon
