/*
 * Checks published portal and CDN trees the way a deployment's launcher would, printing one line
 * per checked document and counting passes and failures. runVerify parses the options and selects
 * the deployment folder before loading the trusted keys and variant, because trustedKeys reads
 * from deploymentFolder(). It then walks the portal tree and then the CDN tree with one Verifier,
 * whose counters span both. verifyTree decides for each file whether a signature is mandatory and
 * which variant words it must name. verifyFile finds the sibling ".minisig" file, and check
 * validates it.
 */
#include "TreeVerification.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DeploymentDocument.h"
#include "DocumentSigning.h"
#include "PortalDocuments.h"
#include "PortalVariant.h"
#include "crypto/Minisign.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;
namespace Minisign = Launcher::Minisign;

constexpr char kSignatureSuffix[] = ".minisig";
// Keys under "updates" in url_config.json whose templates name the manifests that must be signed.
constexpr const char* kManifestTargets[] = {"launcher", "app_loader", "app_game"};

void verifyUsage() {
    std::fprintf(stderr,
                 "usage: launcher-publish verify --deployment DEPLOYMENT_DIR "
                 "[--cdn CDN_DIR] [--portal PORTAL_DIR] [--os win|linux]\n");
}

// Reads one key per line, and a last line without a newline is still read; lines that
// parsePublicKey rejects are skipped. Having no usable key at all is an error, so verification
// never runs with an empty key set.
std::vector<Minisign::PublicKey> trustedKeys() {
    const fs::path file = deploymentFolder() / "trusted_keys.pub";
    std::vector<Minisign::PublicKey> keys;
    if (fs::is_regular_file(file)) {
        const std::string text = readTextFile(file);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (const auto key = Minisign::parsePublicKey(line)) {
                keys.push_back(*key);
            }
        }
    }
    if (keys.empty()) {
        throw std::runtime_error(file.string() + " lists no key: nothing can be verified");
    }
    return keys;
}

// Splits on '/': "/a/b" gives "", "a", "b", so a leading slash yields an empty first segment.
// "a//b" keeps an empty middle segment.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return parts;
}

// Whether `path` is one the "updates" template can expand to: a segment with a variable
// stands for any non-empty segment.
bool matchesTemplate(const std::string& path, const std::string& pattern) {
    const auto have = segments(path);
    // Any query part of the template is dropped before comparing, so only the path segments must
    // line up, one for one.
    const auto want = segments(pattern.substr(0, pattern.find('?')));
    if (have.size() != want.size()) {
        return false;
    }
    for (std::size_t i = 0; i < have.size(); ++i) {
        const bool variable = want[i].find("{{") != std::string::npos;
        // A segment holding "{{" accepts any non-empty segment; any other segment must match
        // exactly.
        if (variable ? have[i].empty() : have[i] != want[i]) {
            return false;
        }
    }
    return true;
}

// The variant words of a trusted comment by name.
std::map<std::string, std::string> variantWords(std::string_view comment) {
    // Only words shaped "name:value" with one of the four variant names are kept; for a name given
    // twice, emplace keeps the first value.
    std::map<std::string, std::string> words;
    while (!comment.empty()) {
        const std::size_t end = comment.find_first_of(" \t");
        const std::string_view word = comment.substr(0, end);
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
        const std::size_t colon = word.find(':');
        const std::string_view name = word.substr(0, colon);
        if (colon != std::string_view::npos && (name == "clientid" || name == "os" ||
                                                name == "architecture" || name == "environment")) {
            words.emplace(std::string(name), std::string(word.substr(colon + 1)));
        }
    }
    return words;
}

std::uint64_t nowSeconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// verified and failed accumulate over every tree checked with the same instance.
struct Verifier {
    std::vector<Minisign::PublicKey> keys;
    PortalVariant variant;
    int verified = 0;
    int failed = 0;

    // `required`: the variant words the document's request names (it must carry them).
    std::string check(const std::string& documentPath, const std::string& document,
                      const std::string& signatureText, const std::vector<std::string>& required,
                      std::string& keyId) const {
        // Returns an empty string on success, otherwise the reason; keyId is set as soon as the
        // signature parses.
        std::string error;
        const auto signature = Minisign::parseSignature(signatureText, error);
        if (!signature) {
            return "malformed signature: " + error;
        }
        keyId = Minisign::keyIdText(signature->keyId);
        const Minisign::PublicKey* key = nullptr;
        // If several trusted keys share the id, the last one found is used.
        for (const auto& trusted : keys) {
            if (trusted.id == signature->keyId) {
                key = &trusted;
            }
        }
        if (key == nullptr) {
            return "untrusted key " + keyId + " (not in the deployment's trusted_keys.pub)";
        }
        if (!Minisign::verify(*key, *signature, document, error)) {
            return error;
        }
        const auto comment = Minisign::parseTrustedComment(signature->trustedComment, error);
        if (!comment) {
            return "malformed signature: " + error;
        }
        // Binds the signature to this path, so a valid signature copied beside another document
        // fails.
        if (comment->file != documentPath) {
            return "signed for another document " + comment->file;
        }
        // An expiry equal to the current second already counts as expired; a signature without an
        // expiry never expires.
        if (comment->expires && *comment->expires <= nowSeconds()) {
            return "expired at " + std::to_string(*comment->expires);
        }
        const std::map<std::string, std::string> own = {{"clientid", variant.clientId},
                                                        {"os", variant.os},
                                                        {"architecture", variant.architecture},
                                                        {"environment", variant.environment}};
        const auto words = variantWords(signature->trustedComment);
        // Each required name must be present, so a document whose request varies cannot carry a
        // signature that omits the variant.
        for (const std::string& name : required) {
            if (words.find(name) == words.end()) {
                return "signature names no variant " + name;
            }
        }
        // Every variant word present must also match, even if not required: a manifest signed with
        // another os fails. own.at cannot throw because variantWords keeps only these four names.
        for (const auto& [name, value] : words) {
            if (value != own.at(name)) {
                return "signed for another variant " + name + ":" + value +
                       " (deployment: " + name + ":" + own.at(name) + ")";
            }
        }
        return std::string();
    }

