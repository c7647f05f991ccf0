// How the command divides a list of items: into runs that share one download,
// into takes for child processes, and into shards for many machines. Each
// function is pure, so a parent and its children compute the same division
// from the same URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Items first to end - 1 of the design's list.
struct ItemRange
{
    std::int32_t first = 0;
    std::int32_t end = 0;

    std::int32_t size() const { return end - first; }
    bool operator==(const ItemRange&) const = default;
};

// Consecutive items that a collection handles with one download: a new run
// starts where the URL changes to a non-empty one. Items with an empty URL
// stay with the run before them: after a URL a collection fetches (and fails)
// them, at the head of a list it skips them, so they must not head a part. At
// the start of the list they form a run of their own.
std::vector<ItemRange> SameURLRuns(const std::vector<std::string>& urls);

// FNV-1a (64 bits) of the URL's host, lower-cased and ASCII-encoded as QUrl
// gives it; "" for a URL without a host. Written out so that a shard holds the
// same items on every machine and with every version.
std::uint64_t HostHash(std::string_view url);

// The runs of shard `index` of `count`: those whose first URL's HostHash
// modulo `count` is `index`, in order.
std::vector<ItemRange> ShardRuns(const std::vector<ItemRange>& runs,
                                 const std::vector<std::string>& urls, int index, int count);

// How many of the `remaining` runs of a queue a part takes at once, from 1 to
// kLargestTake: a share that shrinks as the queue does, so that the parts end
// together, and small enough that a slow site holds up few runs. Each take is
// one collection, with its own connections.
constexpr std::size_t kLargestTake = 32;
std::size_t TakeSize(std::size_t remaining, int parts);

// The runs divided where a collection must start afresh: between two runs that
// were not neighbours in the list but share a URL, one collection would take
// the second for a repeat of the first and fetch nothing.
std::vector<std::vector<ItemRange>> Collections(const std::vector<ItemRange>& runs,
                                                const std::vector<std::string>& urls);

} // namespace cli
