// The marker cut of a run on its own, so the benchmarks can time it: the text
// after the first occurrence of the item's ScanFirst, then of its ScanFrom, up
// to its ScanTo; none when a marker is empty or absent. It points into page.
#pragma once

#include <optional>
#include <string_view>

class TSkimletItem;

std::optional<std::string_view> CutValue(std::string_view page, const TSkimletItem& item);
