// How a run with --text or --number reads its pages: the functions of
// pagetext.h, reached through the command's module so that other runs start
// without the HTML parser.
#pragma once

#include "values/pagetext.h"

#include <string>
#include <string_view>

namespace cli {

struct PageReader
{
    std::string (*headerCharset)(std::string_view contentType);
    std::string (*metaCharset)(std::string_view head);
    ValueText (*pageText)(std::string_view bytes, const std::string& charset);
};

} // namespace cli
