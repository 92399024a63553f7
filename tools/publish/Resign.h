#pragma once

// `launcher-publish resign --tree DIR --sign-key SECRET_KEY_FILE [--timestamp SECONDS
// [--force-timestamp]] [--sign-valid-for SECONDS]`: signs again every document below DIR
// that has a signature beside it, naming it by its path below DIR as the publisher did. So
// signatures are renewed before they expire, or made again after a clock error, without
// publishing a release. Returns the process exit code.
namespace Publish {

int runResign(int argc, char** argv);

}  // namespace Publish
