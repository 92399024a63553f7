/*
 * Copies a compiled-in raw-data resource of the running program into a string; a missing or
 * unreadable resource gives the empty text.
 */
#include "config/Resource.h"

namespace Launcher {

std::string loadResourceText(int id) {
    std::string text;
    readResource(nullptr, kResourceTypeRcdata, id,
                 [&text](const unsigned char* bytes, std::size_t size) {
                     text.assign(reinterpret_cast<const char*>(bytes), size);
                     return true;
                 });
    return text;
}

}  // namespace Launcher