    void verifyFile(const fs::path& root, const fs::path& file, bool mustBeSigned,
                    const std::vector<std::string>& required) {
        const std::string documentPath = documentPathIn(root, file);
        fs::path signatureFile = file;
        signatureFile += kSignatureSuffix;
        std::string reason;
        std::string keyId;
        // A missing signature is a failure only for mandatory documents; other unsigned files are
        // neither printed nor counted.
        if (!fs::is_regular_file(signatureFile)) {
            if (!mustBeSigned) {
                return;
            }
            reason = "no signature";
        } else {
            reason = check(documentPath, readTextFile(file), readTextFile(signatureFile), required,
                           keyId);
        }
        if (reason.empty()) {
            ++verified;
            std::printf("ok %s (key %s)\n", documentPath.c_str(), keyId.c_str());
        } else {
            ++failed;
            std::printf("FAILED %s: %s\n", documentPath.c_str(), reason.c_str());
        }
    }

    void verifyTree(const fs::path& root, bool portal) {
        if (!fs::is_directory(root)) {
            throw std::runtime_error("no folder " + root.string());
        }
        const auto urlConfig = readJsonFile(deploymentFolder() / "url_config.json");
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const fs::path& file = entry.path();
            const std::string relative = file.lexically_relative(root).generic_string();
            // A signature whose document is missing is counted as a failure. The signature itself
            // is never checked as a document.
            if (file.extension() == kSignatureSuffix) {
                fs::path document = file;
                document.replace_extension();
                if (!fs::is_regular_file(document)) {
                    ++failed;
                    std::printf("FAILED /%s: signature without its document\n", relative.c_str());
                }
                continue;
            }
            bool mustBeSigned = false;
            std::vector<std::string> required;
            // The URL configuration must name all four variant words, and the routes document must
            // name the client id.
            if (portal && relative == kUrlConfigRoute) {
                mustBeSigned = true;
                required = {"clientid", "os", "architecture", "environment"};
            } else if (portal && relative == kRoutesRoute) {
                mustBeSigned = true;
                required = {"clientid"};
            } else if (!portal) {
                // A CDN file is mandatory if any target's template matches its path with a leading
                // "/". Targets with no template are skipped.
                for (const char* target : kManifestTargets) {
                    const std::string pattern = jsonText(urlConfig, "updates", target);
                    mustBeSigned = mustBeSigned ||
                                   (!pattern.empty() && matchesTemplate("/" + relative, pattern));
                }
            }
            verifyFile(root, file, mustBeSigned, required);
        }
    }
};

}  // namespace

int runVerify(int argc, char** argv) {
    fs::path cdn;
    fs::path portal;
    fs::path deployment;
    std::string os = "linux";
    // argv[1] is the subcommand, so options start at 2. Every option takes a value, and one
    // without a value or an unknown option exits with 2.
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            verifyUsage();
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--cdn") {
            cdn = value;
        } else if (option == "--portal") {
            portal = value;
        } else if (option == "--deployment") {
            deployment = value;
        } else if (option == "--os") {
            os = value;
        } else {
            verifyUsage();
            return 2;
        }
    }
    // At least one tree must be given; the deployment folder is optional.
    if (cdn.empty() && portal.empty()) {
        verifyUsage();
        return 2;
    }
    try {
        if (!deployment.empty()) {
            useDeploymentFolder(deployment);
        }
        Verifier verifier{trustedKeys(), deploymentVariant(os)};
        if (!portal.empty()) {
            verifier.verifyTree(portal, true);
        }
        if (!cdn.empty()) {
            verifier.verifyTree(cdn, false);
        }
        std::printf("%d verified, %d failed\n", verifier.verified, verifier.failed);
        // Exit 0 needs no failure and at least one verified document, so a tree with nothing
        // signed exits with 1.
        return verifier.failed == 0 && verifier.verified > 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher-publish: %s\n", error.what());
        return 1;
    }
}

}  // namespace Publish
