/*
 * Builds the trusted comment words that tie a signed portal document to one launcher variant, and
 * signs the URL configuration and routes documents with them. Client id, architecture and
 * environment come from the deployment's launcher_config.json; the operating system is the
 * caller's. Words are name:value and tab-separated, so a value holding any blank throws before the
 * document it belongs to is signed.
 */
#include "PortalVariant.h"

#include <stdexcept>

#include "DeploymentDocument.h"
#include "PortalDocuments.h"

namespace Publish {

namespace {

// A trusted comment is a list of blank-separated words: a value cannot hold a blank.
std::string word(const char* name, const std::string& value) {
    if (value.find_first_of(" \t\r\n") != std::string::npos) {
        throw std::runtime_error(std::string("the deployment's ") + name + " \"" + value +
                                 "\" holds a blank, which a signature cannot name");
    }
    return std::string(name) + ":" + value;
}

}  // namespace

PortalVariant deploymentVariant(const std::string& os) {
    const auto config = readJsonFile(deploymentFolder() / "launcher_config.json");
    return {jsonText(config, "config", "clientId"), os, jsonText(config, "config", "arch"),
            jsonText(config, "config", "environment")};
}

// With client id "abc" on linux, x64, "prod" this gives
// "clientid:abc\tos:linux\tarchitecture:x64\tenvironment:prod".
std::string urlConfigVariantWords(const PortalVariant& variant) {
    return word("clientid", variant.clientId) + "\t" + word("os", variant.os) + "\t" +
           word("architecture", variant.architecture) + "\t" +
           word("environment", variant.environment);
}

std::string routesVariantWords(const PortalVariant& variant) {
    return word("clientid", variant.clientId);
}

void signPortalDocuments(const SigningRequest& request, const std::filesystem::path& portal,
                         const PortalVariant& variant) {
    // Each document is named by "/" plus its route, its URL path without the query.
    signDocument(request, portal / kUrlConfigRoute, std::string("/") + kUrlConfigRoute,
                 urlConfigVariantWords(variant));
    signDocument(request, portal / kRoutesRoute, std::string("/") + kRoutesRoute,
                 routesVariantWords(variant));
}

}  // namespace Publish
