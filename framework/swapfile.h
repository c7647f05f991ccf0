// Putting a finished file in place of an older one without a flush to disk,
// for files made again at will (the dump file, the pages of a web report).
#pragma once

#include <string>

namespace framework {

// Puts `partName` in place of an existing `fileName` and removes the old
// file: a reader of `fileName` sees one or the other, whole, at every moment.
// ext4 writes a file renamed over another one out to the disk at once
// (auto_da_alloc), and removing the old one may then wait for the write;
// swapping the two names and unlinking the old file does neither. False when
// there is nothing to swap with, or the file system cannot: the caller
// renames. A directory that took `fileName` meanwhile is put back, and
// EInOutError raised.
bool SwapIn(const std::string& partName, const std::string& fileName);

} // namespace framework
