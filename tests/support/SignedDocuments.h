#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "MinisignSigner.h"

namespace TestSupport {

class TestHttpServer;

// The development keys of the deployment the tests are built with (the launcher under test
// trusts both): the current one and the second one that shows a key rotation.
const Publish::SecretKey& devSigningKey();
const Publish::SecretKey& nextDevSigningKey();

// Seconds since the epoch.
std::uint64_t nowSeconds();

// The minisign signature file of `document` served at `documentPath` (its URL path, without
// the query), made at `timestamp` (now by default) with `key`.
std::string signatureFor(const std::string& document, const std::string& documentPath,
                         const Publish::SecretKey& key = devSigningKey(),
                         std::optional<std::uint64_t> timestamp = std::nullopt);

// The variant words ("clientid:... os:... architecture:... environment:...") a URL
// configuration is signed for: the launcher built from the test build's deployment (run as a
// process), or the configuration of this process (code under test in the test program).
std::string deploymentVariantWords();
std::string launcherVariantWords();

// The URL configuration's signature for the variant of `variantWords`, made at `timestamp`
// (now by default) with the current development key.
std::string urlConfigSignature(const std::string& document,
                               const std::string& variantWords = deploymentVariantWords(),
                               std::optional<std::uint64_t> timestamp = std::nullopt);

// The saved URL configuration's signature, as the portal gave it to an earlier run: a day
// old, so the portal's current answer (signed now) is newer.
std::string savedUrlConfigSignature(const std::string& document,
                                    const std::string& variantWords = deploymentVariantWords());
// The saved URL configuration's signature file name (in the storage folder's ".config").
inline constexpr char kSavedUrlConfigSignature[] = "url_config.json.minisig";

// Lower-case hexadecimal SHA-256 of `bytes`: what a signed manifest pins a payload with.
std::string sha256Hex(const std::string& bytes);

// Scripts `path` with `document` and `path` + ".minisig" with its signature by the current
// development key.
void answerSigned(TestHttpServer& server, const std::string& path, const std::string& document);
// The same for the portal's URL configuration route, signed for the deployment's variant.
void answerSignedUrlConfig(TestHttpServer& server, const std::string& document);

}  // namespace TestSupport
