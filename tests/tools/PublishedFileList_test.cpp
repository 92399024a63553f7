/*
 * Publishes a small game folder holding a nested UTF-8 path, an empty file, an empty folder and a
 * symlink, then reads the file list written beside full.zip with the launcher's
 * parseReleaseFileList. The first test checks each listed file against the source file and against
 * the bytes at the entry's offset in the archive, inflating deflated entries with zlib. The second
 * rewrites the list one way per case through rapidjson and expects refusal with a given reason and
 * no files in the result. SetUp runs the publisher once for each test and keeps the list's text in
 * listText.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "e2e/ProcessTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "update/ReleaseFileList.h"

// The file list the publisher writes beside a full archive, read by the launcher's parser:
// what it lists must be what the archive holds at the places it names, and every way a
// hostile server could bend a list must be refused.
namespace {

namespace fs = std::filesystem;
using ProcessTest::readText;

constexpr char kRelease[] = "prod/global/updates/vesk/app/game/5";

// ZIP header fields are little-endian: bytes 0x34 then 0x12 give 0x1234.
std::uint16_t littleEndian16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The file an entry of `archive` holds, from the entry's local header on: inflated (method 8)
// or as stored.
std::string entryContent(const std::string& archive, const Launcher::ReleaseFile& file) {
    // A ZIP local header starts with "PK\3\4" and has 30 fixed bytes, with the name length at
    // offset 26 and the extra field length at 28. Data follows the name and extra field: a header
    // at 100 with an 8-byte name and no extra field puts data at 138.
    const std::size_t header = file.headerOffset;
    EXPECT_EQ(archive.compare(header, 4, "PK\3\4"), 0);
    const std::size_t data =
        header + 30 + littleEndian16(archive, header + 26) + littleEndian16(archive, header + 28);
    const std::string raw = archive.substr(data, file.compressedSize);
    if (file.method == 0) {
        return raw;
    }
    std::string content(file.size, '\0');
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib header, the form ZIP stores. With the
    // output sized to the listed size, Z_STREAM_END under Z_FINISH means the whole stream fit
    // exactly.
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(content.data());
    stream.avail_out = static_cast<uInt>(content.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << file.path;
    inflateEnd(&stream);
    return content;
}

class PublishedFileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Besides files of several sizes, the folder holds an empty folder and a symlink, neither
        // of which may appear in the list.
        scratch.write("game-5/game.txt", "game 5");
        scratch.write("game-5/data/map.bin", std::string(200000, 'm'));
        scratch.write("game-5/data/empty.cfg", "");
        scratch.write("game-5/Über/naïve.txt", "utf-8 names");
        fs::create_directories(scratch / "game-5/empty-folder");
        fs::create_symlink("../game.txt", scratch / "game-5/data/link.txt");
        ProcessTest::Started publisher(
            LAUNCHER_PUBLISH_PATH,
            {"--cdn", (scratch / "cdn").string(), "--target", "app_game", "--version", "5",
             "--from-dir", (scratch / "game-5").string(), "--sign-key", LAUNCHER_DEV_SIGNING_KEY},
            scratch.path(), {}, scratch / "publish");
        ASSERT_EQ(publisher.wait(), 0) << publisher.standardError();
        listText = readText(scratch / "cdn" / kRelease / "full.zip.files.json");
    }

    LauncherTest::ScratchFolder scratch{"published-file-list"};
    std::string listText;
};

TEST_F(PublishedFileListTest, ListsEveryRegularFileWhereTheArchiveHoldsIt) {
    Launcher::ReleaseFileList list;
    std::string reason;
    ASSERT_TRUE(Launcher::parseReleaseFileList(listText, "5", list, reason)) << reason;
    const std::string archive = readText(scratch / "cdn" / kRelease / "full.zip");
    EXPECT_EQ(list.archive, "full.zip");
    EXPECT_EQ(list.archiveSize, archive.size());

    std::vector<std::string> paths;
    for (const Launcher::ReleaseFile& file : list.files) {
        SCOPED_TRACE(file.path);
        paths.push_back(file.path);
        // u8path reads the listed UTF-8 name as UTF-8 on any platform.
        const std::string installed = readText(scratch / "game-5" / fs::u8path(file.path));
        EXPECT_EQ(file.size, installed.size());
        EXPECT_EQ(file.sha256, TestSupport::sha256Hex(installed));
        // Comparing with == inside EXPECT_TRUE keeps a mismatch on the 200000-byte file from
        // printing both strings.
        EXPECT_TRUE(entryContent(archive, file) == installed);
    }
    // Folders and links are not files a verification reads or a repair fetches.
    EXPECT_EQ(paths, (std::vector<std::string>{"data/empty.cfg", "data/map.bin", "game.txt",
                                               "Über/naïve.txt"}));

    // The manifest points at the list, relative to its base path like the archive.
    rapidjson::Document manifest;
    manifest.Parse(
        readText(scratch / "cdn/prod/global/updates/vesk/app/game/app_game.json").c_str());
    ASSERT_TRUE(manifest.IsObject());
    EXPECT_STREQ(manifest["update"]["full"]["files"].GetString(), "full.zip.files.json");
    // Signed like the manifest, naming its own path.
    EXPECT_NE(readText(scratch / "cdn" / kRelease / "full.zip.files.json.minisig")
                  .find(std::string("file:/") + kRelease + "/full.zip.files.json"),
              std::string::npos);
}

// Each case bends the published list as a hostile server could.
TEST_F(PublishedFileListTest, RefusesListsAHostileServerCouldSend) {
    using Edit = std::function<void(rapidjson::Document&)>;
    const auto firstFile = [](rapidjson::Document& list) -> rapidjson::Value& {
        return list["files"][0];
    };
    const auto setText = [](rapidjson::Document& list, rapidjson::Value& value,
                            const std::string& text) {
        // Passing the allocator makes rapidjson copy the text, so the value stays valid after the
        // temporary string is gone.
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                        list.GetAllocator());
    };
    struct Case {
        const char* name;
        Edit edit;
        std::string reason;
    };
    // File 0 is data/empty.cfg and file 1 is data/map.bin in the sorted list. So 64 'a's are valid
    // hex but not the empty file's digest, and renaming file 1 to DATA/EMPTY.CFG collides with
    // file 0 only when letter case is ignored.
    const std::vector<Case> cases = {
        {"another version", [&](auto& list) { setText(list, list["version"], "4"); },
         "list of version 4, not 5"},
        {"path leaving the folder",
         [&](auto& list) { setText(list, firstFile(list)["path"], "data/../../outside.txt"); },
         "file 0: unacceptable path"},
        {"rooted path", [&](auto& list) { setText(list, firstFile(list)["path"], "/etc/passwd"); },
         "file 0: unacceptable path"},
        {"Windows device name",
         [&](auto& list) { setText(list, firstFile(list)["path"], "data/aux.txt"); },
         "file 0: unacceptable path"},
        {"backslash separator",
         [&](auto& list) { setText(list, firstFile(list)["path"], "data\\empty.cfg"); },
         "file 0: unacceptable path"},
        {"path too long",
         [&](auto& list) { setText(list, firstFile(list)["path"], std::string(1025, 'a')); },
         "file 0: path longer than 1024 bytes"},
        {"same file twice in another letter case",
         [&](auto& list) { setText(list, list["files"][1]["path"], "DATA/EMPTY.CFG"); },
         "listed twice"},
        {"digest not hexadecimal",
         [&](auto& list) { setText(list, firstFile(list)["sha256"], std::string(64, 'g')); },
         "file 0: sha256 is not 64 hexadecimal digits"},
        {"digest too short",
         [&](auto& list) { setText(list, firstFile(list)["sha256"], std::string(63, 'a')); },
         "file 0: sha256 is not 64 hexadecimal digits"},
        {"empty file with another digest",
         [&](auto& list) { setText(list, firstFile(list)["sha256"], std::string(64, 'a')); },
         "file 0: empty file with the digest of other data"},
        {"unknown method", [&](auto& list) { firstFile(list)["method"].SetUint(12); },
         "file 0: method 12"},
        {"entry past the archive's end",
         [&](auto& list) {
             // An offset ten bytes before the archive's end leaves no room for the entry's header
             // and data.
             firstFile(list)["offset"].SetUint64(list["archive_size"].GetUint64() - 10);
         },
         "file 0: entry outside the archive"},
        {"offset and size that overflow",
         [&](auto& list) {
             // The offset is 2^64 − 6; with 100 bytes added, the end wraps around to 94, and the
             // list must still be refused.
             firstFile(list)["offset"].SetUint64(~std::uint64_t{0} - 5);
             firstFile(list)["compressed_size"].SetUint64(100);
         },
         "file 0: entry outside the archive"},
        {"entries sharing bytes",
         [&](auto& list) { list["files"][1]["offset"] = firstFile(list)["offset"].GetUint64(); },
         "overlap"},
        {"size as text", [&](auto& list) { setText(list, firstFile(list)["size"], "0"); },
         "file 0: size, offset, compressed_size or method missing or not a count"},
        {"archive leading out of the folder",
         [&](auto& list) { setText(list, list["archive"], "../full.zip"); },
         "no archive name or size"},
        {"too many files",
         [&](auto& list) {
             rapidjson::Value& files = list["files"];
             // The first entry is copied until the count exceeds kMaxListedFiles; every copy
             // repeats its path and offset.
             const rapidjson::Value model(firstFile(list), list.GetAllocator());
             while (files.Size() <= Launcher::kMaxListedFiles) {
                 files.PushBack(rapidjson::Value(model, list.GetAllocator()), list.GetAllocator());
             }
         },
         "more than 100000 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rapidjson::Document list;
        // Each case edits a fresh parse of the published list and writes it back as compact JSON.
        list.Parse(listText.c_str());
        ASSERT_TRUE(list.IsObject());
        c.edit(list);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        list.Accept(writer);

        Launcher::ReleaseFileList parsed;
        std::string reason;
        EXPECT_FALSE(Launcher::parseReleaseFileList(text.GetString(), "5", parsed, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // A refused list must leave no partly filled files behind.
        EXPECT_TRUE(parsed.files.empty());
    }

    // Larger than a download may bring: refused before it is parsed.
    std::string oversized = listText;
    // The spaces go before the final character, so the JSON stays valid and only its size can
    // cause the refusal.
    oversized.insert(oversized.size() - 1, Launcher::kMaxFileListBytes, ' ');
    Launcher::ReleaseFileList parsed;
    std::string reason;
    EXPECT_FALSE(Launcher::parseReleaseFileList(oversized, "5", parsed, reason));
    EXPECT_NE(reason.find("list larger than"), std::string::npos) << reason;
}

}  // namespace
