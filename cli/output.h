// How the command writes bytes from the web: terminal-safe text, and JSON and
// shell words that keep every byte. Free of application state, so a fuzz
// target can compile output.cpp on its own.
#pragma once

#include <QJsonValue>

#include <string>
#include <string_view>

namespace cli {

// Tab, CR, LF and backslash as \t, \r, \n and \\; every other byte below 0x20,
// 0x7F and the UTF-8 form of U+0080 to U+009F (C2 80 to C2 9F) as \xHH
// (lower-case hex), so no control sequence reaches a terminal; other bytes
// from 0x80 up as they are.
std::string EscapeText(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

// A JSON string when the bytes are valid UTF-8, otherwise {"bytes":"<base64>"}
// (the form stored designs use), so that every byte survives.
std::string JsonText(std::string_view bytes);

// The same as a value for documents built with Qt's JSON classes.
QJsonValue JsonValue(std::string_view bytes);

// One word for a POSIX shell: '...' when that holds the bytes on one line,
// else bash's $'...' with escapes. A zero byte ends any argument, so the
// bytes must hold none (suggested markers never do).
std::string ShellQuote(std::string_view bytes);

} // namespace cli
