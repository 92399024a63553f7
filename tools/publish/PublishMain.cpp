// launcher-publish: lays out releases and portal documents the way the launcher of this
// deployment fetches them, for a local server to serve.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeploymentDocument.h"
#include "DocumentSigning.h"
#include "PortalDocuments.h"
#include "PortalVariant.h"
#include "ReleasePublisher.h"
#include "Resign.h"
#include "TreeVerification.h"

namespace {

// Printed on stderr for every usage error; the default validity is shown in whole days from
// kDefaultValidity, which is in seconds.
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
                 "       launcher-publish resign --tree DIR --sign-key SECRET_KEY_FILE "
                 "[--timestamp SECONDS [--force-timestamp]] [--sign-valid-for SECONDS]\n"
                 "DEPLOYMENT: --deployment DIR, the deployment folder the launcher was built from "
                 "(default: this build's)\n"
                 "SIGNING: --sign-key SECRET_KEY_FILE [--sign-valid-for SECONDS] [--timestamp "
                 "SECONDS [--force-timestamp]]\n"
                 "         signs every document written (an encrypted key's password is read "
                 "from $%s);\n"
                 "         signatures are valid for %llu days unless --sign-valid-for says "
                 "otherwise (0: for ever),\n"
                 "         and made now unless --timestamp gives the time\n",
                 Publish::kKeyPasswordVariable,
                 static_cast<unsigned long long>(Publish::kDefaultValidity / (24 * 60 * 60)));
}

}  // namespace

int main(int argc, char** argv) {
    // Subcommands are recognised only as the first argument and take over the whole command line;
    // otherwise every argument is parsed as an option of a release or portal-document run.
    if (argc > 1 && std::string_view(argv[1]) == "keygen") {
        return Publish::runKeygen(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "resign") {
        return Publish::runResign(argc, argv);
    }
    if (argc > 1 && std::string_view(argv[1]) == "verify") {
        return Publish::runVerify(argc, argv);
    }
    Publish::ReleaseRequest request;
    std::string portal;
    std::string signKey;
    Publish::SigningTimeOptions signingTimes;
    std::string deployment;
    bool portalDocuments = false;
    // Every option except the two flags takes the next argument as its value, whatever it holds,
    // so "--cdn --portal" gives --cdn the value "--portal".
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--portal-docs") {
            portalDocuments = true;
            continue;
        }
        if (option == "--force-timestamp") {
            signingTimes.force = true;
            continue;
        }
        // The flags are handled above, so a flag at the end is not reported as missing a value.
        if (value == nullptr) {
            std::fprintf(stderr, "launcher-publish: %s needs a value\n", argv[i]);
            usage();
            return 2;
        }
        // The value is consumed here, which is why the unknown-option branch names the option as
        // argv[i - 1].
        ++i;
        // The signing time options are offered first; Invalid stops with exit code 2 without
        // printing the usage text.
        if (const auto use = Publish::takeSigningTimeOption(option, value, signingTimes);
            use != Publish::OptionUse::NotMine) {
            if (use == Publish::OptionUse::Invalid) {
                return 2;
            }
        } else if (option == "--cdn") {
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
        } else if (option == "--previous") {
            // The version is the text before the first '=' and must not be empty; the directory is
            // everything after it.
            const char* equals = std::strchr(value, '=');
            if (equals == nullptr || equals == value) {
                std::fprintf(stderr, "launcher-publish: --previous wants VERSION=DIR, not %s\n",
                             value);
                return 2;
            }
            const std::string version(value, equals);
            // emplace reports a version already present, so a second --previous for the same
            // version is refused rather than overwriting the first.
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
    // The times are worked out from the clock once, before any file is written, so every signature
    // of the run carries the same times; without a key, any time option is an error.
    std::optional<Publish::SignatureTimes> times;
    if (!signKey.empty()) {
        std::string error;
        times = Publish::signatureTimes(signingTimes, Publish::clockSeconds(), error);
        if (!times) {
            std::fprintf(stderr, "launcher-publish: %s\n", error.c_str());
            return 2;
        }
    } else if (signingTimes.timestamp || signingTimes.validFor || signingTimes.force) {
        std::fprintf(stderr, "launcher-publish: signing times need --sign-key\n");
        return 2;
    }
    // Any failure from here on, including reading the key and writing files, ends with exit code 1
    // and the exception's message.
    try {
        // The deployment folder is switched before the key or any deployment document is read.
        if (!deployment.empty()) {
            Publish::useDeploymentFolder(deployment);
        }
        // The key is read first: a wrong password must not leave an unsigned release behind.
        std::optional<Publish::SigningRequest> signing;
        if (times) {
            signing = Publish::SigningRequest{Publish::loadSigningKey(signKey), *times};
        }
        if (portalDocuments) {
            if (portal.empty() || request.cdn.empty()) {
                std::fprintf(stderr, "launcher-publish: --portal-docs needs --portal and --cdn\n");
                return 2;
            }
            // Portal documents are written and signed before any release.
            Publish::writePortalDocuments(portal, request.cdn);
            if (signing) {
                Publish::signPortalDocuments(*signing, portal,
                                             Publish::deploymentVariant(request.os));
            }
        }
        // Any one of --target, --version or --from-dir starts a release run; the others are not
        // checked here.
        if (!request.target.empty() || !request.version.empty() || !request.release.empty()) {
            const std::vector<std::string> documents = Publish::publishRelease(request);
            if (signing) {
                for (const std::string& document : documents) {
                    // Each returned document is a URL path. It is found below the CDN tree by
                    // dropping its leading root, and signed under that same path as its name.
                    Publish::signDocument(
                        *signing, request.cdn / std::filesystem::path(document).relative_path(),
                        document);
                }
            }
        } else if (!portalDocuments) {
            // With neither a release nor --portal-docs there is nothing to do, so it is a usage
            // error.
            usage();
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher-publish: %s\n", error.what());
        return 1;
    }
    return 0;
}
