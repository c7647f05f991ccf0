// The session and request behind an HINTERNET, with the libcurl handles they
// own. Private to the internet layer.
#pragma once

#include "inet/decoder.h"
#include "inet/parkedbuffer.h"
#include "inet/wininet.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct InternetHandle
{
    enum class Kind
    {
        Session,
        Request
    };

    explicit InternetHandle(Kind k) : kind(k) {}
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    const Kind kind;
};

namespace inet {

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

struct Session;

struct Request final : InternetHandle
{
    Request(Session& owner, CURLM* multi)
        : InternetHandle(Kind::Request), owner(owner), multi(multi)
    {}
    ~Request() override
    {
        if (added)
            curl_multi_remove_handle(multi, easy.get());
    }

    void Finish(CURLcode code)
    {
        finished = true;
        result = code;
    }

    Session& owner;
    CURLM* multi;
    EasyPtr easy;
    bool added = false;

    bool headersDone = false;     // the final response's header block is complete
    bool proxyRefused = false;    // a 407 block ended: final unless libcurl asks again
    bool locationInBlock = false; // the current header block names a redirect target
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;

    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's message for `result`
    ListPtr headers;                      // the conditional ones
    std::string validatorKey;             // empty: no table to answer to
    std::uint64_t maxBody = 0;
    std::uint64_t received = 0; // body bytes handed on (decoded, when decoding)
    bool tooLarge = false;
    bool connectRefused = false; // the proxy's 407 to CONNECT stands as the response

    std::string contentEncoding; // of the current header block
    bool decoderChosen = false;
    std::unique_ptr<ContentDecoder> decoder; // none: the body is read as it came
    std::string decodeError;
    inet::ParkedBuffer parked; // coded bytes when there is a decoder
    char* dest = nullptr;      // free part of the buffer of the read in progress
    std::size_t destRoom = 0;
};

struct Session final : InternetHandle
{
    Session() : InternetHandle(Kind::Session) {}

    MultiPtr multi;
    std::string agent;
    std::string proxy;
    bool explicitProxy = false;
    std::string proxyUser;
    std::string proxyPassword;
    bool decoding = false;
    std::uint64_t maxBody = 0;
    std::string caFile;
    inet::ValidatorTable* validators = nullptr;
    std::vector<std::unique_ptr<Request>> requests; // after `multi`: destroyed before it
};

inline Request* AsRequest(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Request ? static_cast<Request*>(handle)
                                                                   : nullptr;
}

inline Session* AsSession(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Session ? static_cast<Session*>(handle)
                                                                   : nullptr;
}

} // namespace inet
