/*
 * Checks that a signed document's trusted comment names the same variant as the request, or as
 * this launcher. parseVariantWords collects the known name:value words of the comment, and
 * requestedVariant collects the known parameters of the query. variantMismatch requires each
 * requested parameter to appear in the signature with the same value. Each signed word that was
 * not requested must equal the launcher's own value, expanded from its template variable.
 */
#include "config/SignedVariant.h"

#include "config/UrlTemplate.h"
#include "util/AsciiText.h"

namespace Launcher::Signatures {

namespace {

// Variant word and the template variable that gives this launcher's own value.
struct VariantWord {
    const char* name;
    const char* variable;
};

constexpr VariantWord kVariantWords[] = {
    {"clientid", "{{clientId}}"},
    {"os", "{{os}}"},
    {"architecture", "{{architecture}}"},
    {"environment", "{{environment}}"},
};

const VariantWord* findVariantWord(std::string_view name) {
    for (const auto& word : kVariantWords) {
        // The comparison is exact: comment words must already be lower case, while query names are
        // lowered before lookup.
        if (name == word.name) {
            return &word;
        }
    }
    return nullptr;
}

}  // namespace

bool parseVariantWords(std::string_view trustedComment, std::map<std::string, std::string>& words,
                       std::string& error) {
    words.clear();
    while (!trustedComment.empty()) {
        // Words split at single spaces or tabs; a run of separators yields empty words, which are
        // skipped because they have no colon.
        const std::size_t end = trustedComment.find_first_of(" \t");
        const std::string_view word = trustedComment.substr(0, end);
        trustedComment.remove_prefix(end == std::string_view::npos ? trustedComment.size()
                                                                   : end + 1);
        const std::size_t colon = word.find(':');
        // Unknown names are ignored, so a word such as "file:x" passes without effect.
        if (colon == std::string_view::npos || findVariantWord(word.substr(0, colon)) == nullptr) {
            continue;
        }
        const std::string name(word.substr(0, colon));
        // A repeated name fails even when both values are equal.
        if (!words.emplace(name, std::string(word.substr(colon + 1))).second) {
            error = "trusted comment repeats " + name;
            return false;
        }
    }
    return true;
}

std::map<std::string, std::string> requestedVariant(std::string_view remotePath) {
    std::map<std::string, std::string> variant;
    const std::size_t query = remotePath.find('?');
    if (query == std::string_view::npos) {
        return variant;
    }
    std::string_view rest = remotePath.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        const std::string_view parameter = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t equals = parameter.find('=');
        // Without '=', the whole parameter is taken as the name and its value is empty.
        const std::string name = asciiLower(parameter.substr(0, equals));
        if (findVariantWord(name) != nullptr) {
            // A later parameter overwrites an earlier one, so "?os=a&OS=b" gives os with value b.
            variant[name] = equals == std::string_view::npos
                                ? std::string()
                                : std::string(parameter.substr(equals + 1));
        }
    }
    return variant;
}

std::string variantMismatch(std::string_view remotePath, std::string_view trustedComment) {
    std::map<std::string, std::string> signedFor;
    std::string error;
    if (!parseVariantWords(trustedComment, signedFor, error)) {
        return "malformed signature: " + error;
    }
    const std::map<std::string, std::string> requested = requestedVariant(remotePath);
    for (const auto& [name, value] : requested) {
        if (signedFor.find(name) == signedFor.end()) {
            return "signature names no variant " + name + " (requested " + name + ":" + value + ")";
        }
    }
    for (const auto& [name, value] : signedFor) {
        const auto asked = requested.find(name);
        const std::string own = asked != requested.end()
                                    ? asked->second
                                    : expandedCopy(findVariantWord(name)->variable);
        if (value != own) {
            return "signed for another variant " + name + ":" + value + " (this launcher: " + name +
                   ":" + own + ")";
        }
    }
    return std::string();
}

}  // namespace Launcher::Signatures
