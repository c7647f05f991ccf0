/*
 * Cuts a URL list into index ranges of neighbouring items, then filters or regroups those ranges
 * without splitting one. ShardRuns and Collections look ranges up in the URL vector, so they need
 * the list that SameURLRuns made them from. TakeSize works from counts alone.
 */
#include "cli/parts/partition.h"

#include <QString>
#include <QUrl>

#include <algorithm>

namespace cli {

std::vector<ItemRange> SameURLRuns(const std::vector<std::string>& urls)
{
    std::vector<ItemRange> runs;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // Compares with the item just before, not with the run's first URL, so the list "a", "",
        // "a" gives {0,2} and {2,3}. The test for no runs comes first because urls[i - 1] does not
        // exist at 0.
        if (runs.empty() || (!urls[i].empty() && urls[i] != urls[i - 1]))
            runs.push_back({index, index + 1});
        else
            runs.back().end = index + 1;
    }
    return runs;
}

std::uint64_t HostHash(std::string_view url)
{
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    const QByteArray host = parsed.host(QUrl::FullyEncoded).toLower().toUtf8();
    // Without a host this start value is returned as it is, so all such runs fall into one shard.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : host) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::vector<ItemRange> ShardRuns(const std::vector<ItemRange>& runs,
                                 const std::vector<std::string>& urls, int index, int count)
{
    std::vector<ItemRange> shard;
    for (const ItemRange& run : runs) {
        if (HostHash(urls.at(static_cast<std::size_t>(run.first))) %
                static_cast<std::uint64_t>(count) ==
            static_cast<std::uint64_t>(index))
            shard.push_back(run);
    }
    return shard;
}

std::size_t TakeSize(std::size_t remaining, int parts)
{
    // An eighth of a fair share: the first takes of a long list are still few
    // collections, the last ones single runs.
    const std::size_t share = remaining / (8 * static_cast<std::size_t>(std::max(parts, 1)));
    // With 4 parts, 2000 runs give 62, cut to 32, and 31 runs give 0, raised to 1. An empty queue
    // gives 1 too.
    return std::clamp<std::size_t>(share, 1, kLargestTake);
}

std::vector<std::vector<ItemRange>> Collections(const std::vector<ItemRange>& runs,
                                                const std::vector<std::string>& urls)
{
    std::vector<std::vector<ItemRange>> collections;
    for (std::size_t j = 0; j < runs.size(); ++j) {
        const bool fresh = j == 0 || (runs[j].first != runs[j - 1].end &&
                                      urls.at(static_cast<std::size_t>(runs[j].first)) ==
                                          urls.at(static_cast<std::size_t>(runs[j - 1].end - 1)));
        if (fresh)
            collections.emplace_back();
        collections.back().push_back(runs[j]);
    }
    return collections;
}

} // namespace cli
