// A value as a browser shows it, found in the page's bytes: users copy values
// from the browser, where &nbsp;&euro; reads as a space and a euro sign.
#pragma once

#include <optional>
#include <string_view>

namespace suggest {

// The bytes of page that read as value once references are decoded, runs of
// white space and no-break spaces are one space and the page's character
// set is read (Latin-1 and Windows-1252 as well as UTF-8); the first such
// place, none when there is none.
std::optional<std::string_view> AsShown(std::string_view page, std::string_view value);

} // namespace suggest
