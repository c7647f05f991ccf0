// Decoders for the codings --compressed asks for: deflate and gzip (zlib), br
// (libbrotli) and zstd (libzstd). The layer decodes rather than libcurl so
// that each step writes no more than the room the reader offers: a page that
// unpacks a millionfold is read piece by piece like any other. Private to the
// internet layer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace inet {

class ContentDecoder
{
public:
    virtual ~ContentDecoder() = default;

    // Decodes from in into out until the input is used up, out is full or the
    // stream ends, moving both past what was used. Output the step could not
    // place is held and comes first in the next step; with room left over,
    // nothing is held. False on corrupt data, with the reason in Error().
    virtual bool Decode(const char*& in, std::size_t& inSize, char*& out, std::size_t& outRoom) = 0;
    const std::string& Error() const { return m_error; }

protected:
    std::string m_error;
};

// The decoder for a Content-Encoding header's value: nullptr for none or
// "identity", and for a coding it cannot decode, with the reason in `error`.
std::unique_ptr<ContentDecoder> MakeContentDecoder(std::string_view coding, std::string& error);

} // namespace inet
