#include "history/svgchart.h"

#include "values/number.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>

namespace cli {
namespace {

constexpr const char* kLine = "#1f5fbf";
constexpr const char* kFailed = "#c80000";
constexpr const char* kLost = "#e68c00";

// As printf's "%.1f" and "%.6g" write them, without its locale and stream
// machinery: a chart writes thousands.
std::string Fixed(double x)
{
    char buffer[330]; // %.1f of the greatest double
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 1);
    return std::string(buffer, end.ptr);
}

std::string Label(double number)
{
    char buffer[32];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 6);
    return std::string(buffer, end.ptr);
}

// Where times and numbers fall in a box of the picture.
struct Frame
{
    double left, top, width, height;
    qint64 firstMs, lastMs;
    double bottom, top_;

    double X(qint64 ms) const
    {
        const double span = static_cast<double>(std::max<qint64>(1, lastMs - firstMs));
        return left + static_cast<double>(ms - firstMs) / span * width;
    }
    double Y(double number) const
    {
        const double span = top_ / 2 - bottom / 2;
        const double at = span > 0 ? (number / 2 - bottom / 2) / span : 0.5;
        return top + height - std::clamp(at, 0.0, 1.0) * height;
    }
};

std::string Lines(const ChartLine& line, const Frame& frame, double stroke, bool dots)
{
    std::string svg;
    for (const auto& segment : line.segments) {
        if (segment.size() == 1 || dots)
            for (const ChartPoint& point : segment)
                svg += "<circle cx=\"" + Fixed(frame.X(point.ms)) + "\" cy=\"" +
                       Fixed(frame.Y(point.number)) + "\" r=\"" + Fixed(stroke * 1.5) +
                       "\" fill=\"" + kLine + "\"/>";
        if (segment.size() < 2)
            continue;
        svg += "<polyline fill=\"none\" stroke=\"" + std::string(kLine) + "\" stroke-width=\"" +
               Fixed(stroke) + "\" points=\"";
        for (const ChartPoint& point : segment)
            svg += Fixed(frame.X(point.ms)) + "," + Fixed(frame.Y(point.number)) + " ";
        svg.back() = '"';
        svg += "/>";
    }
    return svg;
}

std::string Marks(const std::vector<qint64>& times, const Frame& frame, double size,
                  const char* colour, bool square)
{
    std::string svg;
    const std::string y = Fixed(frame.top + frame.height - size);
    for (const qint64 ms : times) {
        const double x = frame.X(ms);
        svg += square ? "<rect x=\"" + Fixed(x - size / 2) + "\" y=\"" + y + "\" width=\"" +
                            Fixed(size) + "\" height=\"" + Fixed(size) + "\""
                      : "<circle cx=\"" + Fixed(x) + "\" cy=\"" +
                            Fixed(frame.top + frame.height - size / 2) + "\" r=\"" +
                            Fixed(size / 2) + "\"";
        svg += " fill=\"" + std::string(colour) + "\"/>";
    }
    return svg;
}

std::string Text(double x, double y, std::string_view text, const char* anchor,
                 const std::string& extra = "")
{
    return "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" text-anchor=\"" + anchor + "\"" +
           extra + ">" + EscapeMarkup(text) + "</text>";
}

std::string TimeText(qint64 ms, qint64 spanMs)
{
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    const char* format = spanMs < 120'000     ? "HH:mm:ss"
                         : spanMs < kDay      ? "HH:mm"
                         : spanMs < 60 * kDay ? "MMM d HH:mm"
                                              : "yyyy-MM-dd";
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(format).toStdString();
}

ChartLine Drawn(const ChartLine& line, const std::optional<std::pair<qint64, qint64>>& span,
                int columns)
{
    if (!span || PointCount(line) <= kThinAbove)
        return line;
    return Thin(line, span->first, span->second, columns);
}

} // namespace

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\0':
            out += "\xef\xbf\xbd";
            break;
        default:
            out += c;
        }
    return out;
}

