/*
 * Builds the new content in a randomly named file in the target's own directory, then renames it
 * over the target. Mode, data and flush must all succeed before the rename. After a failure the
 * new file is unlinked, with errno saved first, and the error is raised under the name the caller
 * gave.
 */
#include "framework/replacefile.h"

#include "framework/exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace framework {
namespace {

constexpr int kNameTries = 16;

[[noreturn]] void Raise(const std::string& fileName, int error)
{
    throw EInOutError("Cannot write " + fileName + ": " + std::strerror(error), error);
}

// A link is followed, as an editor saving through it would.
std::string Target(const std::string& fileName)
{
    struct stat info = {};
    if (::lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return fileName;
    char resolved[PATH_MAX];
    return ::realpath(fileName.c_str(), resolved) ? std::string(resolved) : fileName;
}

// The fresh file beside the target, never one that is there already.
int CreateBeside(const std::string& target, std::string& partName)
{
    std::random_device entropy;
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", entropy());
        partName = target + suffix;
        // O_EXCL makes open fail with EEXIST when the name is taken, which leads to another random
        // suffix, up to 16 tries; any other error returns at once, with errno left for the caller.
        const int fd = ::open(partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        // write may take less than it was offered: if 4 of 10 bytes were written, the next pass
        // offers the remaining 6.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

void ReplaceFile(const std::string& fileName, std::string_view content)
{
    const std::string target = Target(fileName);
    std::string partName;
    const int fd = CreateBeside(target, partName);
    if (fd < 0)
        Raise(fileName, errno);
    struct stat old = {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // The umask may have trimmed the mode given to open, so an existing file's mode is set
    // explicitly.
    const bool written = (!replacing || ::fchmod(fd, old.st_mode & 07777) == 0) &&
                         WriteAll(fd, content) && ::fsync(fd) == 0;
    // close may overwrite errno; its own error is reported only when everything before it
    // succeeded.
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        const int closeError = errno;
        ::unlink(partName.c_str());
        Raise(fileName, written ? closeError : error);
    }
    if (::rename(partName.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(partName.c_str());
        Raise(fileName, renameError);
    }
}

} // namespace framework
