// A chart line as SVG text, for pages that need no script and no Qt widgets:
// a sparkline for a table row and a chart with axes for an item's page.
#pragma once

#include "history/chartdata.h"

#include <string>
#include <string_view>

namespace cli {

// Text as XML and HTML take it: & < > " ' escaped, NUL as U+FFFD.
std::string EscapeMarkup(std::string_view text);

// A small line without axes or text, `width` x `height` pixels; failed runs
// and lost markers as marks along the bottom.
std::string SvgSparkline(const ChartLine& line, int width, int height);

// The line with its value axis (titled with the line's name), a time axis in
// UTC, the least and greatest labelled, and a legend of what is marked.
std::string SvgChart(const ChartLine& line, int width, int height);

} // namespace cli
