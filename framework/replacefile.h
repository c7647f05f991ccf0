// Replacing a file's content as a whole, for the files the product keeps (a
// command's state, a design saved by a window).
#pragma once

#include <string>
#include <string_view>

namespace framework {

// Writes `content` to a fresh file beside `fileName`, each write checked, has
// it flushed to the disk and only then renames it over `fileName` (the
// target, when `fileName` is a link), keeping the old file's permissions. A
// full disk or any other failure leaves the old file as it was and raises
// EInOutError, with the operating system's error number and a message that
// names the file.
void ReplaceFile(const std::string& fileName, std::string_view content);

} // namespace framework
