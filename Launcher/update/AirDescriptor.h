#pragma once

#include <optional>
#include <string>

// The app loader is an AIR application; its descriptor names the SWF file the runtime starts.
// After every successful update sequence the launcher points that name at the loader SWF of
// the version the game's store file asks for.
namespace Launcher {

// The files the step reads and writes.
struct AirDescriptorPaths {
    std::wstring storeFile;           // JSON; its "swf" string is the SWF version
    std::wstring templateDescriptor;  // read instead of the descriptor when it exists
    std::wstring descriptor;          // always the file written
};

// This installation's files: ".storage" in the app storage folder and the descriptors in the
// app loader's "META-INF/AIR" folder. Reads the configuration: only after it is loaded.
AirDescriptorPaths airDescriptorPaths();

// The store file's "swf" text; "44" when the file is missing, or "swf" is not a non-empty
// string. Nothing when the file is there but cannot be read as one JSON document: the app
// loader may be writing it, or a write of it was cut short, and the version it holds is
// unknown, not the default.
std::optional<std::string> readSwfVersion(const std::wstring& storeFile);

// The template descriptor when it exists, otherwise the descriptor, into `text`; false (and a
// log line) when it cannot be read.
bool readDescriptor(const AirDescriptorPaths& paths, std::string& text);

// Replaces what the first "<content>" element holds with "<version>/VeskDesktopLauncher.swf"
// and writes the text to the descriptor; false (and a log line) when the element is missing
// or the file cannot be written.
bool patchDescriptor(const std::string& version, std::string text, const std::wstring& descriptor);

// The whole step, on the update worker after a successful sequence; failures only log. A store
// file that cannot be read leaves the descriptor as it is.
void updateAirDescriptor(const AirDescriptorPaths& paths);
void updateAirDescriptor();

}  // namespace Launcher
