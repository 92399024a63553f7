/*
 * Verifies minisign signatures on fetched and saved documents against a process-wide set of
 * trusted keys. It refuses replays by keeping the newest accepted signing time per document in a
 * file in the storage folder. checkSignature is the common path: it parses the signature, finds
 * the key, verifies, checks the trusted comment's file and variant, and then judges the times
 * under timesLock. The entry points differ in when the accepted time is remembered: check and
 * acceptSaved record it at once, and acceptFetched records nothing. downloadSigned records it
 * after its handler, or leaves that to the handler through remember. acceptFetched, downloadSigned
 * and acceptSaved accept without any check when no key is trusted.
 */
#include "config/DocumentSignature.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "config/SignatureTimes.h"
#include "config/SignedVariant.h"
#include "crypto/Minisign.h"
#include "deploy/DeploymentSettings.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "net/Download.h"
#include "telemetry/LogReporter.h"
#include "util/DecimalNumber.h"
#include "util/Text.h"

namespace Launcher {

namespace Events {

// Builds the error event raised for each refusal, carrying the document path, where it came from
// and the reason text.
EventRecord signatureRefused(const std::string& document, const std::string& baseUrl,
                             const std::string& reason) {
    EventRecord record;
    record.setEvent(kError, kSignatureRefused)
        .setText("document", document)
        .setText("baseUrl", baseUrl)
        .setText("reason", reason);
    return record;
}

}  // namespace Events

namespace Signatures {

namespace {

// "<timestamp> <document path>" per line, in the storage folder.
constexpr wchar_t kTimesFileName[] = L"signature_times";
// A few documents, each one line: a larger file is not one the launcher wrote.
constexpr std::uint64_t kMaxTimesFile = 64 * 1024;

// The key list has its own mutex, separate from timesLock, so trustKeys can replace it while
// lookups run.
struct TrustedKeys {
    std::mutex lock;
    std::vector<Minisign::PublicKey> keys;
};

TrustedKeys& trustedKeys() {
    // A function-local static is built on first use, so it does not depend on the order of static
    // initialization.
    static TrustedKeys keys;
    return keys;
}

// Returns a copy of the first matching key, so the caller can use it after the lock is released.
std::optional<Minisign::PublicKey> findKey(const Minisign::KeyId& id) {
    TrustedKeys& trusted = trustedKeys();
    std::lock_guard<std::mutex> guard(trusted.lock);
    for (const auto& key : trusted.keys) {
        if (key.id == id) {
            return key;
        }
    }
    return std::nullopt;
}

// The newest accepted signing time per document; loaders check documents concurrently.
std::mutex& timesLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<bool>& rememberTimes() {
    // Starts true; it is atomic because rememberAcceptedTimes stores it without timesLock.
    static std::atomic<bool> remember{true};
    return remember;
}

std::wstring timesPath() {
    return joinPath(storageDirectory(), kTimesFileName);
}

// A missing or oversized file gives an empty map. Each line splits at its first space into a
// decimal time and a path. Lines with no space, a leading space or nothing after the space are
// skipped, as are unparsable numbers. A later line for the same path overwrites an earlier one: "5
// a" then "3 a" leaves a=3.
std::map<std::string, std::uint64_t> readTimes() {
    std::map<std::string, std::uint64_t> times;
    const std::wstring path = timesPath();
    if (!isExistingFile(path)) {
        return times;
    }
    if (fileSizeOrZero(path) > kMaxTimesFile) {
        Log("ignore oversized %s", WideToUtf8(path).c_str());
        return times;
    }
    const std::string text = readFileBytes(path);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        // Moving past the newline ends the loop at the text's end, including when the last line
        // has no newline.
        at = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == 0 || blank == std::string::npos || blank + 1 == line.size()) {
            continue;
        }
        if (const auto value = parseDecimal(std::string_view(line).substr(0, blank))) {
            times[line.substr(blank + 1)] = *value;
        }
    }
    return times;
}

void writeTimes(const std::map<std::string, std::uint64_t>& times) {
    // Nothing is written in the check mode or when the storage folder does not exist; this
    // function never creates it.
    if (!rememberTimes().load() || !isDirectory(storageDirectory())) {
        return;
    }
    std::string text;
    for (const auto& [document, time] : times) {
        // The whole map is rewritten each time, one "<time> <path>" line per document in the map's
        // sorted order: the format readTimes parses back.
        text += std::to_string(time) + " " + document + "\n";
    }
    writeFileBytes(text.data(), text.size(), timesPath());
}

// The newest believed signing time accepted in this run, for any document: it proves the
// real time is past it even when nothing is written to the storage folder (the check mode).
std::uint64_t& newestThisRun() {
    // Lives for the process only and is never written to disk; it is read and updated only under
    // timesLock, through knownTimesOf and rememberTime.
    static std::uint64_t newest = 0;
    return newest;
}

KnownTimes knownTimesOf(const std::string& documentPath) {
    // readTimes rereads the file on every call, so each judgement sees the record as it is on disk
    // now.
    return knownTimes(readTimes(), documentPath, newestThisRun(), playerClock(), signatureFloor());
}

// Judges the signing times against the build's floor and what this folder remembers.
// Called with `timesLock` held.
std::string checkTimes(const std::string& documentPath, const Minisign::TrustedComment& comment) {
    return judgeTimes(SigningTimes{comment.timestamp, comment.expires}, knownTimesOf(documentPath));
}

// Remembering comes apart from checking: a time becomes the newest accepted only once the
// document it vouches for is in use or safely saved. Recorded first, a kill before the save
// would leave a saved copy older than the record, refused by every later start. A time ahead
// of the clock is used but not kept, so it cannot hold back later releases.
void rememberTime(const std::string& documentPath, std::uint64_t timestamp) {
    // The lock spans the read, merge and write below, so concurrent accepts do not overwrite each
    // other's records.
    std::lock_guard<std::mutex> guard(timesLock());
    const KnownTimes known = knownTimesOf(documentPath);
    const auto toRemember = timeToRemember(SigningTimes{timestamp, std::nullopt}, known);
    if (!toRemember) {
        Log("signature time %llu of %s is ahead of this clock (%llu) : not remembered",
            static_cast<unsigned long long>(timestamp), documentPath.c_str(),
            static_cast<unsigned long long>(known.now));
        return;
    }
    // max keeps this run's newest time from moving backwards when an older document is accepted
    // later.
    newestThisRun() = std::max(newestThisRun(), *toRemember);
    auto times = readTimes();
    const auto stored = times.find(documentPath);
    // The file is rewritten only when the record differs: a stored 100 with 100 to remember writes
    // nothing.
    if (stored == times.end() || stored->second != *toRemember) {
        times[documentPath] = *toRemember;
        writeTimes(times);
    }
}

// Every refusal is both logged and queued as an event, with the same reason text in each.
void refuse(const std::string& document, const std::string& source, const std::string& reason) {
    Log("signature refused : %s from %s : %s", document.c_str(), source.c_str(), reason.c_str());
    enQueue(Events::signatureRefused(document, source, reason));
}

// What a verified signature said, for the log and for remembering its time.
struct Accepted {
    std::string keyId;
    std::uint64_t timestamp = 0;
};

// Declared ahead because acceptChecked calls it, while its definition sits after the public
// functions.
std::string checkSignature(const std::string& remotePath, std::string_view document,
                           std::string_view signatureText, Accepted& accepted);

// Checks without remembering anything; fetched documents get their time remembered later, by
// downloadSigned or by the handler.
bool acceptChecked(const std::string& remotePath, const std::string& source,
                   std::string_view content, std::string_view signatureText) {
    const std::string document = documentPath(remotePath);
    Accepted accepted;
    const std::string reason = checkSignature(remotePath, content, signatureText, accepted);
    if (!reason.empty()) {
        refuse(document, source, reason);
        return false;
    }
    Log("signature verified : %s from %s (key %s, timestamp %llu)", document.c_str(),
        source.c_str(), accepted.keyId.c_str(),
        static_cast<unsigned long long>(accepted.timestamp));
    return true;
}

}  // namespace

