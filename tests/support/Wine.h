#pragma once

namespace LauncherTest {

// True when this Windows test program runs under Wine (its ntdll exports wine_get_version);
// false on real Windows and on Linux. For the few tests that meet a facility Wine lacks.
bool runningUnderWine();

}  // namespace LauncherTest
