#include "inet/timeouts.h"

#include <atomic>

namespace inet {
namespace {

// Set by a test's main thread while requests may be opened on others.
std::atomic<std::chrono::milliseconds::rep> g_connectMs{Timeouts{}.connect.count()};
std::atomic<std::chrono::seconds::rep> g_stallSeconds{Timeouts{}.stall.count()};

} // namespace

Timeouts CurrentTimeouts()
{
    return {std::chrono::milliseconds(g_connectMs.load()),
            std::chrono::seconds(g_stallSeconds.load())};
}

void SetTimeoutsForTesting(const Timeouts& timeouts)
{
    g_connectMs.store(timeouts.connect.count());
    g_stallSeconds.store(timeouts.stall.count());
}

} // namespace inet
