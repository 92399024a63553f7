#include "net/TrustedRoots_unix.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <openssl/x509_vfy.h>

#include "log/Log.h"

namespace Launcher {

namespace {

bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The first entry of a ':'-separated folder list that is not a folder; empty when all are.
std::string firstMissingDirectory(const std::string& list) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(':', start);
        const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
        if (!entry.empty() && !isDirectory(entry)) {
            return entry;
        }
        if (end == std::string::npos) {
            return std::string();
        }
        start = end + 1;
    }
}

std::string describe(const CaLocation& location) {
    std::string text = location.file;
    if (!location.directory.empty()) {
        text += (text.empty() ? "" : " and ") + location.directory;
    }
    return text;
}

// The store every connection shares. Made on first use and never destroyed: a transfer may
// still run on some thread while the static destructors run.
struct ProcessRoots {
    std::mutex lock;
    bool chosen = false;
    X509_STORE* store = nullptr;
};

ProcessRoots& processRoots() {
    static ProcessRoots* const instance = new ProcessRoots();
    return *instance;
}

// The location is looked up while the process starts, before any thread runs: reading the
// environment is not safe against a thread that sets a variable, and the launcher sets the
// app loader's variables while transfers may still run.
const CaLocation& startupCaLocation() {
    static const CaLocation location = findCaLocation();
    return location;
}
[[maybe_unused]] const CaLocation& lookedUpAtStart = startupCaLocation();

// With the roots' lock held.
void replaceRoots(ProcessRoots& roots, const CaLocation& location) {
    std::string error;
    X509_STORE* loaded = loadCaStore(location, error);
    if (loaded != nullptr) {
        Log("CA certificates from %s (%s)", describe(location).c_str(), location.origin.c_str());
    } else {
        Log("CA certificates unavailable, HTTPS transfers will fail: %s", error.c_str());
    }
    // Connections that verify with the old store hold their own reference to it.
    X509_STORE_free(roots.store);
    roots.store = loaded;
    roots.chosen = true;
}

}  // namespace

const CaCandidates& systemCaCandidates() {
    static const CaCandidates candidates{
        {
            "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, NixOS
            "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
            "/etc/ssl/ca-bundle.pem",                             // openSUSE
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7 and later
            "/etc/ssl/cert.pem",                                  // Alpine, Void
            "/etc/pki/tls/cacert.pem",                            // OpenELEC
        },
        {"/etc/ssl/certs", "/etc/pki/tls/certs"},
    };
    return candidates;
}

CaLocation findCaLocation(const CaCandidates& candidates) {
    CaLocation location;
    location.file = environmentText("SSL_CERT_FILE");
    location.directory = environmentText("SSL_CERT_DIR");
    if (!location.empty()) {
        location.origin = location.file.empty()        ? "SSL_CERT_DIR"
                          : location.directory.empty() ? "SSL_CERT_FILE"
                                                       : "SSL_CERT_FILE and SSL_CERT_DIR";
        return location;
    }
    location.origin = "system";
    for (const std::string& file : candidates.files) {
        if (isFile(file)) {
            location.file = file;
            return location;
        }
    }
    for (const std::string& directory : candidates.directories) {
        if (isDirectory(directory)) {
            location.directory = directory;
            return location;
        }
    }
    return location;
}

X509_STORE* loadCaStore(const CaLocation& location, std::string& error) {
    if (location.empty()) {
        error = "no CA bundle found; set SSL_CERT_FILE or SSL_CERT_DIR";
        return nullptr;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    if (!location.file.empty() &&
        (!isFile(location.file) || X509_STORE_load_file(store, location.file.c_str()) != 1)) {
        error = location.file + " (" + location.origin + ") holds no readable certificate";
        X509_STORE_free(store);
        return nullptr;
    }
    if (!location.directory.empty()) {
        const std::string missing = firstMissingDirectory(location.directory);
        if (!missing.empty() || X509_STORE_load_path(store, location.directory.c_str()) != 1) {
            error = (missing.empty() ? location.directory : missing) + " (" + location.origin +
                    ") is not a certificate folder";
            X509_STORE_free(store);
            return nullptr;
        }
    }
    // What libcurl sets on the stores it builds itself: roots first when building the chain,
    // and an intermediate certificate placed in the bundle is trusted as an anchor.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

void useCaLocation(const CaLocation& location) {
    ProcessRoots& roots = processRoots();
    std::lock_guard<std::mutex> guard(roots.lock);
    replaceRoots(roots, location);
}

bool shareTrustedRoots(SSL_CTX* context) {
    ProcessRoots& roots = processRoots();
    std::lock_guard<std::mutex> guard(roots.lock);
    if (!roots.chosen) {
        replaceRoots(roots, startupCaLocation());
    }
    // The verify store, not the context's own certificate store: libcurl still prepares the
    // latter for each connection (finding nothing to read), and would write its flags into a
    // store shared between threads. The context takes its own reference.
    return roots.store != nullptr && SSL_CTX_set1_verify_cert_store(context, roots.store) == 1;
}

}  // namespace Launcher
