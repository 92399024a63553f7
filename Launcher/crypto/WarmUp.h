#pragma once

namespace Launcher::Crypto {

// Builds libcrypto's tables of the algorithms the launcher uses: its digests, its ciphers,
// Ed25519 and the random generator. libcrypto builds them on first use, some milliseconds of
// work that would otherwise fall on whichever signature check, cipher or new identifier comes
// first during a start. Any thread; safe while other threads use libcrypto.
void warmUp();

}  // namespace Launcher::Crypto
