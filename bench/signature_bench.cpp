// Processor time the launcher spends checking one signed document, for a manifest-sized
// document (the figure must stay well under a millisecond per document).
//
//   signature_bench [document-bytes] [rounds]
//       Prints the CPU time per check of the signature alone (parse, BLAKE2b-512, two
//       Ed25519 verifications) and of the whole acceptance rule set (plus the trusted
//       comment and the newest-time record in the storage folder).

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MinisignSigner.h"
#include "config/DocumentSignature.h"
#include "config/SignatureTimes.h"
#include "crypto/Minisign.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4096;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::string document = R"({"update":{"name":"app_game","version":"2","full":{"file":")";
    document.resize(size, 'x');
    const Publish::SecretKey key = Publish::generateKey();
    const std::string path = "/bench/app_game.json";
    const std::string signature = Publish::sign(
        key, document, Publish::trustedComment(Launcher::Signatures::signatureFloor(), path));
    Launcher::Signatures::trustKeys({Publish::publicKeyLine(key.publicKey())});

    int failures = 0;
    double start = cpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        std::string error;
        const auto parsed = Launcher::Minisign::parseSignature(signature, error);
        if (!parsed || !Launcher::Minisign::verify(key.publicKey(), *parsed, document, error)) {
            ++failures;
        }
    }
    const double signatureOnly = (cpuSeconds() - start) / rounds;

    start = cpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        if (!Launcher::Signatures::check(path, document, signature).empty()) {
            ++failures;
        }
    }
    const double wholeCheck = (cpuSeconds() - start) / rounds;

    std::printf("document %zu bytes, %d rounds, %d failures\n", size, rounds, failures);
    std::printf("signature only:  %.1f us CPU per document\n", signatureOnly * 1e6);
    std::printf("all rules:       %.1f us CPU per document (limit 1000 us)\n", wholeCheck * 1e6);
    return failures == 0 ? 0 : 1;
}
