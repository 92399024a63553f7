#pragma once

#include <string>
#include <vector>

#include <openssl/ssl.h>

// The certificates HTTPS servers are verified against on Linux. Distributions keep their CA
// bundle in different places and users point OpenSSL elsewhere through SSL_CERT_FILE and
// SSL_CERT_DIR, so the launcher looks for it at run time instead of trusting one path fixed
// when libcurl was built. The certificates are read once per process into one store that every
// TLS connection verifies against: reading a system bundle of some hundred certificates costs
// tens of milliseconds of processor time, which each of a start's connections would pay again.
namespace Launcher {

// Where trusted certificates are read from: a PEM bundle, a hashed certificate folder (or a
// ':'-separated list of them, as OpenSSL takes it), or both.
struct CaLocation {
    std::string file;
    std::string directory;
    // How the location was chosen, for the log: "SSL_CERT_FILE", "SSL_CERT_DIR", both joined
    // by " and ", or "system".
    std::string origin;

    bool empty() const { return file.empty() && directory.empty(); }
};

// The places the distributions keep their bundle and hashed folder, in the order they are
// tried: the first that exists is used.
struct CaCandidates {
    std::vector<std::string> files;
    std::vector<std::string> directories;
};
const CaCandidates& systemCaCandidates();

// SSL_CERT_FILE and SSL_CERT_DIR when either is set (the candidates are then not consulted);
// otherwise the first existing candidate bundle, or failing that the first existing candidate
// folder. Empty when nothing was found.
CaLocation findCaLocation(const CaCandidates& candidates = systemCaCandidates());

// Reads the certificates of `location` into a new store. Null, with the reason in `error`,
// when the location is empty, names something that is not there, or yields no certificate.
X509_STORE* loadCaStore(const CaLocation& location, std::string& error);

// Makes `location` the process's trusted certificates: TLS connections opened from now on
// verify against them. Reads them at once and logs the outcome.
void useCaLocation(const CaLocation& location);

// Installs the process's trusted certificates as the store `context` verifies servers with,
// reading them the first time (once per process, whichever thread comes first; the outcome
// is logged then) from what `findCaLocation()` found when the process started. False when they
// could not be read: the connection must not go on.
bool shareTrustedRoots(SSL_CTX* context);

}  // namespace Launcher
