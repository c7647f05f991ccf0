// Polls for a state of another process that no event announces; the answer,
// not the time waited, is what a test relies on.
#pragma once

#include "support/command.h"

#include <chrono>
#include <thread>

template <class Condition> bool WaitUntil(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
