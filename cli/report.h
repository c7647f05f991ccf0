// What the command prints while a run goes on: one line per reported item on
// stdout, progress on stderr, and at the end a summary of the items that got
// no value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Tab, CR, LF and backslash as \t, \r, \n and \\; every other byte as it is.
std::string EscapeText(std::string_view bytes);

// A JSON string when the bytes are valid UTF-8, otherwise {"bytes":"<base64>"}
// (the form stored designs use), so that every byte survives.
std::string JsonText(std::string_view bytes);

// Records what each item reported and prints it as it comes. The events of
// one run arrive on one thread; the summary is read after the run.
class Report
{
public:
    Report(std::FILE* out, bool json, std::vector<std::string> urls);

    // An item of another shard: neither counted nor listed.
    void LeaveOut(std::int32_t index);
    void Scanned(std::int32_t index);
    void Value(std::int32_t index, const std::string& value);
    void Error(std::int32_t index, std::int32_t code);

    bool AllValues() const;
    // "2 of 5 items without a value: page failed: 1 (404); markers not found: 3"
    std::string Summary() const;

private:
    enum class Outcome
    {
        Nothing,
        Scanned,
        Value,
        Failed,
        LeftOut
    };

    std::FILE* m_out;
    bool m_json;
    std::vector<std::string> m_urls;
    std::vector<Outcome> m_outcomes;
    std::vector<std::int32_t> m_codes;
};

// One stderr line per scanned item, or on a terminal one bar redrawn in place.
class ProgressMeter
{
public:
    ProgressMeter(std::FILE* err, std::vector<std::string> urls, bool bar);
    void Scanning(std::int32_t index);
    void Clear(); // takes the bar off the screen until the next item

private:
    std::FILE* m_err;
    std::vector<std::string> m_urls;
    bool m_bar;
    bool m_drawn = false;
};

} // namespace cli
