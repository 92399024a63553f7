/*
 * Linux build of the Wine check, which always answers false.
 */
#include "support/Wine.h"

namespace LauncherTest {

bool runningUnderWine() {
    return false;
}

}  // namespace LauncherTest
