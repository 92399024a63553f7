#pragma once

#include <filesystem>
#include <string>

#include "DocumentSigning.h"

// The portal answers its routes with a document per variant of the launcher (the query names
// client id, operating system, architecture and environment), so the signature of such a
// document names the variant in its trusted comment, and a launcher of another variant
// refuses it. The publisher signs for the variant of the deployment it reads.
namespace Publish {

struct PortalVariant {
    std::string clientId;
    std::string os;
    std::string architecture;
    std::string environment;
};

// The variant of a launcher of the current deployment running on `os` ("win", "linux"): its
// launcher_config.json's "clientId", "arch" (the text the launcher puts in its query) and
// "environment".
PortalVariant deploymentVariant(const std::string& os);

// The trusted comment words of the URL configuration, whose route's query names all four.
std::string urlConfigVariantWords(const PortalVariant& variant);
// The trusted comment words of the routes document, whose route's query names the client id.
std::string routesVariantWords(const PortalVariant& variant);

// Signs the portal documents below `portal` for `variant`.
void signPortalDocuments(const SigningRequest& request, const std::filesystem::path& portal,
                         const PortalVariant& variant);

}  // namespace Publish
