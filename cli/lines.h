// The line the command writes for a reported record: text or JSON. Free of
// application state, so a fuzz target can compile lines.cpp on its own.
#pragma once

#include "cli/record.h"

#include <string>

namespace cli {

// "ok", "error" or "markers-lost".
const char* StatusWord(const Record& record);

// INDEX<TAB>ok<TAB>VALUE, INDEX<TAB>error<TAB>CODE or INDEX<TAB>markers-lost.
std::string TextLine(const Record& record);

// {"index":...,"url":...,"status":...}; with `stamped`, "time" first.
std::string JsonLine(const Record& record, bool stamped);

} // namespace cli
