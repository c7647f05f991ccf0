#include "inet/decoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

namespace inet {
namespace {

// What follows the end of the coded stream is not the page.
void SkipAll(const char*& in, std::size_t& inSize)
{
    in += inSize;
    inSize = 0;
}

// zlib counts in uInt; larger steps are simply cut into several.
uInt Clamp(std::size_t size)
{
    return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
}

class ZlibDecoder final : public ContentDecoder
{
public:
    // gzip, or deflate, which servers send with the zlib wrapper or without.
    explicit ZlibDecoder(bool gzip) : m_gzip(gzip) {}
    ~ZlibDecoder() override
    {
        if (m_started)
            inflateEnd(&m_stream);
    }

    bool Decode(const char*& in, std::size_t& inSize, char*& out, std::size_t& outRoom) override
    {
        if (!m_started && !Start(in, inSize))
            return m_error.empty();
        while (!m_ended && outRoom > 0) {
            m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            m_stream.avail_in = Clamp(inSize);
            m_stream.next_out = reinterpret_cast<Bytef*>(out);
            m_stream.avail_out = Clamp(outRoom);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t used = Clamp(inSize) - m_stream.avail_in;
            const std::size_t written = Clamp(outRoom) - m_stream.avail_out;
            in += used;
            inSize -= used;
            out += written;
            outRoom -= written;
            if (status == Z_STREAM_END) {
                m_ended = true;
            } else if (status == Z_BUF_ERROR || (status == Z_OK && used == 0 && written == 0)) {
                break; // needs more input
            } else if (status != Z_OK) {
                m_error = std::string(m_gzip ? "gzip" : "deflate") +
                          " data: " + (m_stream.msg ? m_stream.msg : "corrupt");
                return false;
            }
        }
        if (m_ended)
            SkipAll(in, inSize);
        return true;
    }

private:
    // The wrapper is told by the first two bytes (RFC 1950's header check).
    bool Start(const char* in, std::size_t inSize)
    {
        int windowBits = 15 + 16;
        if (!m_gzip) {
            if (inSize < 2)
                return false;
            const auto b0 = static_cast<unsigned char>(in[0]);
            const auto b1 = static_cast<unsigned char>(in[1]);
            const bool wrapped = (b0 & 0x0f) == Z_DEFLATED && (b0 * 256 + b1) % 31 == 0;
            windowBits = wrapped ? 15 : -15;
        }
        if (inflateInit2(&m_stream, windowBits) != Z_OK) {
            m_error = "out of memory for the decoder";
            return false;
        }
        m_started = true;
        return true;
    }

    const bool m_gzip;
    z_stream m_stream{};
    bool m_started = false;
    bool m_ended = false;
};

class BrotliDecoder final : public ContentDecoder
{
public:
    BrotliDecoder() : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}

    bool Decode(const char*& in, std::size_t& inSize, char*& out, std::size_t& outRoom) override
    {
        if (!m_state) {
            m_error = "out of memory for the decoder";
            return false;
        }
        if (m_ended) {
            SkipAll(in, inSize);
            return true;
        }
        auto next = reinterpret_cast<const std::uint8_t*>(in);
        auto nextOut = reinterpret_cast<std::uint8_t*>(out);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            m_state.get(), &inSize, &next, &outRoom, &nextOut, nullptr);
        in = reinterpret_cast<const char*>(next);
        out = reinterpret_cast<char*>(nextOut);
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            m_error = std::string("br data: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state.get()));
            return false;
        }
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            m_ended = true;
            SkipAll(in, inSize);
        }
        return true;
    }

private:
    struct Free
    {
        void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
    };
    std::unique_ptr<BrotliDecoderState, Free> m_state;
    bool m_ended = false;
};

class ZstdDecoder final : public ContentDecoder
{
public:
    ZstdDecoder() : m_context(ZSTD_createDCtx())
    {
        // The largest window the zstd coding for HTTP allows (8 MiB): a frame
        // may not make the decoder hold more.
        if (m_context)
            ZSTD_DCtx_setParameter(m_context.get(), ZSTD_d_windowLogMax, 23);
    }

    bool Decode(const char*& in, std::size_t& inSize, char*& out, std::size_t& outRoom) override
    {
        if (!m_context) {
            m_error = "out of memory for the decoder";
            return false;
        }
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outRoom, 0};
        // Frames follow one another until the input ends or the room is used.
        while (output.pos < output.size && (input.pos < input.size || m_flushing)) {
            const std::size_t outBefore = output.pos;
            const std::size_t inBefore = input.pos;
            const std::size_t status = ZSTD_decompressStream(m_context.get(), &output, &input);
            if (ZSTD_isError(status)) {
                m_error = std::string("zstd data: ") + ZSTD_getErrorName(status);
                return false;
            }
            // A full output may leave decoded bytes inside the context.
            m_flushing = output.pos == output.size && status != 0;
            if (output.pos == outBefore && input.pos == inBefore)
                break;
        }
        in += input.pos;
        inSize -= input.pos;
        out += output.pos;
        outRoom -= output.pos;
        return true;
    }

private:
    struct Free
    {
        void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
    };
    std::unique_ptr<ZSTD_DCtx, Free> m_context;
    bool m_flushing = false;
};

std::string Lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::unique_ptr<ContentDecoder> MakeContentDecoder(std::string_view coding, std::string& error)
{
    error.clear();
    const std::string name = Lowered(coding);
    if (name.empty() || name == "identity")
        return nullptr;
    if (name == "gzip" || name == "x-gzip")
        return std::make_unique<ZlibDecoder>(true);
    if (name == "deflate")
        return std::make_unique<ZlibDecoder>(false);
    if (name == "br")
        return std::make_unique<BrotliDecoder>();
    if (name == "zstd")
        return std::make_unique<ZstdDecoder>();
    error = "cannot decode the page's Content-Encoding: " + std::string(coding);
    return nullptr;
}

} // namespace inet
