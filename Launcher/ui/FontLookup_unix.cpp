/*
 * Finds the file of a font family through fontconfig, using a private configuration. FontLookup
 * runs such a finder once on its own thread and stores the result under a lock, where answer() can
 * read it. It then calls an optional callback on that thread. The destructor joins the thread.
 */
#include "ui/FontLookup_unix.h"

#include <fontconfig/fontconfig.h>

#include <utility>

#include "util/SmartPtr.h"

namespace Launcher {

namespace {

using Pattern = _Util::TSmartPtr<FcPattern, _Util::ReleaseWith<&FcPatternDestroy>>;

}  // namespace

std::string findFontFile(const char* family) {
    // A configuration of our own, so nothing is left in fontconfig's process-wide state and
    // the lookup may run beside anything else.
    _Util::TSmartPtr<FcConfig, _Util::ReleaseWith<&FcConfigDestroy>> config(
        FcInitLoadConfigAndFonts());
    if (!config) {
        return {};
    }
    // The family text is parsed as a fontconfig pattern; a null result means it could not be
    // parsed.
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)));
    if (!pattern) {
        return {};
    }
    // Both substitution steps must run before FcFontMatch, configuration rules first and then the
    // defaults.
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        file == nullptr) {
        return {};
    }
    // Copies the path into the string before match's destructor destroys the pattern that owns it.
    return reinterpret_cast<const char*>(file);
}

FontLookup::~FontLookup() {
    join();
}

// Runs at most one lookup: a thread not yet joined, even a finished one, or an answer already
// stored makes the call do nothing.
void FontLookup::start(Finder find, std::function<void()> whenDone) {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (answer_) {
            return;
        }
    }
    thread_ = std::thread([this, find = std::move(find), whenDone = std::move(whenDone)] {
        std::string file = find();
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Stored before whenDone runs, so the callback can read answer(). An empty string
            // means nothing was found, while nullopt means the lookup has not finished.
            answer_ = std::move(file);
        }
        if (whenDone) {
            // Runs on the lookup thread, not the thread that called start.
            whenDone();
        }
    });
}

std::optional<std::string> FontLookup::answer() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answer_;
}

void FontLookup::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace Launcher
