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
// the query), made now with `key`.
std::string signatureFor(const std::string& document, const std::string& documentPath,
                         const Publish::SecretKey& key = devSigningKey());

// The saved URL configuration's signature, as the portal gave it.
std::string savedUrlConfigSignature(const std::string& document);
// The saved URL configuration's signature file name (in the storage folder's ".config").
inline constexpr char kSavedUrlConfigSignature[] = "url_config.json.minisig";

// Scripts `path` with `document` and `path` + ".minisig" with its signature by the current
// development key.
void answerSigned(TestHttpServer& server, const std::string& path, const std::string& document);

}  // namespace TestSupport
