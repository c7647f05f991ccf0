// The internet layer's time-outs, internal: the program keeps the defaults
// (60 s to connect, 30 s in a row under 1 byte/s); tests and fuzz targets
// shorten them so a silent server costs them seconds, not minutes. A change
// applies to requests opened after it.
#pragma once

#include <chrono>

namespace inet {

struct Timeouts
{
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    std::chrono::seconds stall{30}; // libcurl counts a stall in whole seconds
};

Timeouts CurrentTimeouts();
void SetTimeoutsForTesting(const Timeouts& timeouts);

} // namespace inet
