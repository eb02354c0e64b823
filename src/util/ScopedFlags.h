#pragma once
// A re-entrancy flag raised (or lowered) for one scope: every way out, an exception too, gives
// the flag back the value it had before.

#include <utility>

namespace tarvicon {

class TScopedFlag {
public:
    TScopedFlag(bool& flag, bool value) : flag_(flag), saved_(std::exchange(flag, value)) {}
    ~TScopedFlag() { flag_ = saved_; }
    TScopedFlag(const TScopedFlag&) = delete;
    TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
    bool& flag_;
    const bool saved_;
};

} // namespace tarvicon
