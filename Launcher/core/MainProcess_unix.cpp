#include "core/MainProcess_unix.h"

#include <cerrno>

#include "util/Text.h"

namespace Launcher {

void CMainProcess_Unix::reportFileError(const char* where, int code, const char* desc) {
    // A file that cannot be removed for want of rights is expected (a folder of another
    // user or one being elevated for); it is not worth an event.
    if (where != nullptr && CompareNoCase(where, "remove") == 0 &&
        (code == EACCES || code == EPERM)) {
        return;
    }
    MainProcess::reportFileError(where, code, desc);
}

}  // namespace Launcher
