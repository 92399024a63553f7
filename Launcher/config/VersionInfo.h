#pragma once

#include <string>

#include "config/JsonMapper.h"
#include "util/ResultCode.h"
#include "util/Singleton.h"
#include "util/UpdateTarget.h"

namespace Launcher {

// The installed version of one update target, kept in a small JSON file per target
// ({"update": {"name", "version", "path", "arch"}}); the launcher's own record is compiled
// into the program. One record per target lives in a process-wide registry.
class CVersionInfo : public CJsonMapper, public _Util::TKeyInstance<UPDATE, CVersionInfo> {
public:
    // The record of `type`, loaded from where that target keeps it; type 0 is the empty
    // record and loads nothing.
    explicit CVersionInfo(UPDATE type);
    // The record of `type` loaded from `recordFile` (the launcher's from the program
    // instead). A missing or malformed file leaves the version empty.
    CVersionInfo(UPDATE type, const std::wstring& recordFile);

    // Logs "load from file : <path>", remembers the path in `sourcePath`, then loads it.
    RESULT_CODE loadFile(const wchar_t* path) override;

    std::wstring sourcePath;
    UPDATE type;
    std::string name;
    std::string version;
    std::string path;
    std::string arch;
};

// The record of the target, created and loaded the first time it is asked for.
CVersionInfo& versionRecord(UPDATE target);

// The record file of the target; "" for a value that names no target.
std::wstring versionFilePath(UPDATE target);

}  // namespace Launcher
