// The command and the collector against real servers from Debian: Squid as
// the proxy (with and without authentication, and one that refuses), nginx as
// the site (plain, gzip, chunked, ETags, TLS with HTTP/2 and a test CA).
#include "support/commandtest.h"
#include "support/peers.h"

#include "inet/wininet.h"
#include "loopback/httpserver.h"
#include "skimlet/skimlet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret:w0rd"; // a colon: Basic must carry it whole
constexpr std::uint64_t kBombSize = 64u << 20;

// A page of `size` bytes with the quote `value` in its middle.
std::string QuotePage(const std::string& value, std::size_t size)
{
    const std::string quote = "<TR>" + kFirst + "<TD " + kFrom + value + kTo + "</TR>\n";
    std::string filler;
    for (int row = 0; filler.size() < size / 2; ++row)
        filler += "<TR><TD>row " + std::to_string(row) + "</TD><TD>" +
                  std::to_string(row * 7919 % 1000) + ".25</TD></TR>\n";
    return "<HTML><TABLE>\n" + filler + quote + filler + "</TABLE></HTML>\n";
}

// zlib's coding of `size` bytes of `filler` (MiB by MiB), then `tail`: a few
// tens of kilobytes on the wire. windowBits tells the wrapper: 15 + 16 gzip,
// 15 zlib, -15 none (raw deflate, which some servers send for "deflate").
std::string ZlibCoded(int windowBits, std::uint64_t size, char filler, const std::string& tail)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, size + tail.size()), '\0');
    const std::vector<unsigned char> block(1 << 20, static_cast<unsigned char>(filler));
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    for (std::uint64_t left = size; left > 0; left -= block.size()) {
        stream.next_in = const_cast<Bytef*>(block.data());
        stream.avail_in = static_cast<uInt>(block.size());
        deflate(&stream, Z_NO_FLUSH);
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tail.data()));
    stream.avail_in = static_cast<uInt>(tail.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Gzip(std::uint64_t size, char filler, const std::string& tail = {})
{
    return ZlibCoded(15 + 16, size, filler, tail);
}

// The same page in the other codings, made MiB by MiB as well.
std::string Zstd(std::uint64_t size, char filler, const std::string& tail)
{
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                       ZSTD_freeCCtx);
    const std::string block(1 << 20, filler);
    std::string out;
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    auto feed = [&](const std::string& data, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        std::size_t left = 0;
        do {
            ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
            left = ZSTD_compressStream2(context.get(), &o, &in, mode);
            out.append(chunk.data(), o.pos);
        } while (in.pos < in.size || (mode == ZSTD_e_end && left > 0));
    };
    for (std::uint64_t left = size; left > 0; left -= block.size())
        feed(block, ZSTD_e_continue);
    feed(tail, ZSTD_e_end);
    return out;
}

std::string Brotli(std::uint64_t size, char filler, const std::string& tail)
{
    const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, 5);
    const std::string block(1 << 20, filler);
    std::string out;
    auto feed = [&](const std::string& data, BrotliEncoderOperation op) {
        std::size_t availIn = data.size();
        auto nextIn = reinterpret_cast<const std::uint8_t*>(data.data());
        do {
            std::size_t availOut = 0;
            BrotliEncoderCompressStream(state.get(), op, &availIn, &nextIn, &availOut, nullptr,
                                        nullptr);
            std::size_t size = 0;
            const std::uint8_t* bytes = BrotliEncoderTakeOutput(state.get(), &size);
            out.append(reinterpret_cast<const char*>(bytes), size);
        } while (availIn > 0 || BrotliEncoderHasMoreOutput(state.get()) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state.get())));
    };
    for (std::uint64_t left = size; left > 0; left -= block.size())
        feed(block, BROTLI_OPERATION_PROCESS);
    feed(tail, BROTLI_OPERATION_FINISH);
    return out;
}

// What the servers show: who logged in and which encodings were asked for.
const char* const kLocations = R"(
  location = /whoami { return 200 "<p>user:[$remote_user] enc:[$http_accept_encoding]</p>"; }
  location /chunked/ { ssi on; }
  location /bomb/ { gzip_static on; }
  location = /hook { return 204; }
)";

class PeersTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_www = new QTemporaryDir;
        const QDir www(s_www->path());
        www.mkdir("chunked");
        www.mkdir("bomb");
        QFile::setPermissions(s_www->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther);
        peers::WriteText(www.filePath("quote.html"), QuotePage("12.5", 120'000));
        peers::WriteText(www.filePath("chunked/quote.html"), QuotePage("12.5", 120'000));
        peers::WriteText(www.filePath("bomb/page.html.gz"), Gzip(kBombSize, '\0'));
        // One read of it decodes to more than libcurl holds for a paused transfer.
        peers::WriteText(www.filePath("bomb/quote.html.gz"),
                         Gzip(kBombSize + (16u << 20), ' ',
                              "<TR>" + kFirst + "<TD " + kFrom + "80" + kTo + "</TR>\n"));
        s_ca = new peers::TestCA;
        s_nginx = new peers::Nginx(s_www->path(), *s_ca, kLocations);
    }
    static void TearDownTestSuite()
    {
        delete std::exchange(s_squid, nullptr);
        delete std::exchange(s_nginx, nullptr);
        delete std::exchange(s_ca, nullptr);
        delete std::exchange(s_www, nullptr);
    }
    void SetUp() override
    {
        if (!s_ca->ok() || !s_nginx->ok())
            GTEST_SKIP() << "the servers did not start (see the failure above)";
    }

    // Squid takes seconds to start and to stop: only the tests of proxies have it.
    static const peers::Squid& Squid()
    {
        if (!s_squid)
            s_squid = new peers::Squid(kUser, kPassword);
        EXPECT_TRUE(s_squid->ok()) << "squid did not start (see the failure above)";
        return *s_squid;
    }

    static QString WwwFile(const QString& name) { return QDir(s_www->path()).filePath(name); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = CleanEnvironment();
        environment.insert("TMPDIR", m_tmp.path());
        // Only the system's authorities, unless a test names its own.
        environment.remove("CURL_CA_BUNDLE");
        environment.remove("SSL_CERT_FILE");
        return environment;
    }

    Result Run(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        Command command(m_dir.path(), "skimlet");
        return command.Run(SKIMLET_CLI, arguments, environment);
    }
    Result Run(const QStringList& arguments) { return Run(arguments, Environment()); }

    static QStringList ItemArguments(const std::string& url, const std::string& first = kFirst,
                                     const std::string& from = kFrom, const std::string& to = kTo)
    {
        return {"--item", QString::fromStdString(url), QString::fromStdString(first),
                QString::fromStdString(from), QString::fromStdString(to)};
    }
    // Cuts the user name that nginx saw.
    static QStringList WhoAmI(const std::string& url)
    {
        return ItemArguments(url, "<p>", "user:[", "]");
    }

    QString Write(const QString& name, const std::string& text)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(peers::WriteText(path, text));
        return path;
    }

    static inline QTemporaryDir* s_www = nullptr;
    static inline peers::TestCA* s_ca = nullptr;
    static inline peers::Nginx* s_nginx = nullptr;
    static inline peers::Squid* s_squid = nullptr;
    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
};

// The user name reaches the proxy from --user, --proxy-user and the design's
// ProxyUserID alike; the origin gets the URL's login part over http (as
// LoginURL has it) and nothing over https, where the URL is left alone, nor
// anything with --proxy-user.
struct CredentialCase
{
    const char* name;
    bool fromDesign;
    bool tls;
    bool proxyOnly = false; // --proxy-user: the origin sees no login
};

void PrintTo(const CredentialCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProxyCredentialsTest : public PeersTest, public testing::WithParamInterface<CredentialCase>
{};

TEST_P(ProxyCredentialsTest, ReachTheProxy)
{
    const CredentialCase& c = GetParam();
    const std::string url = c.tls ? s_nginx->tlsURL("/whoami") : s_nginx->url("/whoami");
    const QString proxy = QString::fromStdString(Squid().address(peers::Squid::Authenticating));
    QStringList arguments{"--cacert", s_ca->caFile()};
    if (c.fromDesign) {
        arguments << Write("design.json",
                           R"({"class":"TSkimlet","properties":{"Proxy":")" + proxy.toStdString() +
                               R"(","ProxyUserID":")" + kUser + R"(","Data":[{"URL":")" + url +
                               R"(","ScanFirst":"<p>","ScanFrom":"user:[","ScanTo":"]"}]}})");
    } else {
        arguments << "--proxy" << proxy << (c.proxyOnly ? "--proxy-user" : "--user") << kUser
                  << WhoAmI(url);
    }
    QProcessEnvironment environment = Environment();
    environment.insert("SKIMLET_PASSWORD", kPassword);
    const Result result = Run(arguments, environment);
    EXPECT_EQ(result.out,
              c.tls || c.proxyOnly ? "0\tok\t\n" : "0\tok\t" + std::string(kUser) + "\n")
        << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Peers, ProxyCredentialsTest,
                         testing::Values(CredentialCase{"user_option_http", false, false},
                                         CredentialCase{"user_option_https", false, true},
                                         CredentialCase{"design_http", true, false},
                                         CredentialCase{"design_https", true, true},
                                         CredentialCase{"proxy_user_http", false, false, true},
                                         CredentialCase{"proxy_user_https", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 407 that remains names the proxy in the summary and in the JSON line.
TEST_F(PeersTest, AWrongPasswordIsReportedAsTheProxysRefusal)
{
    const std::string address = Squid().address(peers::Squid::Authenticating);
    const std::string reason = "proxy authentication failed at " + address;
    for (const std::string& url : {s_nginx->url("/whoami"), s_nginx->tlsURL("/whoami")}) {
        QProcessEnvironment environment = Environment();
        environment.insert("SKIMLET_PASSWORD", "wrong");
        const Result result = Run(QStringList{"--json", "--cacert", s_ca->caFile(), "--proxy",
                                              QString::fromStdString(address), "--user", kUser} +
                                      WhoAmI(url),
                                  environment);
        EXPECT_EQ(result.status, 1) << url;
        EXPECT_NE(result.out.find(R"("status":"error","code":407,"reason":")" + reason + "\""),
                  std::string::npos)
            << url << ": " << result.out;
        EXPECT_NE(result.err.find("item 0: page failed: 407, " + reason), std::string::npos)
            << url << ": " << result.err;
    }
}

// Without credentials: the open proxy serves both schemes, the refusing one
// neither.
TEST_F(PeersTest, ProxiesWithoutCredentials)
{
    struct Case
    {
        peers::Squid::Port port;
        bool tls;
        std::string out;
    };
    const std::vector<Case> cases = {
        {peers::Squid::Open, false, "0\tok\t12.5\n"},
        {peers::Squid::Open, true, "0\tok\t12.5\n"},
        {peers::Squid::Refusing, false, "0\terror\t403\n"},
        {peers::Squid::Refusing, true, "0\terror\t-1\n"}, // its 403 to CONNECT: no tunnel
    };
    for (const Case& c : cases) {
        const std::string url =
            c.tls ? s_nginx->tlsURL("/quote.html") : s_nginx->url("/quote.html");
        const Result result = Run(QStringList{"--cacert", s_ca->caFile(), "--proxy",
                                              QString::fromStdString(Squid().address(c.port))} +
                                  ItemArguments(url));
        EXPECT_EQ(result.out, c.out) << url << " via port " << c.port << ": " << result.err;
    }
}

// Accept-Encoding only with --compressed; then every page cuts the same value
// as the plain one, and fewer bytes cross the wire.
TEST_F(PeersTest, CompressedPagesCutTheSameValues)
{
    const Result plain = Run(ItemArguments(s_nginx->url("/whoami"), "<p>", "enc:[", "]"));
    EXPECT_EQ(plain.out, "0\tok\t\n");
    const Result asked = Run(QStringList{"--compressed"} +
                             ItemArguments(s_nginx->url("/whoami"), "<p>", "enc:[", "]"));
    EXPECT_EQ(asked.out, "0\tok\tdeflate, gzip, br, zstd\n");

    QStringList items;
    for (const std::string& url : {s_nginx->url("/quote.html"), s_nginx->url("/chunked/quote.html"),
                                   s_nginx->tlsURL("/quote.html")})
        items << ItemArguments(url);
    const std::string expected = "0\tok\t12.5\n1\tok\t12.5\n2\tok\t12.5\n";
    const Result uncompressed = Run(QStringList{"--cacert", s_ca->caFile()} + items);
    EXPECT_EQ(uncompressed.out, expected) << uncompressed.err;
    const Result compressed = Run(QStringList{"--compressed", "--cacert", s_ca->caFile()} + items);
    EXPECT_EQ(compressed.out, expected) << compressed.err;

    // nginx logs the body bytes it sent: the last two /quote.html requests over http.
    std::vector<long> sent;
    for (const QString& line : QString::fromStdString(s_nginx->accessLog()).split('\n'))
        if (line.startsWith("/quote.html 200 "))
            sent.push_back(line.section(' ', 2).toLong());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_LT(sent[sent.size() - 2] * 4, sent[sent.size() - 4]); // compressed against plain
}

// The test CA is trusted through --cacert or the standard variables, never
// by turning verification off; without it the page fails with the reason.
TEST_F(PeersTest, TlsWithAPrivateAuthority)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* variable;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"--cacert", {"--cacert", s_ca->caFile()}, nullptr, true},
        {"CURL_CA_BUNDLE", {}, "CURL_CA_BUNDLE", true},
        {"SSL_CERT_FILE", {}, "SSL_CERT_FILE", true},
        {"nothing", {}, nullptr, false},
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment = Environment();
        if (c.variable)
            environment.insert(c.variable, s_ca->caFile());
        const Result result =
            Run(c.arguments + QStringList{"--json"} + ItemArguments(s_nginx->tlsURL("/quote.html")),
                environment);
        if (c.trusted) {
            EXPECT_NE(result.out.find(R"("status":"ok","value":"12.5")"), std::string::npos)
                << c.name << ": " << result.out << result.err;
        } else {
            EXPECT_NE(result.out.find(R"("code":-1,"reason":"SSL certificate problem)"),
                      std::string::npos)
                << c.name << ": " << result.out;
        }
    }
    const Result missing =
        Run(QStringList{"--cacert", "no-such.pem"} + ItemArguments(s_nginx->tlsURL("/quote.html")));
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

