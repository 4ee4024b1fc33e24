#pragma once
#include "core/clock.h"

namespace nobrel::testing {

/// A clock that stands still at the time it is given.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
    std::chrono::system_clock::time_point now() const override { return at_; }
    void set(std::chrono::system_clock::time_point at) { at_ = at; }

private:
    std::chrono::system_clock::time_point at_;
};

}  // namespace nobrel::testing
