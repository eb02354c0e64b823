#pragma once
// What the files of TDicomTree share besides its header: the member templates that tell the
// listeners and bracket a piece of work. Only the tree's own files include it.

#include "catalogue/DicomTrees.h"
#include "util/Brackets.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarvicon {

template <typename Event>
void TDicomTree::Tell(Event&& event) {
    // A handler may add or remove listeners; one removed on the way is not told any more.
    const std::vector<ITreeListener*> listeners = listeners_;
    for (ITreeListener* listener : listeners)
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) event(*listener);
}

template <typename Work>
void TDicomTree::Bracketed(void (TDicomTree::*begin)(), void (TDicomTree::*end)(), Work&& work) {
    tarvicon::Bracketed([&] { (this->*begin)(); }, [&] { (this->*end)(); }, std::forward<Work>(work));
}

} // namespace tarvicon