void useDeploymentKeys() {
    std::vector<std::string> lines;
    // The deployment's key list ends at a null pointer.
    for (const char* const* line = Deployment::kTrustedKeyLines; *line != nullptr; ++line) {
        lines.emplace_back(*line);
    }
    // A list whose lines are all invalid leaves zero keys, which turns checking off just like an
    // empty list.
    const std::size_t count = trustKeys(lines);
    if (count == 0) {
        Log("signature check off : this build trusts no signing key");
    } else {
        Log("signature check on : %llu trusted signing key(s)",
            static_cast<unsigned long long>(count));
    }
}

std::size_t trustKeys(const std::vector<std::string>& keyLines) {
    std::vector<Minisign::PublicKey> keys;
    for (const auto& line : keyLines) {
        // An invalid line is dropped rather than failing the call; the new set then replaces the
        // old one entirely, even when it is empty.
        if (const auto key = Minisign::parsePublicKey(line)) {
            keys.push_back(*key);
        } else {
            Log("ignore invalid signing key line : %s", line.c_str());
        }
    }
    TrustedKeys& trusted = trustedKeys();
    std::lock_guard<std::mutex> guard(trusted.lock);
    trusted.keys = std::move(keys);
    return trusted.keys.size();
}

bool enabled() {
    TrustedKeys& trusted = trustedKeys();
    std::lock_guard<std::mutex> guard(trusted.lock);
    return !trusted.keys.empty();
}

