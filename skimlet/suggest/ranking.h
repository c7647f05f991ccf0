// Ranking the candidates: the markers most likely to hold on the template's
// other pages are tried first, and the first that cuts every example is taken.
#pragma once

#include "skimlet/suggest/candidates.h"
#include "skimlet/suggest/verify.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TMarkers;

namespace suggest {

// The best-ranked markers made of the candidates for the value at v of page
// that cut every example; none when none of the first kMaxCuts tried does.
std::optional<TMarkers> RankedMarkers(std::string_view page, std::size_t v,
                                      const TCandidates& candidates,
                                      const std::vector<Placed>& examples);

// Otherwise any bytes: the nearest anchor with the shortest second marker
// found first after it, within `before` bytes of the value, and the end
// marker `end`.
std::optional<TMarkers> FallbackMarkers(std::string_view page, std::size_t v, std::size_t before,
                                        const std::vector<Span>& anchors, const std::string& end,
                                        const std::vector<Placed>& examples);

} // namespace suggest
