#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Launcher {

// Numeric resource type of raw data blocks (the three compiled-in documents).
inline constexpr int kResourceTypeRcdata = 10;

// Ids of the documents compiled into the program.
inline constexpr int kLauncherVersionResource = 166;
inline constexpr int kLauncherConfigResource = 167;
inline constexpr int kUrlConfigResource = 168;

// Receives the bytes of a resource; its answer becomes the answer of `readResource`.
using ResourceConsumer = std::function<bool(const unsigned char* bytes, std::size_t size)>;

// Hands the bytes of resource `id` of `type` in `module` (the running program when null) to
// `consumer` while they are mapped. False when the resource is missing, empty or cannot be
// loaded, or when there is no consumer; otherwise the consumer's answer.
bool readResource(void* module, int type, int id, const ResourceConsumer& consumer);

// The bytes of the program's raw-data resource `id`, unchanged; empty when it cannot be read.
std::string loadResourceText(int id);

}  // namespace Launcher
