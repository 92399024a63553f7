#include "ui/FontLookup_unix.h"

#include <fontconfig/fontconfig.h>

#include "util/SmartPtr.h"

namespace Launcher {

std::string findFontFile(const char* family) {
    // A configuration of our own, so nothing is left in fontconfig's process-wide state.
    _Util::_TSmartPtr<FcConfig> config(FcInitLoadConfigAndFonts(), &FcConfigDestroy);
    if (!config) {
        return {};
    }
    _Util::_TSmartPtr<FcPattern> pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)),
                                         &FcPatternDestroy);
    if (!pattern) {
        return {};
    }
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    _Util::_TSmartPtr<FcPattern> match(FcFontMatch(config.get(), pattern.get(), &result),
                                       &FcPatternDestroy);
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        file == nullptr) {
        return {};
    }
    return reinterpret_cast<const char*>(file);
}

}  // namespace Launcher
