// launcher-publish: lays out releases and portal documents the way the launcher of this
// deployment fetches them, for a local server to serve.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "DeploymentDocument.h"
#include "DocumentSigning.h"
#include "PortalDocuments.h"
#include "PortalVariant.h"
#include "ReleasePublisher.h"
#include "TreeVerification.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: launcher-publish --cdn CDN_DIR --target launcher|app_loader|app_game "
                 "--version V --from-dir NEW_RELEASE_DIR [--previous VERSION=DIR ...] "
                 "[--os linux] [--arch x64] [DEPLOYMENT] [SIGNING]\n"
                 "       launcher-publish --portal-docs --portal PORTAL_DIR --cdn CDN_DIR "
                 "[--os linux] [DEPLOYMENT] [SIGNING]\n"
                 "       launcher-publish verify --deployment DEPLOYMENT_DIR [--cdn CDN_DIR] "
                 "[--portal PORTAL_DIR] [--os linux]\n"
                 "       launcher-publish keygen --public PUBLIC_KEY_FILE --secret SECRET_KEY_FILE "
                 "[--force]\n"
                 "DEPLOYMENT: --deployment DIR, the deployment folder the launcher was built from "
                 "(default: this build's)\n"
                 "SIGNING: --sign-key SECRET_KEY_FILE [--sign-valid-for SECONDS] signs every "
                 "document written\n"
                 "         (an encrypted key's password is read from $%s)\n",
                 Publish::kKeyPasswordVariable);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "keygen") {
        return Publish::runKeygen(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "verify") {
        return Publish::runVerify(argc, argv);
    }
    Publish::ReleaseRequest request;
    std::string portal;
    std::string signKey;
    std::string deployment;
    std::optional<std::uint64_t> validFor;
    bool portalDocuments = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--portal-docs") {
            portalDocuments = true;
            continue;
        }
        if (value == nullptr) {
            std::fprintf(stderr, "launcher-publish: %s needs a value\n", argv[i]);
            usage();
            return 2;
        }
        ++i;
        if (option == "--cdn") {
            request.cdn = value;
        } else if (option == "--portal") {
            portal = value;
        } else if (option == "--target") {
            request.target = value;
        } else if (option == "--version") {
            request.version = value;
        } else if (option == "--from-dir") {
            request.release = value;
        } else if (option == "--os") {
            request.os = value;
        } else if (option == "--arch") {
            request.arch = value;
        } else if (option == "--deployment") {
            deployment = value;
        } else if (option == "--sign-key") {
            signKey = value;
        } else if (option == "--sign-valid-for") {
            char* end = nullptr;
            const unsigned long long seconds = std::strtoull(value, &end, 10);
            if (*value == '\0' || *end != '\0' || seconds == 0) {
                std::fprintf(stderr, "launcher-publish: --sign-valid-for wants seconds, not %s\n",
                             value);
                return 2;
            }
            validFor = seconds;
        } else if (option == "--previous") {
            const char* equals = std::strchr(value, '=');
            if (equals == nullptr || equals == value) {
                std::fprintf(stderr, "launcher-publish: --previous wants VERSION=DIR, not %s\n",
                             value);
                return 2;
            }
            const std::string version(value, equals);
            if (!request.previous.emplace(version, equals + 1).second) {
                std::fprintf(stderr, "launcher-publish: version %s given twice\n", version.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "launcher-publish: unknown option %s\n", argv[i - 1]);
            usage();
            return 2;
        }
    }
    if (validFor && signKey.empty()) {
        std::fprintf(stderr, "launcher-publish: --sign-valid-for needs --sign-key\n");
        return 2;
    }
    try {
        if (!deployment.empty()) {
            Publish::useDeploymentFolder(deployment);
        }
        // The key is read first: a wrong password must not leave an unsigned release behind.
        std::optional<Publish::SigningRequest> signing;
        if (!signKey.empty()) {
            signing = Publish::SigningRequest{Publish::loadSigningKey(signKey), validFor};
        }
        if (portalDocuments) {
            if (portal.empty() || request.cdn.empty()) {
                std::fprintf(stderr, "launcher-publish: --portal-docs needs --portal and --cdn\n");
                return 2;
            }
            Publish::writePortalDocuments(portal, request.cdn);
            if (signing) {
                Publish::signPortalDocuments(*signing, portal,
                                             Publish::deploymentVariant(request.os));
            }
        }
        if (!request.target.empty() || !request.version.empty() || !request.release.empty()) {
            Publish::publishRelease(request);
            if (signing) {
                const std::string manifest =
                    Publish::manifestPath(request.target, request.os, request.arch);
                Publish::signDocument(*signing,
                                      request.cdn / std::filesystem::path(manifest).relative_path(),
                                      manifest);
            }
        } else if (!portalDocuments) {
            usage();
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher-publish: %s\n", error.what());
        return 1;
    }
    return 0;
}
