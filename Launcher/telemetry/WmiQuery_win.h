#pragma once

#include <windows.h>

#include <oaidl.h>

#include <functional>

#include <rapidjson/document.h>

namespace _Util {

// COM for the current thread while the guard lives. `state` is 2 when the initialisation
// succeeded (the destructor then uninitialises), 1 when it failed, 0 after release.
class AutoCoInitializer {
public:
    explicit AutoCoInitializer(DWORD concurrencyModel);
    virtual ~AutoCoInitializer();
    AutoCoInitializer(const AutoCoInitializer&) = delete;
    AutoCoInitializer& operator=(const AutoCoInitializer&) = delete;

    int state() const { return state_; }

private:
    int state_ = 0;
};

}  // namespace _Util

namespace Launcher {

// Answers whether a property (by name; null possible) is left out of the answer.
using WmiPropertyFilter = std::function<bool(const wchar_t* name)>;

// Runs a WQL query in the ROOT\CIMV2 namespace (COM initialised for the multi-threaded
// apartment for the call). On success: an array with one object per instance, holding every
// property that is not a system property ("_..."), not null and not excluded by the filter.
// On failure: {"hResult": <the HRESULT as a signed integer>}. Every failure is logged.
rapidjson::Document QueryWmi(const WmiPropertyFilter& isExcluded, const char* query);

// A property value as JSON: null for VT_EMPTY and VT_NULL; integers, floating-point numbers
// and booleans as such; dates, texts and other scalars as their text; arrays of VT_I2, VT_I4,
// VT_R4, VT_R8, VT_BSTR and VT_VARIANT element by element. A value that cannot be converted
// becomes the text "unhandled error variant type 0x<type>".
rapidjson::Value wmiValueToJson(const VARIANT& value,
                                rapidjson::Document::AllocatorType& allocator);

}  // namespace Launcher
