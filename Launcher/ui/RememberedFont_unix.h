#pragma once

#include <functional>
#include <string>

namespace Launcher {

// The state of the font setup a font file was picked from, as text: the file itself
// (which file, its rights, size and times) and the usual places of fontconfig's configuration,
// caches and font folders (modification times), with the environment variables that move
// them. Installing or removing fonts, running fc-cache or changing the configuration changes
// it; so does replacing, changing or re-permitting the file.
std::string fontSetupFingerprint(const std::string& fontFile);

// fontconfig's answer for the window's font, kept in a small file of the player's storage so
// that later starts skip fontconfig's configuration parse. The memory holds only while the
// font setup is as it was when the answer was found (see `fontSetupFingerprint`) and the file
// can be read; otherwise the font is looked up again. The memory file is outside input: it is
// read up to a bounded size and anything odd in it means "look up again".
class RememberedFont {
public:
    // `memoryFile` is where the answer is kept; `lookUp` asks fontconfig ("" for none).
    RememberedFont(std::string memoryFile, std::function<std::string()> lookUp);

    // Any one thread: the remembered file while the memory holds, else `lookUp`'s answer,
    // which is remembered (when it is not "") for the next start.
    std::string find() const;
    // The file `find` gave cannot be used after all: the next start looks up again.
    void refuse() const;

private:
    // The remembered file, or "" when the memory does not hold; `setup` is the places' part
    // of the present fingerprint.
    std::string recall(const std::string& setup) const;
    // Notes `fontFile` with the fingerprint of the setup it was found in.
    void remember(const std::string& fontFile, const std::string& fingerprint) const;

    std::string memoryFile;
    std::function<std::string()> lookUp;
};

}  // namespace Launcher
