/*
 * Splits a parameter text into arguments by the Windows command-line rules, in one pass with a
 * single index over the text.
 */
#include "core/ProcessLauncher.h"

namespace Launcher {

std::vector<std::wstring> splitParameters(const std::wstring& parameters) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    const std::size_t size = parameters.size();
    for (;;) {
        while (i < size && (parameters[i] == L' ' || parameters[i] == L'\t')) {
            ++i;
        }
        if (i >= size) {
            return arguments;
        }
        std::wstring argument;
        bool quoted = false;
        while (i < size && (quoted || (parameters[i] != L' ' && parameters[i] != L'\t'))) {
            if (parameters[i] == L'\\') {
                std::size_t backslashes = 0;
                while (i < size && parameters[i] == L'\\') {
                    ++backslashes;
                    ++i;
                }
                // Backslashes count only before a quote: three and a quote give one backslash and
                // a literal quote, four and a quote give two backslashes and toggle quoting, and
                // before any other character all are kept.
                if (i < size && parameters[i] == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument += L'"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, L'\\');
                }
            } else if (parameters[i] == L'"') {
                // Inside quotes a doubled quote gives one quote and quoting goes on; a"b""c"
                // yields ab"c.
                if (quoted && i + 1 < size && parameters[i + 1] == L'"') {
                    argument += L'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += parameters[i++];
            }
        }
        // An argument made only of quotes, such as "", is kept as an empty argument.
        arguments.push_back(std::move(argument));
    }
}

}  // namespace Launcher
