#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "MinisignSigner.h"
#include "SigningTimes.h"

// What the publisher signs and how it gets its key.
namespace Publish {

// The environment variable holding the password of an encrypted secret key (for signing and
// for `keygen`).
inline constexpr char kKeyPasswordVariable[] = "LAUNCHER_SIGN_KEY_PASSWORD";

// Reads the secret key file, decrypting it with the password from the environment when it is
// encrypted. Throws std::runtime_error with a message for the user.
SecretKey loadSigningKey(const std::filesystem::path& file);

struct SigningRequest {
    SecretKey key;
    // The signing time and end of validity every signature of the run carries.
    SignatureTimes times;
};

// The name a signature gives `file` published in `tree`: its URL path below the base URL,
// "/" followed by its path in the tree with '/' separators.
std::string documentPathIn(const std::filesystem::path& tree, const std::filesystem::path& file);

// Writes `file` + ".minisig": the file's signature naming it `documentPath` (its URL path
// below the base URL, without the query), with the request's times, and the variant it is
// for when `variantWords` ("clientid:... os:...", see PortalVariant.h) are given.
void signDocument(const SigningRequest& request, const std::filesystem::path& file,
                  const std::string& documentPath, const std::string& variantWords = "");

// `launcher-publish keygen --public FILE --secret FILE [--force]`: a new key pair in
// minisign's files; the secret key is encrypted when the password variable is set. Returns
// the process exit code.
int runKeygen(int argc, char** argv);

}  // namespace Publish
