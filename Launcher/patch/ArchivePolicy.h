#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Which entries of a zip archive the launcher accepts. An archive is data from the network;
// every reader of one (the check before a folder is emptied for it, the validation before
// extraction, the guard of each extracted entry) asks this one place, so that an archive
// refused by one of them is refused by all of them before anything is touched.
namespace Launcher {

enum class ZipEntryType { file, folder, link };

// The entry's name as UTF-8 text. A name flagged as UTF-8 (general purpose bit 11) is taken
// as it is; an unflagged one too when it reads as UTF-8 (what most tools write), otherwise it
// is in the DOS code page 437 the zip format gives unflagged names, as older Windows tools
// write them, and converted from it.
std::string entryNameText(std::string_view raw, std::uint32_t generalPurposeFlags);

// Judges the entries of one archive in the order of its directory.
class ArchivePolicy {
public:
    // Whether an entry name can be written on every system the launcher runs on and stays
    // below the folder: valid UTF-8, relative ('/' or '\' separated, no root or drive), no
    // ".." component, no character Windows refuses or reads otherwise in a name (controls,
    // < > : " | ? *, a trailing dot or blank, a device name such as CON or LPT1). A file or
    // link must name something below the folder, not the folder itself.
    static bool isAcceptableName(std::string_view name, bool isFolder);

    // Whether a link's text is one a link of the archive may have: relative, not empty, no
    // NUL, ".." only at its start (so it keeps pointing where it did whatever other links
    // come later on the way).
    static bool isAcceptableLinkText(std::string_view target);

    // The next entry of the directory; false refuses the archive. Its path is followed
    // through the links the archive made before it, as the file system will follow them, and
    // must stay inside the folder.
    bool admitEntry(const std::string& name, ZipEntryType type, std::uint64_t size);

    // The text of the link entry admitted last; false refuses the archive: the text is not
    // acceptable, or, followed through the archive's links, it leads out of the folder or
    // round in a circle.
    bool admitLinkTarget(const std::string& name, std::string_view target);

    std::uint64_t entryCount() const { return entryCount_; }
    // The sum of the admitted entries' sizes (2^64 - 1 at most).
    std::uint64_t contentBytes() const { return contentBytes_; }

    // A link's data is its target path; anything longer is not a link a system could create.
    static constexpr std::size_t kMaxLinkTargetSize = 4096;

private:
    struct Link {
        std::vector<std::string> folder;  // where the link is, free of links
        std::vector<std::string> target;  // its text's components
    };

    bool resolve(const std::vector<std::string>& parts, std::vector<std::string>& resolved,
                 int depth = 0) const;

    std::map<std::string, Link> links_;
    std::uint64_t entryCount_ = 0;
    std::uint64_t contentBytes_ = 0;
};

}  // namespace Launcher
