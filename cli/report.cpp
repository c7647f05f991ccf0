#include "cli/report.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace cli {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kListedIndices = 10; // per kind, so 10000 failures stay one line

bool IsValidUtf8(std::string_view bytes)
{
    const auto raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromUtf8(raw).toUtf8() == raw;
}

std::string JsonString(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void Print(std::FILE* out, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
}

} // namespace

std::string EscapeText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string JsonText(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return JsonString(bytes);
    const auto raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return "{\"bytes\":\"" + raw.toBase64().toStdString() + "\"}";
}

Report::Report(std::FILE* out, bool json, std::vector<std::string> urls)
    : m_out(out), m_json(json), m_urls(std::move(urls)), m_outcomes(m_urls.size()),
      m_codes(m_urls.size())
{}

void Report::LeaveOut(std::int32_t index)
{
    m_outcomes.at(static_cast<std::size_t>(index)) = Outcome::LeftOut;
}

void Report::Scanned(std::int32_t index)
{
    m_outcomes.at(static_cast<std::size_t>(index)) = Outcome::Scanned;
}

void Report::Value(std::int32_t index, const std::string& value)
{
    const auto i = static_cast<std::size_t>(index);
    m_outcomes.at(i) = Outcome::Value;
    if (m_json)
        Print(m_out, "{\"index\":" + std::to_string(index) + ",\"url\":" + JsonText(m_urls[i]) +
                         ",\"status\":\"ok\",\"value\":" + JsonText(value) + "}");
    else
        Print(m_out, std::to_string(index) + "\tok\t" + EscapeText(value));
}

void Report::Error(std::int32_t index, std::int32_t code)
{
    const auto i = static_cast<std::size_t>(index);
    m_outcomes.at(i) = Outcome::Failed;
    m_codes[i] = code;
    if (m_json)
        Print(m_out, "{\"index\":" + std::to_string(index) + ",\"url\":" + JsonText(m_urls[i]) +
                         ",\"status\":\"error\",\"code\":" + std::to_string(code) + "}");
    else
        Print(m_out, std::to_string(index) + "\terror\t" + std::to_string(code));
}

bool Report::AllValues() const
{
    return std::all_of(m_outcomes.begin(), m_outcomes.end(),
                       [](Outcome o) { return o == Outcome::Value || o == Outcome::LeftOut; });
}

std::string Report::Summary() const
{
    struct Kind
    {
        Outcome outcome;
        const char* name;
        std::string list;
        std::size_t count = 0;
    };
    Kind kinds[] = {
        {Outcome::Failed, "page failed", {}},
        {Outcome::Scanned, "markers not found", {}},
        {Outcome::Nothing, "no page (empty, unreadable or after a failed same URL)", {}}};
    std::size_t missing = 0;
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        for (Kind& kind : kinds) {
            if (m_outcomes[i] != kind.outcome)
                continue;
            ++missing;
            if (kind.count++ < kListedIndices) {
                kind.list += (kind.list.empty() ? " " : ", ") + std::to_string(i);
                if (kind.outcome == Outcome::Failed)
                    kind.list += " (" + std::to_string(m_codes[i]) + ")";
            }
        }
    }
    const auto items =
        m_outcomes.size() - static_cast<std::size_t>(
                                std::count(m_outcomes.begin(), m_outcomes.end(), Outcome::LeftOut));
    std::string summary =
        std::to_string(missing) + " of " + std::to_string(items) + " items without a value";
    const char* separator = ": ";
    for (const Kind& kind : kinds) {
        if (kind.count == 0)
            continue;
        summary += separator + std::string(kind.name) + ":" + kind.list;
        if (kind.count > kListedIndices)
            summary += " and " + std::to_string(kind.count - kListedIndices) + " more";
        separator = "; ";
    }
    return summary;
}

ProgressMeter::ProgressMeter(std::FILE* err, std::vector<std::string> urls, bool bar)
    : m_err(err), m_urls(std::move(urls)), m_bar(bar)
{}

void ProgressMeter::Scanning(std::int32_t index)
{
    const std::size_t count = m_urls.size();
    const auto done = static_cast<std::size_t>(index) + 1;
    if (!m_bar) {
        std::fprintf(m_err, "skimlet: scanning item %d (%zu of %zu): %s\n", index, done, count,
                     EscapeText(m_urls.at(static_cast<std::size_t>(index))).c_str());
        return;
    }
    const std::size_t filled = done * kBarWidth / count;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, ' ');
    std::fprintf(m_err, "\rskimlet [%s] %zu/%zu", bar.c_str(), done, count);
    std::fflush(m_err);
    m_drawn = true;
}

void ProgressMeter::Clear()
{
    if (m_drawn)
        std::fputs("\r\033[K", m_err);
    m_drawn = false;
}

} // namespace cli
