#pragma once

// `launcher-publish verify`: checks a published tree the way the launcher of a deployment
// will, before it is uploaded: every document the launcher fetches signed (the portal's URL
// configuration and routes document, the manifests the deployment's "updates" paths name)
// has a signature by a key of the deployment's trusted_keys.pub, in the prehashed form,
// naming the document's path and, where the document varies, the deployment's variant; every
// other signature in the tree holds too. Prints one line per document; returns the exit code
// (0 when every check passed and at least one document was checked).
namespace Publish {

int runVerify(int argc, char** argv);

}  // namespace Publish