void rememberAcceptedTimes(bool remember) {
    rememberTimes().store(remember);
}

std::string documentPath(const std::string& remotePath) {
    // Without a query find gives npos, and substr(0, npos) keeps the whole path; "a/m.json?v=2"
    // gives "a/m.json".
    return remotePath.substr(0, remotePath.find('?'));
}

std::string signaturePath(const std::string& remotePath) {
    const std::size_t query = remotePath.find('?');
    if (query == std::string::npos) {
        return remotePath + kSignatureSuffix;
    }
    // The suffix goes before the query: "a/m.json?v=2" becomes "a/m.json.minisig?v=2".
    return remotePath.substr(0, query) + kSignatureSuffix + remotePath.substr(query);
}

std::string check(const std::string& remotePath, std::string_view document,
                  std::string_view signatureText) {
    Accepted accepted;
    const std::string reason = checkSignature(remotePath, document, signatureText, accepted);
    if (reason.empty()) {
        rememberTime(documentPath(remotePath), accepted.timestamp);
    }
    return reason;
}

// Reads only the timestamp. A signature or comment that does not parse is ignored silently, and no
// key or verification check is made here.
void remember(const std::string& documentPath, std::string_view signatureText) {
    std::string error;
    const auto signature = Minisign::parseSignature(signatureText, error);
    const auto comment =
        signature ? Minisign::parseTrustedComment(signature->trustedComment, error) : std::nullopt;
    if (comment) {
        rememberTime(documentPath, comment->timestamp);
    }
}

namespace {

// Structure and key checks come before the cryptographic verify. The trusted comment is parsed
// only after verify, so its file, variant and times are read only from verified text.
std::string checkSignature(const std::string& remotePath, std::string_view document,
                           std::string_view signatureText, Accepted& accepted) {
    const std::string documentPath = Signatures::documentPath(remotePath);
    std::string error;
    const auto signature = Minisign::parseSignature(signatureText, error);
    if (!signature) {
        return "malformed signature: " + error;
    }
    const auto key = findKey(signature->keyId);
    if (!key) {
        return "untrusted key " + Minisign::keyIdText(signature->keyId);
    }
    if (!Minisign::verify(*key, *signature, document, error)) {
        return error;
    }
    const auto comment = Minisign::parseTrustedComment(signature->trustedComment, error);
    if (!comment) {
        return "malformed signature: " + error;
    }
    // Compared with the path without its query, so one signature serves every mirror; what the
    // query selects is covered by the variant check next.
    if (comment->file != documentPath) {
        return "signed for another document " + comment->file;
    }
    if (std::string mismatch = variantMismatch(remotePath, signature->trustedComment);
        !mismatch.empty()) {
        return mismatch;
    }
    {
        // Held only around the time judgement; it is released before the caller remembers, and
        // rememberTime takes it again and rereads the record.
        std::lock_guard<std::mutex> guard(timesLock());
        const std::string refusal = checkTimes(documentPath, *comment);
        if (!refusal.empty()) {
            return refusal;
        }
    }
    accepted.keyId = Minisign::keyIdText(key->id);
    accepted.timestamp = comment->timestamp;
    return std::string();
}

}  // namespace

