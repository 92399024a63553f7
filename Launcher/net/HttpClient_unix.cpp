#include "net/HttpClient.h"

#include <fcntl.h>
#include <sys/utsname.h>

#include <string>

#include "net/TrustedRoots_unix.h"

namespace Launcher {

namespace {

// libcurl calls it for each new TLS connection, before the handshake.
CURLcode installTrustedRoots(CURL*, void* context, void*) {
    return shareTrustedRoots(static_cast<SSL_CTX*>(context)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::string getUserAgentArchitecture() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

void keepFromChildProcesses(curl_socket_t socket) {
    const int flags = fcntl(socket, F_GETFD);
    if (flags != -1) {
        fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    }
}

// libcurl would read the bundle and folder fixed when it was built (Debian's paths) again for
// every connection; the process reads its own once and every connection shares it.
void applyTrustedRoots(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installTrustedRoots);
}

}  // namespace Launcher
