#pragma once

#include <functional>

#include "util/ResultCode.h"

namespace Launcher::URLConfig {

// Update step 2: fetches the URL configuration from the portal, applies it and saves it for
// the next run. Failures to fetch or use the answer are silent; the loaded configuration
// stays. `whileBusy` runs after the fetch, before the busy animation ends (the update
// sequence starts the manifest downloads there); not when the step fails.
RESULT_CODE refreshUrlConfig(const std::function<void()>& whileBusy = {});

}  // namespace Launcher::URLConfig
