#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "fs/FileOperations.h"
#include "support/ScratchFolder.h"

// Replacing a kept file must leave the old file whole whenever the new one cannot be written
// completely: the failures are real ones of the system (a file size limit reached in the
// middle of the write, a folder the user may not write in, a full file system).
namespace {

namespace fsys = std::filesystem;
using FsTest::readAll;
using FsTest::ReportedErrors;
using FsTest::wide;
using LauncherTest::ScratchFolder;

const std::string kOldContent = "{\"version\": \"1.0.0\"}";

// Temporary files left in `folder`.
std::vector<std::string> leftovers(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".replace-tmp") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

// Runs `prepare` and then the replacement in a child process, so limits and a changed user
// stay there; whether the replacement succeeded.
bool replaceInChild(const std::function<void()>& prepare, const fsys::path& path,
                    const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        prepare();
        ::_exit(Launcher::writeFileBytes(bytes.data(), bytes.size(), wide(path)) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(FileReplaceUnix, FailureInTheMiddleLeavesTheOldFileWhole) {
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"file size limit reached after 4 KiB",
         [] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit limit{4096, 4096};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         }},
        {"folder an ordinary user may not write in",
         [] {
             ::setgroups(0, nullptr);
             ::setgid(65534);
             ::setuid(65534);
         }},
    };
    const std::string newContent(64 * 1024, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch("replace-fail");
        fsys::permissions(scratch.path(), fsys::perms(0755));
        const fsys::path record = scratch.write("app_loader_version.json", kOldContent);
        fsys::permissions(record, fsys::perms(0644));

        EXPECT_FALSE(replaceInChild(c.prepare, record, newContent));

        EXPECT_EQ(readAll(record), kOldContent);
        EXPECT_EQ(leftovers(scratch.path()), std::vector<std::string>{});
    }
}

TEST(FileReplaceUnix, FullFileSystemLeavesTheOldFileAndReportsTheFailure) {
    ScratchFolder scratch("replace-full");
    const fsys::path volume = scratch / "volume";
    fsys::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    struct Unmount {
        fsys::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{volume};
    const fsys::path record = volume / "signature_times";
    std::ofstream(record, std::ios::binary) << kOldContent;
    // Everything else the volume holds goes to one filler file.
    {
        std::ofstream filler(volume / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    ReportedErrors errors;
    const std::string newContent(64 * 1024, 'n');

    EXPECT_FALSE(Launcher::writeFileBytes(newContent.data(), newContent.size(), wide(record)));

    EXPECT_EQ(readAll(record), kOldContent);
    EXPECT_EQ(leftovers(volume), std::vector<std::string>{});
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].where, "replace_file");
    EXPECT_EQ(reports[0].code, ENOSPC);

    // Once there is room again, the same call replaces it.
    fsys::remove(volume / "filler");
    EXPECT_TRUE(Launcher::writeFileBytes(newContent.data(), newContent.size(), wide(record)));
    EXPECT_EQ(readAll(record), newContent);
}

TEST(FileReplaceUnix, ReplacementKeepsThePermissionBitsAndRefusesWhatIsNoFile) {
    ScratchFolder scratch("replace-kinds");
    const fsys::path store = scratch.write("%values", kOldContent);
    fsys::permissions(store, fsys::perms(0600));
    EXPECT_TRUE(Launcher::writeFileBytes("new", 3, wide(store)));
    EXPECT_EQ(readAll(store), "new");
    EXPECT_EQ(fsys::status(store).permissions(), fsys::perms(0600));

    // A folder or a pipe where the file belongs is left as it is, never renamed over.
    const fsys::path folder = scratch / "folder";
    fsys::create_directories(folder);
    const fsys::path pipe = scratch / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fsys::path& path : {folder, pipe}) {
        SCOPED_TRACE(path.filename().string());
        ReportedErrors errors;
        EXPECT_FALSE(Launcher::writeFileBytes("new", 3, wide(path)));
        ASSERT_EQ(errors.reports().size(), 1u);
        EXPECT_EQ(errors.reports()[0].where, "replace_file");
    }
    EXPECT_TRUE(fsys::is_directory(folder));
    EXPECT_TRUE(fsys::is_fifo(pipe));
    EXPECT_EQ(leftovers(scratch.path()), std::vector<std::string>{});

    // A temporary name left by an earlier run, even one planted as a link, is written afresh,
    // never through.
    const fsys::path outside = scratch.write("outside", "untouched");
    fsys::create_symlink(outside, scratch / "%values.replace-tmp");
    EXPECT_TRUE(Launcher::writeFileBytes("newer", 5, wide(store)));
    EXPECT_EQ(readAll(store), "newer");
    EXPECT_EQ(readAll(outside), "untouched");
    EXPECT_EQ(leftovers(scratch.path()), std::vector<std::string>{});
}

}  // namespace
