#pragma once

#include <cstddef>

namespace Launcher::Crypto {

// Builds libcrypto's tables of the algorithms the launcher uses: its digests, its ciphers,
// Ed25519 and the random generator. libcrypto builds them on first use, some milliseconds of
// work that would otherwise fall on whichever signature check, cipher or new identifier comes
// first during a start. Any thread; safe while other threads use libcrypto.
void warmUp();

// Tells libcrypto to leave its tables at exit: it would otherwise free them one by one on the
// way out of a process whose memory is about to go as a whole. Call before the first use of
// libcrypto, which registers that cleanup; from the thread that starts the process.
void keepTablesAtExit();

// Fills `bytes` from the generator shared by every thread. False when it cannot (it is not
// seeded); the bytes are then not to be used. Any thread.
bool randomBytes(unsigned char* bytes, std::size_t size);

}  // namespace Launcher::Crypto
