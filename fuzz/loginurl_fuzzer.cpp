// LoginURL judged by libcurl's own URL parser: with a user name and a URL that
// begins with "http://" in any letter case, the result names exactly the
// given user, password, host, port, path, query and fragment; otherwise it is
// the URL unchanged.
#include "fuzz/check.h"
#include "skimlet/skimlet.h"

#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace {

struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A part as stored in the URL, still percent-encoded; none when absent.
std::optional<std::string> Part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

std::string Decoded(const std::optional<std::string>& part)
{
    return part ? QByteArray::fromPercentEncoding(QByteArray::fromStdString(*part)).toStdString()
                : std::string();
}

// The URL as the request sees it: up to its first zero byte.
Url Parse(const std::string& text)
{
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return nullptr;
    return url;
}

bool StartsWithHttp(const std::string& url)
{
    return url.size() >= 7 && QByteArray::fromStdString(url.substr(0, 7)).toLower() == "http://";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string user = input.ConsumeRandomLengthString(64);
    const std::string password = input.ConsumeRandomLengthString(64);
    std::string url;
    // Mostly an http URL with the prefix in a fuzzed letter case.
    if (input.ConsumeBool()) {
        const std::uint8_t cases = input.ConsumeIntegral<std::uint8_t>();
        url = "http://";
        for (int i = 0; i < 4; ++i) {
            if (cases & (1u << i))
                url[static_cast<std::size_t>(i)] =
                    static_cast<char>(url[static_cast<std::size_t>(i)] - 'a' + 'A');
        }
    }
    url += input.ConsumeRemainingBytesAsString();

    const std::string result = TSkimlet::LoginURL(url, user, password);
    if (user.empty() || !StartsWithHttp(url)) {
        FUZZ_CHECK(result == url, "changed a URL that takes no login part");
        return 0;
    }
    const std::string rest = url.substr(7);
    FUZZ_CHECK(result.compare(0, 7, "http://") == 0, "the prefix is not \"http://\"");
    FUZZ_CHECK(result.size() >= rest.size() &&
                   result.compare(result.size() - rest.size(), rest.size(), rest) == 0,
               "the rest of the URL changed");

    // The judge: where libcurl reads the URL without a login part as naming no
    // user, it must read the result as the same address with exactly this login.
    // Not judged: a URL with no host right behind "http://", which libcurl
    // takes leniently ("http:///host/") and no login part can follow.
    if (rest.empty() || rest[0] == '/' || rest[0] == '\\')
        return 0;
    const Url plain = Parse("http://" + rest);
    if (!plain || Part(plain.get(), CURLUPART_USER) || Part(plain.get(), CURLUPART_PASSWORD))
        return 0;
    const Url login = Parse(result);
    FUZZ_CHECK(login, "libcurl refuses the result");
    FUZZ_CHECK(Decoded(Part(login.get(), CURLUPART_USER)) == user, "the user name differs");
    FUZZ_CHECK(Decoded(Part(login.get(), CURLUPART_PASSWORD)) == password, "the password differs");
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT, CURLUPART_PATH,
                                 CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_OPTIONS}) {
        FUZZ_CHECK(Part(plain.get(), part) == Part(login.get(), part), "URL part %d differs",
                   static_cast<int>(part));
    }
    return 0;
}
