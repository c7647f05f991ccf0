#include "cli/report.h"

#include "cli/output.h"

#include <algorithm>

namespace cli {
namespace {

constexpr std::size_t kListedIndices = 10; // per kind, so 10000 failures stay one line

} // namespace

Report::Report(std::size_t items) : m_outcomes(items), m_leftOut(items) {}

void Report::LeaveOut(std::size_t index)
{
    m_leftOut.at(index) = true;
}

void Report::Settled(std::size_t index, const Outcome& outcome)
{
    m_outcomes.at(index) = outcome;
}

bool Report::AllValues() const
{
    for (std::size_t i = 0; i < m_outcomes.size(); ++i)
        if (!m_leftOut[i] && m_outcomes[i].kind != Outcome::Kind::Value)
            return false;
    return true;
}

std::string Report::Summary() const
{
    struct Kind
    {
        Outcome::Kind kind;
        const char* name;
        std::string list;
        std::size_t count = 0;
    };
    Kind kinds[] = {
        {Outcome::Kind::Failed, "page failed", {}},
        {Outcome::Kind::Missing, "markers not found", {}},
        {Outcome::Kind::Nothing, "no page (empty, unreadable or after a failed same URL)", {}}};
    std::size_t missing = 0;
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        if (m_leftOut[i])
            continue;
        for (Kind& kind : kinds) {
            if (m_outcomes[i].kind != kind.kind)
                continue;
            ++missing;
            if (kind.count++ < kListedIndices) {
                kind.list += (kind.list.empty() ? " " : ", ") + std::to_string(i);
                if (kind.kind == Outcome::Kind::Failed)
                    kind.list += " (" + std::to_string(m_outcomes[i].code) + ")";
            }
        }
    }
    const auto items =
        m_outcomes.size() -
        static_cast<std::size_t>(std::count(m_leftOut.begin(), m_leftOut.end(), true));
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

std::vector<std::string> Report::Reasons() const
{
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < m_outcomes.size() && reasons.size() < kListedIndices; ++i) {
        const Outcome& o = m_outcomes[i];
        if (o.kind == Outcome::Kind::Failed && !o.reason.empty())
            reasons.push_back("item " + std::to_string(i) + ": page failed: " +
                              std::to_string(o.code) + ", " + EscapeText(o.reason));
    }
    return reasons;
}

} // namespace cli
