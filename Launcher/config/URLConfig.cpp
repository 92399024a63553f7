#include "config/URLConfig.h"

#include <cctype>
#include <cstdint>

#include "config/DocumentSignature.h"
#include "config/JsonMapper.h"
#include "config/UrlTemplate.h"
#include "crypto/Minisign.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/AsciiText.h"
#include "util/JsonInput.h"
#include "util/JsonText.h"
#include "util/RunHost.h"
#include "util/Singleton.h"
#include "util/Text.h"

namespace Launcher::URLConfig {

namespace {

constexpr wchar_t kSavedFileName[] = L"url_config.json";
// The portal's signature of the saved copy, kept beside it so the copy is checked again when
// a later run loads it.
constexpr wchar_t kSavedSignatureName[] = L"url_config.json.minisig";
// The signature of a copy being saved, written before the copy: a save cut short between the
// copy and its usual signature file leaves the new copy with its signature here.
constexpr wchar_t kIncomingSignatureName[] = L"url_config.json.minisig.incoming";
// The saved copy must carry exactly this layout version; the compiled-in copy is trusted.
constexpr char kSavedSchemeVersion[] = "v1.4";
constexpr char kRoute[] =
    "/{{schemeVersion}}/plx/launcher?clientid={{clientId}}&os={{os}}"
    "&architecture={{architecture}}&launcherVersion={{launcherVersion}}&language={{language}}"
    "&environment={{environment}}&_={{timestamp}}";
constexpr wchar_t kRumConfigVariable[] = L"QZ_RUM_CONFIG_JSON";

// The manifest paths of the "updates" object, expanded when a document is applied so that
// each carries the time stamp of that moment.
class UpdateJSONs : public CJsonMapper, public _Util::TSingletone<UpdateJSONs> {
public:
    RESULT_CODE assignFrom(const JsonValueSource& source) override {
        const RESULT_CODE result = CJsonMapper::assignFrom(source);
        if (result == SUCCESS) {
            expandUrlTemplate(launcher);
            expandUrlTemplate(appLoader);
            expandUrlTemplate(appGame);
        }
        return result;
    }

    std::string launcher;
    std::string appLoader;
    std::string appGame;

private:
    friend class _Util::TSingletone<UpdateJSONs>;
    UpdateJSONs() {
        bind(&launcher, "updates", "launcher");
        bind(&appLoader, "updates", "app_loader");
        bind(&appGame, "updates", "app_game");
    }
};

const rapidjson::Value* objectMember(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) {
        return nullptr;
    }
    auto member = value.FindMember(name);
    if (member == value.MemberEnd() || !member->value.IsObject()) {
        return nullptr;
    }
    return &member->value;
}

// A single string replaces the list; so does an array with at least one element (its
// non-string elements are skipped). Anything else leaves the list as it was.
void fillList(URLs& list, const rapidjson::Value& urls, const char* name) {
    auto member = urls.FindMember(name);
    if (member == urls.MemberEnd()) {
        return;
    }
    const rapidjson::Value& value = member->value;
    if (value.IsString()) {
        list.clear();
        list.add(std::string(value.GetString(), value.GetStringLength()), false);
    } else if (value.IsArray() && !value.Empty()) {
        list.clear();
        for (const auto& entry : value.GetArray()) {
            if (entry.IsString()) {
                list.add(std::string(entry.GetString(), entry.GetStringLength()), false);
            }
        }
    }
}

bool applyLists(const rapidjson::Document& document) {
    const rapidjson::Value* urls = objectMember(document, "urls");
    if (urls == nullptr) {
        return false;
    }
    fillList(tavroUrls(), *urls, "tavro");
    fillList(cdnUrls(), *urls, "cdn");
    return !tavroUrls().all.empty();
}

void applyRum(const rapidjson::Document& document) {
    const rapidjson::Value* rum = objectMember(document, "rum");
    if (rum == nullptr) {
        return;
    }
    auto url = rum->FindMember("url");
    if (url == rum->MemberEnd() || !url->value.IsString()) {
        return;
    }
    auto key = rum->FindMember("key");
    const std::string newUrl(url->value.GetString(), url->value.GetStringLength());
    const std::string newKey =
        key != rum->MemberEnd() && key->value.IsString()
            ? std::string(key->value.GetString(), key->value.GetStringLength())
            : std::string();

    RumSettings& settings = rumSettings();
    {
        std::lock_guard<std::mutex> guard(settings.lock);
        if (settings.url != newUrl || settings.key != newKey) {
            settings.url = newUrl;
            settings.key = newKey;
            ++settings.revision;
        }
    }
    // The switch follows every document, also one that keeps the endpoint: switching
    // telemetry off at the portal must stop the sending in this very run.
    auto enabled = rum->FindMember("is_enable");
    settings.isEnabled.store(enabled != rum->MemberEnd() && enabled->value.IsTrue());

    // The app loader gets the section as it now stands; an unchanged section leaves its
    // variable alone.
    std::string text = compactJson(*rum);
    RunHost* host = RunHost::current();
    if (host != nullptr && text != settings.section) {
        host->setLaunchEnv(kRumConfigVariable, Utf8ToWide(text));
        settings.section = std::move(text);
    }
}

struct ImagePins {
    std::mutex lock;
    // Guarded by `lock`.
    std::map<std::string, std::string> digests;
};

ImagePins& imagePins() {
    static ImagePins pins;
    return pins;
}

// The pin a document gives beside an image's path: 64 hexadecimal digits, kept in lower case;
// "" for none or for any other text.
std::string pinOf(const rapidjson::Value* pins, const std::string& name) {
    if (pins == nullptr) {
        return std::string();
    }
    auto member = pins->FindMember(rapidjson::StringRef(name.data(), name.size()));
    if (member == pins->MemberEnd() || !member->value.IsString() ||
        member->value.GetStringLength() != 64) {
        return std::string();
    }
    const std::string_view digest(member->value.GetString(), member->value.GetStringLength());
    for (const char c : digest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::string();
        }
    }
    return asciiLower(digest);
}

