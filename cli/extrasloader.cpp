#include "cli/extras.h"

#include <QLibrary>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace cli {
namespace {

// Beside the binary in a build tree; at the installed place relative to it
// otherwise, so that an install moved to another prefix still finds it.
QString ExtrasPath()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Never a path relative to the current directory, whose files are not ours.
    if (error)
        throw std::runtime_error("cannot find the command's own file: " + error.message());
    const std::filesystem::path dir = self.parent_path();
    const std::filesystem::path beside = dir / SKIMLET_EXTRAS_FILE;
    if (std::filesystem::exists(beside, error))
        return QString::fromStdString(beside.string());
    return QString::fromStdString(
        (dir / SKIMLET_EXTRAS_INSTALLED / SKIMLET_EXTRAS_FILE).lexically_normal().string());
}

} // namespace

const Extras& LoadExtras()
{
    // QLibrary leaves the module loaded when it goes.
    QLibrary library(ExtrasPath());
    const auto entry = reinterpret_cast<ExtrasEntry>(library.resolve(kExtrasEntry));
    if (!entry)
        throw std::runtime_error(library.errorString().toStdString());
    return *entry();
}

} // namespace cli
