/*
 * Each constructed host takes the process-wide slot that current() returns, replacing any earlier
 * one; the two virtual defaults answer "no override" and "not a relaunch".
 */
#include "util/RunHost.h"

namespace Launcher {

RunHost* RunHost::instance_ = nullptr;

RunHost::RunHost() {
    instance_ = this;
}

RunHost::~RunHost() {
    // An older host destroyed after a newer one was made leaves the newer one current.
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

RunHost* RunHost::current() {
    return instance_;
}

std::optional<std::string> RunHost::checkUpdatePath(UPDATE, const CVersionInfo&,
                                                    const CUpdateINFO&) {
    return std::nullopt;
}

bool RunHost::isRelaunch() {
    return false;
}

bool isCancelRequested() {
    RunHost* host = RunHost::current();
    return host != nullptr && host->cancelRequested.load();
}

}  // namespace Launcher
