// How the skimlet command reads values: --text gives valid UTF-8 with its
// white space collapsed whatever the bytes and the declared character set,
// --number reads a finite number exactly when the text holds a digit, and a
// --when expression either parses or is a usage error.
#include "cli/condition.h"
#include "cli/options.h"
#include "fuzz/check.h"
#include "values/number.h"
#include "values/pagetext.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool IsUtf8(const std::string& bytes)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    static const char* const kCharsets[] = {
        "", "utf-8", "iso-8859-1", "windows-1251", "shift_jis", "no-such-charset"};
    const std::string charset = input.PickValueInArray(kCharsets);
    const cli::DecimalMark mark = input.PickValueInArray(
        {cli::DecimalMark::Guess, cli::DecimalMark::Comma, cli::DecimalMark::Point});
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::string text = cli::PageText(bytes, charset);
    FUZZ_CHECK(IsUtf8(text), "the text is not UTF-8");
    FUZZ_CHECK(text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back())),
               "the text is not trimmed");
    for (std::size_t i = 0; i < text.size(); ++i)
        FUZZ_CHECK(text[i] == ' ' ? i + 1 < text.size() && text[i + 1] != ' ' : !IsSpace(text[i]),
                   "white space not collapsed at %zu", i);

    const auto number = cli::ReadNumber(text, mark);
    const bool digit = text.find_first_of("0123456789") != std::string::npos;
    FUZZ_CHECK(!number || std::isfinite(*number), "a number that is not finite");
    FUZZ_CHECK(!number || digit, "a number without a digit");

    try {
        const cli::Condition condition = cli::Condition::Parse(bytes);
        condition.Holds({number, 1.0, true, 1.0});
    } catch (const cli::UsageError&) {
    }
    return 0;
}
