#include "cli/selection.h"

#include "skimlet/skimlet.h"

#include <string>

namespace cli {
namespace {

struct ItemWords
{
    std::string url, first, from, to;
};

void SetItems(TSkimlet& collector, const std::vector<ItemWords>& all,
              const std::vector<std::int32_t>& indexes)
{
    collector.Data()->Clear();
    for (const std::int32_t i : indexes) {
        const ItemWords& words = all[static_cast<std::size_t>(i)];
        TSkimletItem* item = collector.Data()->Add();
        item->SetURL(words.url);
        item->SetScanFirst(words.first);
        item->SetScanFrom(words.from);
        item->SetScanTo(words.to);
    }
}

} // namespace

void RunSelection(TSkimlet& collector, const std::vector<ItemRange>& runs,
                  const std::function<void()>& collect, const RunEvents& events)
{
    std::vector<std::int32_t> indexes; // of the items the collector holds, in the whole list
    collector.SetOnProgress([&](TObject*, std::int32_t i) { events.scanned(indexes.at(i)); });
    collector.SetOnData(
        [&](TObject*, std::int32_t i, std::string value) { events.value(indexes.at(i), value); });
    collector.SetOnCollectError(
        [&](TObject*, std::int32_t i, std::int32_t code) { events.error(indexes.at(i), code); });

    std::vector<ItemWords> all;
    std::vector<std::string> urls;
    for (std::int32_t i = 0; i < collector.Data()->Count(); ++i) {
        const TSkimletItem* item = collector.Data()->Items(i);
        all.push_back({item->URL(), item->ScanFirst(), item->ScanFrom(), item->ScanTo()});
        urls.push_back(item->URL());
    }
    std::size_t selected = 0;
    for (const ItemRange& run : runs)
        selected += static_cast<std::size_t>(run.size());
    if (selected == all.size()) { // every item: the plain run
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(all.size()); ++i)
            indexes.push_back(i);
        collect();
        return;
    }
    for (const std::vector<ItemRange>& collection : Collections(runs, urls)) {
        indexes.clear();
        for (const ItemRange& run : collection)
            for (std::int32_t i = run.first; i < run.end; ++i)
                indexes.push_back(i);
        SetItems(collector, all, indexes);
        collect();
    }
}

} // namespace cli
