#include "core/InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/InstanceLock_unix.h"
#include "fs/StorageLayout.h"
#include "util/Text.h"

// An exclusive flock on the lock file stands in for the named mutex of the Windows build.
namespace Launcher {

namespace {

// The name other launcher builds know the single-instance lock by.
constexpr char kInstanceName[] = "fLauncher made by Tovan Reld and since 2015";

// The lock file stays open (close-on-exec: started programs must not hold it) for as long as
// the lock is held; the kernel drops the lock with the last descriptor.
class _LockedFile : public InstanceLock {
public:
    explicit _LockedFile(int descriptor) : descriptor(descriptor) {}
    ~_LockedFile() override { ::close(descriptor); }

private:
    const int descriptor;
};

// The single-instance name as a file name.
std::string instanceFileName() {
    std::string name;
    for (const char c : std::string(kInstanceName)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

// A short fixed name for a launcher folder (FNV-1a, 64 bits, in hexadecimal).
std::string folderKey(const std::string& folder) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : folder) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A real folder (no link) of `user` that no one else may change; with `exclusive`, one that
// no one else may even read.
bool isPrivateFolder(const std::string& path, uid_t user, bool exclusive) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user) {
        return false;
    }
    const mode_t others = exclusive ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    return (info.st_mode & others) == 0;
}

}  // namespace

std::unique_ptr<InstanceLock> tryInstanceLock(bool& heldElsewhere) {
    heldElsewhere = false;
    const std::string path = instanceLockPath();
    if (path.empty()) {
        return nullptr;
    }
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0) {
        return nullptr;
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere = errno == EWOULDBLOCK;
        ::close(opened);
        return nullptr;
    }
    return std::make_unique<_LockedFile>(opened);
}

std::string instanceLockPath() {
    return instanceLockPath(WideToUtf8(launcherDirectory()));
}

std::string instanceLockPath(const std::string& launcherFolder) {
    const std::string folder = instanceLockFolder();
    if (folder.empty()) {
        return {};
    }
    return folder + "/" + instanceFileName() + "-" + folderKey(launcherFolder) + ".lock";
}

std::string instanceLockFolder() {
    const uid_t user = ::geteuid();
    // The user's runtime folder as the system makes it (never as the environment names it:
    // every start of the user must find the same lock); only root can make folders there.
    const std::string runtime = "/run/user/" + std::to_string(user);
    if (isPrivateFolder(runtime, user, false)) {
        return runtime;
    }
    // Else a folder of the user's own in the shared temporary folder. One that another user
    // made first is not used: its owner could hold or swap the lock.
    const std::string temporary = "/tmp/" + instanceFileName() + "-" + std::to_string(user);
    ::mkdir(temporary.c_str(), 0700);
    if (isPrivateFolder(temporary, user, true)) {
        return temporary;
    }
    // Else the user's home folder from the password database.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && isPrivateFolder(found->pw_dir, user, false)) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace Launcher
