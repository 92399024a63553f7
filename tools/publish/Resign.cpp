/*
 * Implements the "resign" command: it signs again every document below a tree that already has a
 * ".minisig" file beside it. It parses --tree, --sign-key and the signing-time options, and
 * computes one set of signature times from the clock. Each old signature's trusted comment
 * supplies the document name and the variant words the new signature keeps. Usage and signing-time
 * errors return 2, failures while signing return 1, and success returns 0.
 */
#include "Resign.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DocumentSigning.h"
#include "SigningTimes.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;

constexpr char kSignatureSuffix[] = ".minisig";

void resignUsage() {
    std::fprintf(stderr,
                 "usage: launcher-publish resign --tree DIR --sign-key SECRET_KEY_FILE "
                 "[--timestamp SECONDS [--force-timestamp]] [--sign-valid-for SECONDS]\n");
}

// The documents below `tree` that have a signature beside them.
std::vector<fs::path> signedDocuments(const fs::path& tree) {
    std::vector<fs::path> documents;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || entry.path().extension() != kSignatureSuffix) {
            continue;
        }
        fs::path document = entry.path();
        // Drops ".minisig", leaving the document's own path.
        document.replace_extension();
        if (fs::is_regular_file(document)) {
            documents.push_back(document);
        }
    }
    return documents;
}

// What a document's signature says besides its times: the name it gives the document and the
// variant words, which a new signature must keep (a portal document re-signed without its
// variant would be refused by every launcher).
struct SignedName {
    std::string file;
    std::string variantWords;
};

// Only the first trusted comment line is read, and the default name applies if there is none.
// Example: "timestamp:100 expires:200 file:a/b.json portal" gives file "a/b.json" and variant
// words "portal"; other words are joined with tabs in their original order.
SignedName signedNameOf(const fs::path& document, const fs::path& tree) {
    SignedName name{documentPathIn(tree, document), ""};
    fs::path signatureFile = document;
    signatureFile += kSignatureSuffix;
    std::ifstream in(signatureFile, std::ios::binary);
    constexpr std::string_view kPrefix = "trusted comment: ";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(kPrefix, 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(kPrefix.size()));
        std::string word;
        while (words >> word) {
            if (word.rfind("file:", 0) == 0) {
                name.file = word.substr(5);
            } else if (word.rfind("timestamp:", 0) != 0 && word.rfind("expires:", 0) != 0) {
                name.variantWords += (name.variantWords.empty() ? "" : "\t") + word;
            }
        }
        break;
    }
    return name;
}

}  // namespace

int runResign(int argc, char** argv) {
    fs::path tree;
    std::string signKey;
    SigningTimeOptions options;
    // Options start at argv[2].
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        // The only option that takes no value.
        if (option == "--force-timestamp") {
            options.force = true;
            continue;
        }
        if (i + 1 >= argc) {
            resignUsage();
            return 2;
        }
        const char* value = argv[++i];
        // Signing-time options are tried first; only the options left over are matched against
        // --tree and --sign-key.
        const OptionUse use = takeSigningTimeOption(option, value, options);
        if (use == OptionUse::Invalid) {
            return 2;
        }
        if (use == OptionUse::Taken) {
            continue;
        }
        if (option == "--tree") {
            tree = value;
        } else if (option == "--sign-key") {
            signKey = value;
        } else {
            resignUsage();
            return 2;
        }
    }
    if (tree.empty() || signKey.empty()) {
        resignUsage();
        return 2;
    }
    std::string error;
    // Computed once, so every document is re-signed with the same times.
    const auto times = signatureTimes(options, clockSeconds(), error);
    if (!times) {
        std::fprintf(stderr, "launcher-publish: %s\n", error.c_str());
        return 2;
    }
    try {
        if (!fs::is_directory(tree)) {
            throw std::runtime_error("no folder " + tree.string());
        }
        const std::vector<fs::path> documents = signedDocuments(tree);
        // A tree with no signed documents is treated as an error rather than as nothing to do.
        if (documents.empty()) {
            throw std::runtime_error("no signed document below " + tree.string());
        }
        // The key is loaded once for all documents.
        const SigningRequest request{loadSigningKey(signKey), *times};
        for (const fs::path& document : documents) {
            const SignedName name = signedNameOf(document, tree);
            signDocument(request, document, name.file, name.variantWords);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "launcher-publish: %s\n", failure.what());
        return 1;
    }
    return 0;
}

}  // namespace Publish
