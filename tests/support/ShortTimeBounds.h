#pragma once

#include "IdHTTP.h"

// Shortens the total bound of every HTTP request while it lives, so that a
// test sees a bound of the program run out in a fraction of its length.
namespace test_support {

class ShortTimeBounds final {
public:
    // A second of every bound lasts this many milliseconds.
    explicit ShortTimeBounds(int millisecondsPerSecond) {
        TIdHTTP::SetTestTimeScale(millisecondsPerSecond);
    }
    ~ShortTimeBounds() { TIdHTTP::SetTestTimeScale(0); }
    ShortTimeBounds(const ShortTimeBounds&) = delete;
    ShortTimeBounds& operator=(const ShortTimeBounds&) = delete;
};

} // namespace test_support
