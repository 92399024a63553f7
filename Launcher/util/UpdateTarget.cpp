/*
 * Maps an UPDATE value to its fixed name; any other int, such as 0 or 4, gives "UnknownType".
 */
#include "util/UpdateTarget.h"

namespace Launcher {

const char* updateName(int target) {
    switch (target) {
        case launcher:
            return "launcher";
        case app_loader:
            return "app_loader";
        case app_game:
            return "app_game";
        default:
            return "UnknownType";
    }
}

}  // namespace Launcher
