#pragma once
// A piece of work between an opening and a closing call (an update, an operation, a structure
// change). The closing call runs however the work ends, and outside any destructor, so what it
// does (telling listeners, repainting) may itself raise.

#include <utility>

namespace tarvicon {

template <typename Begin, typename End, typename Work>
void Bracketed(Begin&& begin, End&& end, Work&& work) {
    std::forward<Begin>(begin)();
    try {
        std::forward<Work>(work)();
    } catch (...) {
        end();
        throw;
    }
    end();
}

} // namespace tarvicon