// --post goes the pages' way: trusting the test CA from --cacert or the
// standard variables, and through the proxy with its login.
TEST_F(PeersTest, PostTakesThePagesWay)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        const char* variable;
        std::string hook;
        bool delivered;
    };
    const QString ca = s_ca->caFile();
    const QString squid = QString::fromStdString(Squid().address(peers::Squid::Authenticating));
    const std::string tlsHook = s_nginx->tlsURL("/hook");
    const Case cases[] = {
        {"--cacert", {"--cacert", ca}, nullptr, tlsHook, true},
        {"CURL_CA_BUNDLE", {}, "CURL_CA_BUNDLE", tlsHook, true},
        {"SSL_CERT_FILE", {}, "SSL_CERT_FILE", tlsHook, true},
        {"NoAuthority", {}, nullptr, tlsHook, false},
        {"ProxyLogin", {"--proxy", squid, "--user", kUser}, nullptr, s_nginx->url("/hook"), true},
        {"ProxyLoginTls",
         {"--cacert", ca, "--proxy", squid, "--user", kUser},
         nullptr,
         tlsHook,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = Environment();
        environment.insert("SKIMLET_PASSWORD", kPassword);
        if (c.variable)
            environment.insert(c.variable, ca);
        const auto posts = [] {
            const std::string log = s_nginx->accessLog();
            std::size_t count = 0;
            for (auto at = log.find("/hook 204"); at != std::string::npos;
                 at = log.find("/hook 204", at + 1))
                ++count;
            return count;
        };
        const std::size_t before = posts();
        const Result result =
            Run(c.arguments + QStringList{"--post", QString::fromStdString(c.hook)} +
                    ItemArguments(s_nginx->url("/quote.html")),
                environment);
        EXPECT_EQ(result.out, "0\tok\t12.5\n") << result.err;
        if (c.delivered) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(posts(), before + 1);
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(
                result.err.find("skimlet: --post " + c.hook + ": item 0: SSL certificate problem"),
                std::string::npos)
                << result.err;
            EXPECT_EQ(posts(), before);
        }
        EXPECT_EQ(result.err.find(kPassword), std::string::npos);
    }
}

