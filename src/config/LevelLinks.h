#pragma once
// The one keeper of the level's rule: center and width stay the mirror of low and high. A change
// of center or width moves low and high, a change of low or high moves center and width. The
// link ignores the notifications its own writes cause, so the four values settle in one step
// even when a range clamps one of them.

#include "config/ConfigNodes.h"

namespace tarvicon {

// The colour window's ends.
struct TLevelRange {
    double Low = 0;
    double High = 0;
};

// The colour window's centre and width.
struct TLevelWindow {
    double Center = 0;
    double Width = 0;
};

// low = center − width / 2, high = center + width / 2.
TLevelRange LevelRangeOf(double center, double width);

// center = (low + high) / 2, width = high − low.
TLevelWindow LevelWindowOf(double low, double high);

class TLevelLink : public INodeListener {
public:
    // level: the "level" node with "low", "high", "center" and "width"; one missing raises
    // "No parameter "PATH" to bind". Made before anyone else listens to the four, the link is
    // told first, so the others hear the node that changed only once the other pair followed.
    // That pair's own notifications come half way (low before high, center before width): a
    // listener that reads all four draws later, as the detail view does.
    explicit TLevelLink(TConfigNode& level);
    void NodeChanged(TConfigNode& node) override;

private:
    TConfigNode& low_;
    TConfigNode& high_;
    TConfigNode& center_;
    TConfigNode& width_;
    // Set while the link writes the other pair.
    bool writing_ = false;
};

} // namespace tarvicon
