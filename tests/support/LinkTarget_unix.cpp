/*
 * Reads the link with std::filesystem::read_symlink and converts its UTF-8 text to wide
 * characters.
 */
#include "support/LinkTarget.h"

#include <system_error>

#include "util/Text.h"

namespace LauncherTest {

std::wstring linkTarget(const std::filesystem::path& link) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    // Any error, including there being no link at the path, gives the empty text rather than an
    // exception.
    return error ? std::wstring() : Utf8ToWide(target.string());
}

}  // namespace LauncherTest
