// Bounds on the search for markers, so that a huge or repetitive page costs
// little; kept together so that they are tuned together.
#pragma once

#include <cstddef>

namespace suggest {

inline constexpr std::size_t kMaxMarker = 1024;
inline constexpr std::size_t kMaxGrowth = 32;
inline constexpr std::size_t kMaxAnchors = 400;
inline constexpr std::size_t kLongText = 48;
inline constexpr std::size_t kFromChoices = 4;
inline constexpr std::size_t kTagStartReach = 3;
inline constexpr std::size_t kMaxCuts = 4000;
// Occurrences of an example after the first that are compared with the first.
inline constexpr std::size_t kMatchedOccurrences = 1000;
// How far before the value a first marker may lie, the start of the markup aside.
inline constexpr std::size_t kMaxReach = 16384;

} // namespace suggest
