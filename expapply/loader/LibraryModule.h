#pragma once

// The platform side of loading the apply library: open the file by name, find exported names.

namespace expapply {

// Any function's address; converted to the real type by whoever knows it.
using ExportedFunction = void (*)();

// Opens the apply library in the executable's folder and returns an opaque module, or throws
// PatchError (open failed) with the platform's reason.
void* openPatchLibraryModule();

// The function `name` exports, or null.
ExportedFunction findExport(void* module, const char* name);

}  // namespace expapply
