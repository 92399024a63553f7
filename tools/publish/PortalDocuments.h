#pragma once

#include <filesystem>

namespace Publish {

// Writes what the portal and the CDN serve besides releases: the URL configuration document
// at the route the launcher refreshes it from, the routes document, and a sample of every
// in-game image the configuration names.
void writePortalDocuments(const std::filesystem::path& portal, const std::filesystem::path& cdn);

}  // namespace Publish
