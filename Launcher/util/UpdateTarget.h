#pragma once

#include <cstdint>

namespace Launcher {

// The three installed components the launcher keeps up to date.
enum UPDATE : std::int32_t {
    launcher = 1,
    app_loader = 2,
    app_game = 3,
};

// "launcher", "app_loader", "app_game", or "UnknownType" for any other value.
const char* updateName(int target);

}  // namespace Launcher