// With --conditional an unchanged page costs a 304: its items keep their last
// values (both of them, though only the first is fetched), --changes-only
// prints nothing, and a changed page is fetched again.
TEST_F(PeersTest, ConditionalFetchesKeepTheValuesOfUnchangedPages)
{
    const QString page = WwwFile("watched.html");
    ASSERT_TRUE(peers::WriteText(page, QuotePage("1", 30'000)));
    // The third page has no validators (nginx's "return"): fetched every time.
    // The login part that --user puts into http URLs must not reach the state.
    const QStringList items = ItemArguments(s_nginx->url("/watched.html")) +
                              ItemArguments(s_nginx->url("/watched.html")) +
                              WhoAmI(s_nginx->url("/whoami"));
    const QString stateFile = m_dir.filePath("state.json");
    const QStringList conditional{"--state", stateFile, "--conditional", "--user", kUser};
    QProcessEnvironment environment = Environment();
    environment.insert("SKIMLET_PASSWORD", kPassword);
    const auto run = [&](const QStringList& arguments) { return Run(arguments, environment); };
    const auto statuses = [] {
        QStringList seen;
        for (const QString& line : QString::fromStdString(s_nginx->accessLog()).split('\n'))
            if (line.startsWith("/watched.html "))
                seen << line.section(' ', 1, 1);
        return seen;
    };
    const std::string all = "0\tok\t1\n1\tok\t1\n2\tok\talice\n";

    EXPECT_EQ(run(conditional + items).out, all);
    const Result unchanged = run(conditional + items);
    EXPECT_EQ(unchanged.out, all) << unchanged.err;
    EXPECT_EQ(unchanged.status, 0);
    EXPECT_EQ(run(conditional + QStringList{"--changes-only"} + items).out, "");
    EXPECT_EQ(statuses(), (QStringList{"200", "304", "304"}));
    QFile state(stateFile);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const std::string saved = state.readAll().toStdString();
    EXPECT_NE(saved.find("\"etag\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(kPassword), std::string::npos) << saved;

    ASSERT_TRUE(peers::WriteText(page, QuotePage("22", 30'000))); // another size: another ETag
    EXPECT_EQ(run(conditional + QStringList{"--changes-only"} + items).out,
              "0\tok\t22\n1\tok\t22\n");
    // Without --conditional the request is as before: no validators sent.
    EXPECT_EQ(run(QStringList{"--state", stateFile, "--user", kUser} + items).status, 0);
    EXPECT_EQ(statuses(), (QStringList{"200", "304", "304", "200", "200"}));
}

// A small gzip of a huge page: the read that would cross the limit fails with
// the reason, and the dump file never holds more than the limit.
TEST_F(PeersTest, ADecompressionBombStopsAtTheLimit)
{
    constexpr std::uint64_t kLimit = 1 << 20;
    TSkimlet collector(nullptr);
    collector.SetSessionSetup([](HINTERNET session) {
        const DWORD on = 1;
        const std::uint64_t limit = kLimit;
        InternetSetOptionA(session, INTERNET_OPTION_HTTP_DECODING, &on, sizeof on);
        InternetSetOptionA(session, INTERNET_OPTION_MAX_BODY, &limit, sizeof limit);
    });
    std::int32_t reported = 0;
    collector.SetOnCollectError(
        [&](TObject*, std::int32_t, std::int32_t code) { reported = code; });
    const std::unique_ptr<InternetHandle, decltype(&InternetCloseHandle)> session(
        collector.OpenSession(), InternetCloseHandle);
    ASSERT_TRUE(session);
    const QString file = m_dir.filePath("dump.htm");
    EXPECT_TRUE(
        collector.FetchURL(session.get(), s_nginx->url("/bomb/page.html"), file.toStdString(), 0));
    EXPECT_EQ(reported, 0);
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_LE(QFileInfo(file).size(), static_cast<qint64>(kLimit));
    DWORD error = 0;
    char text[256] = {};
    DWORD length = sizeof text;
    ASSERT_TRUE(InternetGetLastResponseInfoA(&error, text, &length));
    EXPECT_EQ(error, 63u); // CURLE_FILESIZE_EXCEEDED
    EXPECT_STREQ(text, "the page is larger than 1048576 bytes");

    // A plain page announced larger than the limit is not opened at all.
    const Result big = Run(QStringList{"--json", "--max-page-size", "10K"} +
                           ItemArguments(s_nginx->url("/quote.html")));
    EXPECT_NE(big.out.find(R"("code":-1,"reason":"the page is larger than 10240 bytes")"),
              std::string::npos)
        << big.out;
}

// A page that decodes to 80 MiB in a few reads: under the limit it is read
// whole, past it the reason is the size.
TEST_F(PeersTest, AHighlyCompressedPageIsReadUpToTheLimit)
{
    const struct
    {
        const char* limit;
        std::string out;
    } cases[] = {
        {"100M", "0\tok\t80\n"},
        {"1M",
         R"({"index":0,"url":")" + s_nginx->url("/bomb/quote.html") +
             R"(","status":"error","code":-1,"reason":"the page is larger than 1048576 bytes"})"
             "\n"},
    };
    for (const auto& c : cases) {
        QStringList arguments{"--compressed", "--max-page-size", c.limit};
        if (c.out.front() == '{')
            arguments << "--json";
        const Result result = Run(arguments + ItemArguments(s_nginx->url("/bomb/quote.html")));
        EXPECT_EQ(result.out, c.out) << c.limit << ": " << result.err;
    }
}

} // namespace

// Every coding --compressed asks for is decoded no further than a read's room:
// a page that unpacks to 100 MiB from a few kilobytes is read whole under the
// limit, past it the reason is the size, and a coding that cannot be decoded
// is named. Our own server: nginx sends only gzip.
TEST_F(PeersTest, EveryCodingIsDecodedPieceByPiece)
{
    const std::string tail = "<TR>" + kFirst + "<TD " + kFrom + "80" + kTo + "</TR>\n";
    // Only br and zstd unpack so far from one network read; zlib's codings
    // need no more than a few MiB to show they are read right.
    constexpr std::uint64_t kSize = 100u << 20;
    constexpr std::uint64_t kSmall = 4u << 20;
    const std::map<std::string, std::pair<std::string, std::string>> pages = {
        {"/gzip", {"gzip", Gzip(kSmall, ' ', tail)}},
        {"/deflate", {"deflate", ZlibCoded(15, kSmall, ' ', tail)}},
        {"/raw-deflate", {"deflate", ZlibCoded(-15, kSmall, ' ', tail)}},
        {"/br", {"br", Brotli(kSize, ' ', tail)}},
        {"/zstd", {"zstd", Zstd(kSize, ' ', tail)}},
        {"/broken-zstd", {"zstd", "not zstd at all"}},
        {"/compress", {"compress", "whatever"}},
    };
    loopback::HttpServer server([&pages](const loopback::HttpRequest& request) {
        loopback::HttpResponse response;
        const auto page = pages.find(request.target);
        if (page == pages.end()) {
            response.status = 404;
            return response;
        }
        response.headers = {{"Content-Encoding", page->second.first}};
        response.body = page->second.second;
        return response;
    });
    const struct
    {
        const char* path;
        const char* limit;
        std::string out; // a part of what it prints
    } cases[] = {
        {"/gzip", "101M", "0\tok\t80\n"},
        {"/deflate", "101M", "0\tok\t80\n"},
        {"/raw-deflate", "101M", "0\tok\t80\n"},
        {"/br", "101M", "0\tok\t80\n"},
        {"/zstd", "101M", "0\tok\t80\n"},
        {"/gzip", "1M", "the page is larger than 1048576 bytes"},
        {"/br", "1M", "the page is larger than 1048576 bytes"},
        {"/zstd", "1M", "the page is larger than 1048576 bytes"},
        {"/broken-zstd", "101M", "no page"}, // the first read fails, as a cut-off page does
        {"/compress", "101M", "cannot decode the page's Content-Encoding: compress"},
    };
    for (const auto& c : cases) {
        const Result result = Run(QStringList{"--compressed", "--max-page-size", c.limit} +
                                  ItemArguments(server.url(c.path)));
        EXPECT_NE((result.out + result.err).find(c.out), std::string::npos)
            << c.path << " " << c.limit << ": " << result.out << result.err;
    }
}
