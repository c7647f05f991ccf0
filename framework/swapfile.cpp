#include "framework/swapfile.h"

#include "framework/exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace framework {

bool SwapIn(const std::string& partName, const std::string& fileName)
{
    if (::renameat2(AT_FDCWD, partName.c_str(), AT_FDCWD, fileName.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    if (::unlink(partName.c_str()) == 0 || errno != EISDIR)
        return true; // a link or any other file is gone, as a rename would replace it
    const int error = errno;
    ::renameat2(AT_FDCWD, partName.c_str(), AT_FDCWD, fileName.c_str(), RENAME_EXCHANGE);
    throw EInOutError("Cannot create file " + fileName + ": " + std::strerror(error), error);
}

} // namespace framework
