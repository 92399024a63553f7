#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace expapply {

// A failure that ends an application or a build: `code` is the result code the entry points
// return, the message says which file or entry and why (for the command-line tools and tests).
class PatchError : public std::runtime_error {
public:
    PatchError(uint32_t code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    uint32_t code() const { return code_; }

private:
    uint32_t code_;
};

}  // namespace expapply
