#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/TestHttpServer.h"

namespace DevServer {

// Serves every file below `root` at `mountPath` at about `bytesPerSecond`: in small pieces with
// a pause after each, so that a launcher's progress can be watched on a loopback connection,
// which otherwise ends every download at once. The files are those present now; each is read
// when asked for and keeps what the plain folder serving gives (Last-Modified from the file's
// time, If-Modified-Since, single ranges, HEAD).
void servePaced(TestSupport::TestHttpServer& server, const std::filesystem::path& root,
                const std::string& mountPath, std::size_t bytesPerSecond);

}  // namespace DevServer
