/*
 * Reads environ into a map sorted by name and applies the changes in order, so a later change for
 * the same name wins. It returns the result as "name=value" texts.
 */
#include "support/EnvironmentEntries_unix.h"

#include <cstring>
#include <map>

extern char** environ;

namespace LauncherTest {

std::vector<std::string> environmentEntries(const ChildEnvironment& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Entries without an '=' are dropped.
        if (equals != nullptr) {
            // The name is everything before the first '=', so "A=b=c" gives the name "A" and the
            // value "b=c".
            variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
        }
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace LauncherTest