bool acceptFetched(const std::string& remotePath, const std::string& url,
                   const std::string& document, const std::string& signatureText) {
    // Without trusted keys everything is accepted, an empty signature included.
    if (!enabled()) {
        return true;
    }
    const std::string name = documentPath(remotePath);
    // The signature comes from the server that sent the document, not from another mirror.
    const bool fromBase =
        url.size() >= remotePath.size() &&
        url.compare(url.size() - remotePath.size(), std::string::npos, remotePath) == 0;
    const std::string base = fromBase ? url.substr(0, url.size() - remotePath.size()) : url;
    if (!fromBase) {
        refuse(name, base, "document address does not end with its path");
        return false;
    }
    if (signatureText.empty()) {
        refuse(name, base, "no signature");
        return false;
    }
    return acceptChecked(remotePath, base, document, signatureText);
}

RESULT_CODE downloadSigned(const std::string& remotePath, BaseUrlList& urls, long timeoutSeconds,
                           const SignedTextHandler& handler, RememberTime rememberWhen) {
    if (!enabled()) {
        // Without keys a plain download runs, and the handler gets an empty signature.
        return downloadText(remotePath, urls, timeoutSeconds,
                            [&handler](const std::string& body, const std::string& url) {
                                return handler(body, url, std::string());
                            });
    }
    return downloadTextWithCompanion(
        remotePath, signaturePath(remotePath), urls, timeoutSeconds,
        [&](const std::string& body, const std::string& url, const std::string& signature) {
            if (!acceptFetched(remotePath, url, body, signature)) {
                return FAIL_TO_DOWNLOAD_CONFIG;
            }
            const RESULT_CODE handled = handler(body, url, signature);
            // With byHandler nothing is remembered here, and a handler result other than SUCCESS
            // leaves the time unremembered in either mode.
            if (handled == SUCCESS && rememberWhen == RememberTime::afterHandler) {
                remember(documentPath(remotePath), signature);
            }
            return handled;
        });
}

bool acceptSaved(const std::string& remotePath, const std::string& source,
                 const std::string& document, const std::string& signatureText) {
    // Wraps the one signature in a list of one; without trusted keys the returned index 0 still
    // counts as accepted.
    return acceptSaved(remotePath, source, document, std::vector<std::string>{signatureText})
        .has_value();
}

std::optional<std::size_t> acceptSaved(const std::string& remotePath, const std::string& source,
                                       const std::string& document,
                                       const std::vector<std::string>& signatureTexts) {
    if (!enabled()) {
        return 0;
    }
    const std::string name = documentPath(remotePath);
    std::string firstReason;
    // Signatures are tried in order, and the first that passes wins; empty entries are skipped
    // without a reason. ["", bad, good] returns 2, and ["", bad] refuses with bad's reason.
    for (std::size_t index = 0; index < signatureTexts.size(); ++index) {
        if (signatureTexts[index].empty()) {
            continue;
        }
        Accepted accepted;
        const std::string reason =
            checkSignature(remotePath, document, signatureTexts[index], accepted);
        if (reason.empty()) {
            Log("signature verified : %s from %s (key %s, timestamp %llu)", name.c_str(),
                source.c_str(), accepted.keyId.c_str(),
                static_cast<unsigned long long>(accepted.timestamp));
            // The document is on the disk already.
            rememberTime(name, accepted.timestamp);
            return index;
        }
        if (firstReason.empty()) {
            firstReason = reason;
        }
    }
    // Only one refusal is raised however many signatures failed; a list with only empty entries
    // gives "no signature".
    refuse(name, source, firstReason.empty() ? "no signature" : firstReason);
    return std::nullopt;
}

void reportRefusal(const std::string& documentPath, const std::string& source,
                   const std::string& reason) {
    refuse(documentPath, source, reason);
}

}  // namespace Signatures

}  // namespace Launcher
