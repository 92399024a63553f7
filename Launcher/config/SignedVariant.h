#pragma once

#include <map>
#include <string>
#include <string_view>

// A signed document names the variant it was signed for. The portal answers one route with a
// different document per client id, operating system, architecture and environment (the
// query selects it), while a signature's "file:" names only the path. So the trusted comment
// of such a document also carries "clientid:", "os:", "architecture:" and "environment:"
// words, and a launcher uses the document only when they are its own.
//
// Which words a document needs follows from its request: every variant parameter in the
// query must be named by the signature, with the value the query sent. A document requested
// without such parameters (one whose path already names its variant, or that does not vary)
// needs none, but a variant word it does carry must still be the launcher's own.
namespace Launcher::Signatures {

// The variant words of a trusted comment, by name (lower case). None of them twice; the
// reason in `error` otherwise.
bool parseVariantWords(std::string_view trustedComment, std::map<std::string, std::string>& words,
                       std::string& error);

// The variant parameters of the request's query ("clientid", "os", "architecture",
// "environment"; names compared without regard to case), by lower-case name.
std::map<std::string, std::string> requestedVariant(std::string_view remotePath);

// "" when the signature's trusted comment fits the document requested at `remotePath`,
// otherwise the reason of the refusal.
std::string variantMismatch(std::string_view remotePath, std::string_view trustedComment);

}  // namespace Launcher::Signatures
