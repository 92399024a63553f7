/*
 * Checks the device identity pieces: turning key text into a 16-byte AES key, formatting volume
 * serials, and AES in ECB and CBC. It also checks the stored ticket, which holds the device
 * identifier enciphered with a key derived from the machine identifier and then Base64-encoded in
 * a per-user registry store. The ticket tests run inside a user sandbox in a scratch folder, so
 * every establishDeviceIdentifier and loadTicket call sees only the ticket the test stored. A last
 * test checks that prepareIdentity puts the run and device identifiers into the common log fields.
 */
#include "telemetry/Identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "crypto/Base64.h"
#include "crypto/TicketCipher.h"
#include "deploy/DeploymentSettings.h"
#include "net/RumSender.h"
#include "support/CapturedLog.h"
#include "support/RumEndpoint.h"
#include "support/ScratchFolder.h"
#include "support/TestHttpServer.h"
#include "support/UserSandbox.h"
#include "telemetry/LogReporter.h"
#include "util/RegEditor.h"
#include "util/Text.h"

namespace Launcher {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Builds a raw byte string from integers so that expected keys can hold any byte value.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text += static_cast<char>(value);
    }
    return text;
}

// Reads two hex digits per byte; an odd trailing digit is ignored.
std::string fromHex(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

TEST(TicketKeyTest, KeyTextIsReadLikeHexadecimalDigits) {
    struct Case {
        std::string text;
        std::string key;
    };
    // Two characters make one byte, and an odd last digit fills the high half ("ABC" gives AB C0).
    // The result is padded with zero bytes to 16, and text past 32 characters is dropped.
    const Case cases[] = {
        {"1A2B-3C4D", bytes({0x1A, 0x2B, 0xD3, 0xC4, 0xD0})},
        {"ab0F", bytes({0xAB, 0x0F})},
        {"ABC", bytes({0xAB, 0xC0})},
        // Other characters go through the same arithmetic unchecked.
        {"zQ", bytes({0x3A})},
        {"", ""},
        {"00112233445566778899AABBCCDDEEFF0011", fromHex("00112233445566778899AABBCCDDEEFF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string expected = c.key;
        expected.resize(16, '\0');
        EXPECT_EQ(ticketKeyFromText(c.text), expected);
    }
}

TEST(TicketKeyTest, VolumeSerialsAreTwoHexNumbersWithoutLeadingZeros) {
    // The high and low 16 bits are printed in upper-case hex, each without leading zeros, so
    // 0x00A1000F gives A1-F.
    EXPECT_EQ(formatVolumeSerial(0x1A2B3C4D), "1A2B-3C4D");
    EXPECT_EQ(formatVolumeSerial(0x00A1000F), "A1-F");
    EXPECT_EQ(formatVolumeSerial(0), "0-0");
}

TEST(TicketCipherTest, AesFollowsTheStandardAndRefusesBadInput) {
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string iv(16, '\x5A');
    // The FIPS-197 example block; padding adds a second block.
    const std::string ecb =
        AesCrypt(CipherMode::ECB, key, iv, fromHex("00112233445566778899aabbccddeeff"), true);
    ASSERT_EQ(ecb.size(), 32u);
    EXPECT_EQ(ecb.substr(0, 16), fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));

    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // A 36-character UUID pads to three 16-byte blocks, 48 bytes, with each AES key length, and
    // deciphering restores it.
    for (const std::size_t keyLength : {16u, 24u, 32u}) {
        SCOPED_TRACE(keyLength);
        const std::string longKey(keyLength, 'k');
        const std::string enciphered = AesCrypt(CipherMode::CBC, longKey, iv, uuid, true);
        EXPECT_EQ(enciphered.size(), 48u);
        EXPECT_EQ(AesCrypt(CipherMode::CBC, longKey, iv, enciphered, false), uuid);
    }
    // A 15-byte key is not an AES key length, so encryption gives an empty string.
    EXPECT_EQ(AesCrypt(CipherMode::CBC, std::string(15, 'k'), iv, uuid, true), "");
    // A truncated cipher text cannot be deciphered.
    const std::string enciphered = AesCrypt(CipherMode::CBC, key, iv, uuid, true);
    EXPECT_EQ(AesCrypt(CipherMode::CBC, key, iv, enciphered.substr(0, 40), false), "");
}

// The stored ticket, in a registry (Linux: a registry store) of the test's own.
class DeviceTicketTest : public ::testing::Test {
protected:
    // Reads the same value that storeRaw writes, under the current user's maker key.
    static std::string storedTicket() { return readRegString("HKCU", kMakerKey, "ticket"); }

    // Writes the ticket bytes with any value type, letting tests plant values the launcher itself
    // would not store.
    static void storeRaw(std::uint32_t type, const std::string& value) {
        CRegEditor editor;
        ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, kMakerKey), kRegSuccess);
        ASSERT_EQ(
            editor.SetValue("ticket", type, value.data(), static_cast<std::uint32_t>(value.size())),
            kRegSuccess);
    }

    // What a ticket holding `identifier` looks like on this machine.
    static std::string ticketOf(const std::string& identifier) {
        // Rebuilds a ticket by the recipe the launcher is checked against: a key from the prefix
        // plus this machine's identifier, a fixed IV, CBC with padding, then Base64.
        const std::string key =
            ticketKeyFromText(std::string(Deployment::kTicketKeyPrefix) + machineIdentifier());
        const std::string iv(reinterpret_cast<const char*>(Deployment::kTicketIv), 16);
        return encodeBase64(AesCrypt(CipherMode::CBC, key, iv, identifier, true));
    }

    LauncherTest::ScratchFolder scratch{"ticket"};
    LauncherTest::UserSandbox user{scratch.path()};
};

