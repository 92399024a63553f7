#pragma once

#include <filesystem>

namespace Publish {

// The refresh route and the routes route without their queries and leading "/" (a static
// server answers the path and ignores the query).
inline constexpr char kUrlConfigRoute[] = "v1.4/plx/launcher";
inline constexpr char kRoutesRoute[] = "v1.4/routes/vesk";

// Writes what the portal and the CDN serve besides releases: the URL configuration document
// at the route the launcher refreshes it from, the routes document, and a sample of every
// in-game image the configuration names.
void writePortalDocuments(const std::filesystem::path& portal, const std::filesystem::path& cdn);

}  // namespace Publish