// A path and its pin travel together: a document that names an image without a pin leaves
// it unpinned, even when an earlier document pinned it.
void applyImages(const rapidjson::Document& document) {
    const rapidjson::Value* resources = objectMember(document, "in_game_resource");
    const rapidjson::Value* images =
        resources != nullptr ? objectMember(*resources, "images") : nullptr;
    if (images == nullptr) {
        return;
    }
    const rapidjson::Value* pins = objectMember(*resources, "image_sha256");
    ImagePins& pinned = imagePins();
    std::lock_guard<std::mutex> guard(pinned.lock);
    for (auto image = images->MemberBegin(); image != images->MemberEnd(); ++image) {
        if (image->value.IsString()) {
            const std::string name(image->name.GetString(), image->name.GetStringLength());
            inGameImages()[name] =
                std::string(image->value.GetString(), image->value.GetStringLength());
            pinned.digests[name] = pinOf(pins, name);
        }
    }
}

// "time_stamp" as an unsigned number: integers as they are, a text by its leading digits
// (after white space); anything else, or no digits, is 0 (unknown).
std::uint64_t timeStamp(const rapidjson::Document& document) {
    if (!document.IsObject()) {
        return 0;
    }
    auto member = document.FindMember("time_stamp");
    if (member == document.MemberEnd()) {
        return 0;
    }
    const rapidjson::Value& value = member->value;
    if (value.IsUint64()) {
        return value.GetUint64();
    }
    if (value.IsInt64()) {
        return static_cast<std::uint64_t>(value.GetInt64());
    }
    if (!value.IsString()) {
        return 0;
    }
    const char* text = value.GetString();
    const char* end = text + value.GetStringLength();
    while (text != end && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    std::uint64_t number = 0;
    for (; text != end && *text >= '0' && *text <= '9'; ++text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*text - '0');
        if (number > (UINT64_MAX - digit) / 10) {
            return UINT64_MAX;
        }
        number = number * 10 + digit;
    }
    return number;
}

bool isUsableSavedCopy(const rapidjson::Document& saved, std::uint64_t compiledTimeStamp) {
    if (!saved.IsObject()) {
        return false;
    }
    auto scheme = saved.FindMember("scheme_version");
    if (scheme == saved.MemberEnd() || !scheme->value.IsString() ||
        std::string(scheme->value.GetString(), scheme->value.GetStringLength()) !=
            kSavedSchemeVersion) {
        return false;
    }
    const std::uint64_t savedTimeStamp = timeStamp(saved);
    return savedTimeStamp != 0 && savedTimeStamp >= compiledTimeStamp;
}

std::wstring savedCopyPath() {
    return inConfigDirectory(kSavedFileName);
}

std::wstring savedSignaturePath() {
    return inConfigDirectory(kSavedSignatureName);
}

std::wstring incomingSignaturePath() {
    return inConfigDirectory(kIncomingSignatureName);
}

// Which of the two signature files vouches for the copy on the disk; the other one is free to
// take the signature of the next copy before that copy replaces this one. Set when the copy
// is loaded at start-up, before the worker saves.
enum class SignatureFile { usual, incoming };
SignatureFile& vouchingFile() {
    static SignatureFile file = SignatureFile::usual;
    return file;
}

// A signature kept for the saved copy; "" when there is none, or a file too large to be one.
std::string readSavedSignature(const std::wstring& path) {
    if (!isExistingFile(path) || fileSizeOrZero(path) > Minisign::kMaxSignatureFile) {
        return std::string();
    }
    return readFileBytes(path);
}

}  // namespace