std::string SvgSparkline(const ChartLine& given, int width, int height)
{
    const auto span = TimeSpan({given});
    const ChartLine line = Drawn(given, span, width);
    const ValueRange range = RangeOf(line);
    const Frame frame{1,
                      1,
                      width - 2.0,
                      height - 2.0,
                      span ? span->first : 0,
                      span ? span->second : 0,
                      range.bottom,
                      range.top};
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"spark\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) + "\" role=\"img\">" +
           Lines(line, frame, 1.2, false) + Marks(line.failures, frame, 3, kFailed, true) +
           Marks(line.lost, frame, 3, kLost, false) + "</svg>";
}

std::string SvgChart(const ChartLine& given, int width, int height)
{
    const auto span = TimeSpan({given});
    const double left = 80, right = 20, top = 16, bottom = 64;
    const ChartLine line = Drawn(given, span, static_cast<int>(width - left - right));
    const ValueRange range = RangeOf(line);
    const qint64 first = span ? span->first : 0, last = span ? span->second : 0;
    const qint64 pad = std::max<qint64>(1000, (last - first) / 50);
    const Frame frame{left,        top,        width - left - right, height - top - bottom,
                      first - pad, last + pad, range.bottom,         range.top};
    const std::string size = std::to_string(width) + "\" height=\"" + std::to_string(height);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + size +
                      "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                      "\" font-family=\"sans-serif\" font-size=\"12\" role=\"img\">";
    // The value axis: its ticks evenly spaced from bottom to top.
    for (int k = 0; k < range.ticks; ++k) {
        const double number =
            range.bottom + (range.top / 2 - range.bottom / 2) * 2 * k / (range.ticks - 1);
        const double y = frame.Y(number);
        svg += "<line x1=\"" + Fixed(left) + "\" x2=\"" + Fixed(left + frame.width) + "\" y1=\"" +
               Fixed(y) + "\" y2=\"" + Fixed(y) + "\" stroke=\"#ddd\"/>";
        svg += Text(left - 6, y + 4, Label(number), "end");
    }
    // The time axis: five labels.
    for (int k = 0; k < 5; ++k) {
        const qint64 ms = frame.firstMs + (frame.lastMs - frame.firstMs) * k / 4;
        svg += Text(frame.X(ms), top + frame.height + 18, TimeText(ms, last - first), "middle");
    }
    svg += "<rect x=\"" + Fixed(left) + "\" y=\"" + Fixed(top) + "\" width=\"" +
           Fixed(frame.width) + "\" height=\"" + Fixed(frame.height) +
           "\" fill=\"none\" stroke=\"#888\"/>";
    svg += Text(left + frame.width / 2, top + frame.height + 36, "Time (UTC)", "middle");
    svg += Text(14, top + frame.height / 2, line.name.toStdString(), "middle",
                " transform=\"rotate(-90 14 " + Fixed(top + frame.height / 2) + ")\"");
    svg += Lines(line, frame, 1.5, PointCount(line) <= 200);
    svg += Marks(line.failures, frame, 8, kFailed, true);
    svg += Marks(line.lost, frame, 8, kLost, false);
    // The least and greatest, where they were first reached.
    const auto [low, high] = Extremes(line);
    if (low) {
        svg += Text(frame.X(low->ms), frame.Y(low->number) + 16, FormatNumber(low->number),
                    "middle", " class=\"least\"");
        if (high != low)
            svg += Text(frame.X(high->ms), frame.Y(high->number) - 8, FormatNumber(high->number),
                        "middle", " class=\"greatest\"");
    }
    // The legend: what each mark stands for, when it is drawn.
    double x = left;
    const double y = height - 10;
    const auto entry = [&](const char* colour, const std::string& name) {
        svg += "<rect x=\"" + Fixed(x) + "\" y=\"" + Fixed(y - 9) +
               "\" width=\"10\" height=\"10\" "
               "fill=\"" +
               colour + "\"/>";
        svg += Text(x + 14, y, name, "start");
        x += 24 + 7.0 * static_cast<double>(name.size());
    };
    entry(kLine, "number");
    if (!line.failures.empty())
        entry(kFailed, "failed");
    if (!line.lost.empty())
        entry(kLost, "markers lost");
    return svg + "</svg>";
}

} // namespace cli
