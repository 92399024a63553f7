#pragma once

#include <map>
#include <optional>
#include <string>

// The operating-system identification file of Linux distributions (os-release).
namespace Launcher {

// The variables of an os-release text: one NAME=value per line, "#" comment lines, values
// plain or in single or double quotes (inside double quotes a backslash escapes the next
// character).
std::map<std::string, std::string> parseOsRelease(const std::string& text);

// The system's file: "/etc/os-release", else "/usr/lib/os-release"; nothing when neither can
// be read.
std::optional<std::string> readOsRelease();

// The distribution's PRETTY_NAME, or "Linux" (the format's default) when it is not given.
std::string prettyNameOf(const std::map<std::string, std::string>& variables);

}  // namespace Launcher