void URLs::add(const std::string& entry, bool selectIt) {
    std::string expanded = entry;
    expandUrlTemplate(expanded);
    TFallbacks<std::string>::add(expanded, selectIt);
}

URLs& tavroUrls() {
    static URLs list;
    return list;
}

URLs& cdnUrls() {
    static URLs list;
    return list;
}

RumSettings& rumSettings() {
    static RumSettings settings;
    return settings;
}

ImageMap& inGameImages() {
    static ImageMap images;
    return images;
}

std::string imagePin(const std::string& name) {
    ImagePins& pinned = imagePins();
    std::lock_guard<std::mutex> guard(pinned.lock);
    auto found = pinned.digests.find(name);
    return found != pinned.digests.end() ? found->second : std::string();
}

std::string manifestPath(UPDATE target) {
    const UpdateJSONs& paths = UpdateJSONs::getInstance();
    switch (target) {
        case launcher:
            return paths.launcher;
        case app_loader:
            return paths.appLoader;
        case app_game:
            return paths.appGame;
    }
    return std::string();
}

bool applyUrlConfig(const rapidjson::Document& document) {
    const bool hasPortal = applyLists(document);
    applyRum(document);
    applyImages(document);
    UpdateJSONs::getInstance().loadDocument(document);
    return hasPortal;
}

bool loadUrlConfig() {
    RunHost* host = RunHost::current();
    const std::string compiledText = host != nullptr ? host->readUrlConfigText() : std::string();
    rapidjson::Document compiled;
    parseJson(compiledText, compiled);

    vouchingFile() = SignatureFile::usual;
    const std::string savedBytes = readFileBytes(savedCopyPath());
    if (!savedBytes.empty()) {
        const std::string savedText = UnscrambleText(savedBytes.data(), savedBytes.size());
        // Checked again on every load: the file could have been replaced since it was saved.
        const auto vouching =
            Signatures::acceptSaved(urlConfigRoute(), WideToUtf8(savedCopyPath()), savedText,
                                    {readSavedSignature(savedSignaturePath()),
                                     readSavedSignature(incomingSignaturePath())});
        if (vouching) {
            vouchingFile() = *vouching == 1 ? SignatureFile::incoming : SignatureFile::usual;
            rapidjson::Document saved;
            if (parseJson(savedText, saved) && isUsableSavedCopy(saved, timeStamp(compiled))) {
                return applyUrlConfig(saved);
            }
        }
    }
    return applyUrlConfig(compiled);
}

std::string urlConfigRoute() {
    std::string route = kRoute;
    expandUrlTemplate(route);
    return route;
}

bool saveUrlConfig(const std::string& text, const std::string& signature) {
    const std::string scrambled = ScrambleText(text);
    if (signature.empty()) {
        // Nothing checks the copy: no signature to keep in step with it.
        const bool saved = writeFileBytes(scrambled.data(), scrambled.size(), savedCopyPath());
        removeFile(savedSignaturePath());
        removeFile(incomingSignaturePath());
        vouchingFile() = SignatureFile::usual;
        return saved;
    }
    // The new signature goes to the file that does not vouch for the copy on the disk, then
    // the copy is replaced: every moment leaves the copy there with its own signature beside.
    const SignatureFile free =
        vouchingFile() == SignatureFile::usual ? SignatureFile::incoming : SignatureFile::usual;
    const std::wstring freePath =
        free == SignatureFile::usual ? savedSignaturePath() : incomingSignaturePath();
    if (!writeFileBytes(signature.data(), signature.size(), freePath) ||
        !writeFileBytes(scrambled.data(), scrambled.size(), savedCopyPath())) {
        return false;
    }
    vouchingFile() = free;
    // The copy is saved. It ends with the usual file alone when that can be done, so the
    // incoming one is free again.
    if (free == SignatureFile::incoming &&
        writeFileBytes(signature.data(), signature.size(), savedSignaturePath())) {
        vouchingFile() = SignatureFile::usual;
    }
    if (vouchingFile() == SignatureFile::usual) {
        removeFile(incomingSignaturePath());
    }
    return true;
}

void removeLegacySavedCopy() {
    const std::wstring leftover = joinPath(storageDirectory(), kSavedFileName);
    if (pathExists(leftover)) {
        removeFile(leftover);
    }
}

bool rumEndpoint(std::string& url, std::string& key, int& revision) {
    RumSettings& settings = rumSettings();
    if (!settings.isEnabled.load()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(settings.lock);
    if (revision == settings.revision) {
        return false;
    }
    url = settings.url;
    key = settings.key;
    revision = settings.revision;
    return true;
}

}  // namespace Launcher::URLConfig
