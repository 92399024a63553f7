#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Download.h"
#include "telemetry/EventRecord.h"
#include "util/ResultCode.h"

// Signed documents: the manifests, the URL configuration and the routes document are used
// only when a minisign signature by a trusted key vouches for them. The keys are the
// deployment's (compiled in); with none, nothing is checked, as before signing existed.
//
// A signature names its document in the trusted comment ("file:", the path below the base
// URL without the query, so one signature serves every mirror), the variant a document that
// the query selects was signed for (config/SignedVariant.h), and carries its signing time
// ("timestamp:") and optionally an end of validity ("expires:"). The newest time accepted
// for each document is kept in the storage folder, so an older signed document (a replayed
// release) is refused; below that, the build's floor refuses what was signed before the build,
// even in a folder that remembers nothing. How times are judged: config/SignatureTimes.h.
namespace Launcher::Signatures {

// File beside a document, and the suffix of its URL path.
inline constexpr char kSignatureSuffix[] = ".minisig";

// Start-up: trusts the deployment's keys and logs once whether signatures are checked.
void useDeploymentKeys();
// Replaces the trusted keys by those of the minisign public key lines; a line that is not
// one is logged and skipped. Returns how many keys are trusted now.
std::size_t trustKeys(const std::vector<std::string>& keyLines);
// Whether any key is trusted, i.e. documents must be signed.
bool enabled();
// Whether accepted signing times are written to the storage folder (on by default). The check
// mode, which changes nothing on disk, turns it off; it still refuses older signatures.
void rememberAcceptedTimes(bool remember);

// The name a signature gives a document fetched at `remotePath`: the path without its query.
std::string documentPath(const std::string& remotePath);
// Where a document's signature is fetched: the path + ".minisig", the query kept.
std::string signaturePath(const std::string& remotePath);

// Checks `signatureText` for `document` requested at `remotePath` (known as its path without
// the query): format, trusted key, both signatures, the named file, the variant and the
// signing times (config/SignatureTimes.h). On success a believed signing time becomes the
// newest accepted for the document (as `remember`) and "" is returned, otherwise the reason
// of the refusal.
std::string check(const std::string& remotePath, std::string_view document,
                  std::string_view signatureText);

// Makes the signing time of `signatureText`, a signature already accepted for the document
// known as `documentPath`, the newest accepted for it, unless a newer one is recorded. The
// record is kept in the storage folder when that folder exists and times are remembered (the
// folder is never created here), and replaced as a whole. Call it only once the document is
// in use or safely saved: a record newer than the saved copy makes every later start refuse
// that copy.
void remember(const std::string& documentPath, std::string_view signatureText);

// A document just fetched from `url` (a base URL followed by `remotePath`) with the signature
// fetched from the same base URL ("" when none could be fetched): when keys are trusted,
// checks it, remembering nothing. True when the document may be used (always, without trusted
// keys). A refusal is logged and raised as "signature.refused".
bool acceptFetched(const std::string& remotePath, const std::string& url,
                   const std::string& document, const std::string& signatureText);

// Consumes a signed document whose signature was accepted: (whole body, full URL of the
// attempt, the signature text, "" without trusted keys) -> the attempt's result.
using SignedTextHandler = std::function<RESULT_CODE(const std::string& body, const std::string& url,
                                                    const std::string& signature)>;

// Who remembers the signing time of a document `downloadSigned` accepted.
enum class RememberTime {
    afterHandler,  // `downloadSigned`, once the handler returned SUCCESS (used or kept)
    byHandler,     // the handler, through `remember`, once it has saved the document
};

// `downloadText` of a signed document. When keys are trusted, each attempt requests the
// signature from the same base URL at the same time as the document; `handler` runs only for
// a document that `acceptFetched` accepts, and a refused one fails the attempt with
// FAIL_TO_DOWNLOAD_CONFIG, so the next base URL is asked.
RESULT_CODE downloadSigned(const std::string& remotePath, BaseUrlList& urls, long timeoutSeconds,
                           const SignedTextHandler& handler,
                           RememberTime rememberWhen = RememberTime::afterHandler);

// A document requested at `remotePath`, read back from `source` (a saved copy) with the
// signature saved beside it; otherwise as `acceptFetched`, and the accepted time is remembered
// (the document is saved).
bool acceptSaved(const std::string& remotePath, const std::string& source,
                 const std::string& document, const std::string& signatureText);
// The same with every signature kept for the copy ("" for one that is missing), the usual one
// first: accepted when one of them is (a save cut short may have left the copy with the
// signature meant for it beside the usual one). Gives the index of the accepted signature (0
// without trusted keys); nothing, with the first signature's reason logged, when none is.
std::optional<std::size_t> acceptSaved(const std::string& remotePath, const std::string& source,
                                       const std::string& document,
                                       const std::vector<std::string>& signatureTexts);

// A refusal of a signed document for a reason other than its signature (a manifest that
// pins no payload): logged and raised like a signature refusal.
void reportRefusal(const std::string& documentPath, const std::string& source,
                   const std::string& reason);

}  // namespace Launcher::Signatures

namespace Launcher::Events {

inline constexpr char kSignatureRefused[] = "signature.refused";

// error "signature.refused": the document's path, where it came from (the base URL, or the
// saved file) and why it was refused.
EventRecord signatureRefused(const std::string& document, const std::string& baseUrl,
                             const std::string& reason);

}  // namespace Launcher::Events