TEST_F(DeviceTicketTest, TheFirstStartStoresAnIdentifierThatLaterStartsReadBack) {
    const std::string first = establishDeviceIdentifier();
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << first;
    const std::string ticket = storedTicket();
    // 48 enciphered bytes give 64 Base64 characters with no padding.
    EXPECT_EQ(ticket.size(), 64u);
    EXPECT_EQ(ticket, ticketOf(first));
    // A second call must read the ticket back, not generate a new identifier or rewrite the
    // ticket.
    EXPECT_EQ(establishDeviceIdentifier(), first);
    EXPECT_EQ(storedTicket(), ticket);
}

TEST_F(DeviceTicketTest, UnusableTicketsAreReplacedByANewIdentifier) {
    const std::string known = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    struct Case {
        const char* label;
        std::uint32_t type;
        std::string value;
        bool keepsKnown;
    };
    // A trailing extra character or NUL still yields the known identifier, while a wrong value
    // type, a foreign key, truncation, non-Base64 text or the nil UUID each lead to a new
    // identifier.
    const Case cases[] = {
        {"a good ticket", kRegSz, ticketOf(known), true},
        {"one character too many", kRegSz, ticketOf(known) + "x", true},
        {"stored with its NUL", kRegSz, ticketOf(known) + std::string(1, '\0'), true},
        {"another value type", kRegDword, ticketOf(known), false},
        {"enciphered elsewhere", kRegSz,
         encodeBase64(
             AesCrypt(CipherMode::CBC, std::string(16, 'w'), std::string(16, 'v'), known, true)),
         false},
        {"truncated", kRegSz, ticketOf(known).substr(0, 40), false},
        {"not Base64", kRegSz, std::string(64, '*'), false},
        {"nil identifier", kRegSz, ticketOf("00000000-0000-0000-0000-000000000000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the value left by the previous one, which may already have been
        // replaced by a new ticket.
        storeRaw(c.type, c.value);
        const std::string identifier = establishDeviceIdentifier();
        ASSERT_EQ(identifier.size(), 36u);
        EXPECT_EQ(identifier == known, c.keepsKnown);
        // Whatever was there, the stored ticket now names the identifier in use.
        std::string reread;
        EXPECT_TRUE(loadTicket(reread));
        EXPECT_EQ(reread, identifier);
    }
}

TEST_F(DeviceTicketTest, AnIdentifierThatIsNoUuidIsReportedAndReplaced) {
    TestHttpServer server;
    server.answer("/log", Answer::ok(R"({"statusCode":200})"));
    LogReporter& reporter = LogReporter::instance();
    // A running sender delivers the InvalidUUID event to the test server, and stop flushes it
    // before the records are read.
    startRumSender(reporter, LauncherTest::fixedRumEndpoint(server.url("/log")));

    const std::string ticket = ticketOf(" not an identifier");
    storeRaw(kRegSz, ticket);
    std::string loaded;
    EXPECT_FALSE(loadTicket(loaded));
    storeRaw(kRegSz, ticketOf("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(loadTicket(loaded));
    reporter.stop();

    std::vector<rapidjson::Document> invalid;
    for (const std::string& text : server.rumRecords("/log")) {
        rapidjson::Document record;
        record.Parse(text.c_str());
        if (record.IsObject() && record.HasMember("LogName") &&
            std::string(record["LogName"].GetString()) == "InvalidUUID") {
            invalid.push_back(std::move(record));
        }
    }
    // Only the first ticket is reported: a nil identifier is replaced without an event.
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_STREQ(invalid[0]["LogClass"].GetString(), "error");
    EXPECT_EQ(invalid[0]["~"]["s@base64"].GetString(), ticket);
    EXPECT_STREQ(invalid[0]["~"]["s@UUID"].GetString(), " not an identifier");
}

TEST_F(DeviceTicketTest, WithoutAStoreNoIdentifierIsSentAndTheNextStartTriesAgain) {
    user.setRegistryUsable(false);
    LauncherTest::CapturedLog log;
    // With the store unusable, the identifier is empty, so none is sent, and the write failure is
    // logged.
    EXPECT_EQ(establishDeviceIdentifier(), "");
    EXPECT_TRUE(log.contains("fail to CRegEditor::RegKeyWrite"));

    user.setRegistryUsable(true);
    // Nothing is remembered from the failed attempt; the next call creates and stores an
    // identifier.
    EXPECT_EQ(establishDeviceIdentifier().size(), 36u);
}

TEST_F(DeviceTicketTest, PreparingSetsBothCommonFields) {
    prepareIdentity();
    const std::string& run = runIdentifier();
    // 24 characters ending in == are the Base64 form of 16 bytes: five full groups of three bytes
    // plus one byte padded.
    EXPECT_EQ(run.size(), 24u);
    EXPECT_EQ(run.substr(22), "==");
    EXPECT_EQ(decodeBase64(run).value_or(std::vector<unsigned char>()).size(), 16u);
    EXPECT_EQ(deviceIdentifier().size(), 36u);
    EXPECT_EQ(CommonLogFields()["$PUID"], run);
    EXPECT_EQ(CommonLogFields()["$UUID"], deviceIdentifier());
    // The common fields are process-wide, so they are removed to leave later tests unaffected.
    CommonLogFields().erase("$PUID");
    CommonLogFields().erase("$UUID");
}

}  // namespace
}  // namespace Launcher
