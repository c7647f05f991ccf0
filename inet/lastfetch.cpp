// The calling thread's record of its last fetch, with the wording of the
// failures of a transfer.
#include "inet/lastfetch.h"

#include "inet/handle.h"

#include <cstring>
#include <string>
#include <utility>

namespace inet {
namespace {

// The calling thread's last failure, read by InternetGetLastResponseInfoA.
struct LastFailure
{
    DWORD error = 0;
    std::string text;
};
thread_local LastFailure t_lastFailure;
thread_local DWORD t_lastRetryAfter = 0;
thread_local std::string t_lastContentType;

// 61440 as "61,440".
std::string WithThousands(curl_off_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

} // namespace

void SetLastFailure(DWORD error, std::string text)
{
    t_lastFailure.error = error;
    t_lastFailure.text = std::move(text);
}

void SetCurlFailure(CURLcode code, const char* detail)
{
    SetLastFailure(static_cast<DWORD>(code), detail && *detail ? detail : curl_easy_strerror(code));
}

void SetTransferFailure(const Request& r)
{
    curl_off_t received = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(r.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(r.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (r.tooLarge || r.result == CURLE_FILESIZE_EXCEEDED)
        SetLastFailure(static_cast<DWORD>(CURLE_FILESIZE_EXCEEDED),
                       "the page is larger than " + std::to_string(r.maxBody) + " bytes");
    else if (!r.decodeError.empty())
        SetLastFailure(static_cast<DWORD>(CURLE_BAD_CONTENT_ENCODING), r.decodeError);
    else if (r.result == CURLE_PARTIAL_FILE && announced > 0)
        SetLastFailure(static_cast<DWORD>(r.result),
                       "transfer ended early: " + WithThousands(received) + " of " +
                           WithThousands(announced) + " bytes");
    else
        SetCurlFailure(r.result, r.errorText);
}

void SetOpenFailure(const Request& r)
{
    if (r.finished && r.result != CURLE_OK)
        SetTransferFailure(r);
    else
        SetLastFailure(static_cast<DWORD>(CURLE_FAILED_INIT), "the request could not be started");
}

void SetLastResponse(DWORD retryAfter, std::string contentType)
{
    t_lastRetryAfter = retryAfter;
    t_lastContentType = std::move(contentType);
}

} // namespace inet

bool InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* bufferLength)
{
    if (!error || !bufferLength)
        return false;
    *error = inet::t_lastFailure.error;
    const std::string& text = inet::t_lastFailure.text;
    if (!buffer || *bufferLength <= text.size()) {
        *bufferLength = static_cast<DWORD>(text.size() + 1);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bufferLength = static_cast<DWORD>(text.size());
    return true;
}

const char* InternetGetLastContentType()
{
    return inet::t_lastContentType.c_str();
}

DWORD InternetGetLastRetryAfter()
{
    return inet::t_lastRetryAfter;
}
