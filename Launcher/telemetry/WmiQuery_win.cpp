/*
 * Runs WQL queries against WMI and turns their results into JSON. QueryWmi holds COM for the
 * calling thread and asks connect for a service proxy: process security is set once, then a
 * locator connects to ROOT\CIMV2 and the proxy blanket is set. execute then reads the enumerator
 * one object at a time, and objectToJson walks each object's properties. wmiValueToJson sends each
 * value to arrayToJson or scalarToJson, and array elements go back through wmiValueToJson. Any
 * failure is logged and becomes an {"hResult": ...} object in place of the array.
 */
#include "telemetry/WmiQuery_win.h"

#include <objbase.h>
#include <wbemidl.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "log/Log.h"
#include "util/JsonText.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace _Util {

// Any SUCCEEDED code gives state 2, including S_FALSE when the thread already had COM, because
// that call too must be balanced by CoUninitialize. A failure such as a different apartment model
// gives 1 and nothing to undo.
AutoCoInitializer::AutoCoInitializer(DWORD concurrencyModel)
    : state_(SUCCEEDED(::CoInitializeEx(nullptr, concurrencyModel)) ? 2 : 1) {}

AutoCoInitializer::~AutoCoInitializer() {
    if (state_ == 2) {
        ::CoUninitialize();
    }
    state_ = 0;
}

}  // namespace _Util

namespace Launcher {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

constexpr char kNamespace[] = "ROOT\\CIMV2";

using _BstrOwner = _Util::TSmartPtr<OLECHAR, _Util::ReleaseWith<&::SysFreeString>>;

// The length is passed explicitly, so the copy does not stop at an embedded null; a failed
// allocation leaves the owner holding null.
_BstrOwner bstrOf(const std::wstring& text) {
    return _BstrOwner(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// A VARIANT that clears what it holds when it ends.
class _Variant {
public:
    // VariantInit sets VT_EMPTY, so VariantClear in the destructor does nothing when nothing was
    // stored.
    _Variant() { ::VariantInit(&value); }
    ~_Variant() { ::VariantClear(&value); }
    _Variant(const _Variant&) = delete;
    _Variant& operator=(const _Variant&) = delete;

    VARIANT value;
};

// Reinterprets the HRESULT as unsigned so the log's %x shows its bit pattern instead of a negative
// number.
unsigned hexCode(HRESULT result) {
    return static_cast<unsigned>(result);
}

rapidjson::Value textValue(const std::string& text, Allocator& allocator) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// E.g. an array of VT_I1 elements (0x10) becomes the text "unhandled error variant type 0x10".
rapidjson::Value unhandledType(VARTYPE type, Allocator& allocator) {
    return textValue(FormatString("unhandled error variant type 0x%x", static_cast<unsigned>(type)),
                     allocator);
}

// The length comes from the BSTR's prefix, so embedded nulls survive; a null BSTR gives "".
std::string bstrToUtf8(BSTR text) {
    return text == nullptr ? std::string() : WideToUtf8(std::wstring(text, ::SysStringLen(text)));
}

// The conversion reads its source only; the system's declaration just lacks the const.
VARIANTARG* source(const VARIANT& value) {
    return const_cast<VARIANTARG*>(&value);
}

// Integer types keep their sign and width in JSON. VT_CY is copied as its raw 64-bit value, which
// is scaled by 10000, so 1.5 becomes 15000.
rapidjson::Value scalarToJson(const VARIANT& value, Allocator& allocator) {
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return rapidjson::Value();
        case VT_I2:
            return rapidjson::Value(static_cast<int>(value.iVal));
        case VT_I4:
            return rapidjson::Value(static_cast<int>(value.lVal));
        case VT_INT:
            return rapidjson::Value(static_cast<int>(value.intVal));
        case VT_R4:
        // VT_R4 is widened through VariantChangeType into its own variant; a failed conversion
        // becomes the unhandled-type text.
        case VT_R8: {
            _Variant real;
            if (FAILED(::VariantChangeType(&real.value, source(value), 0, VT_R8))) {
                return unhandledType(value.vt, allocator);
            }
            return rapidjson::Value(real.value.dblVal);
        }
        case VT_CY:
            return rapidjson::Value(static_cast<std::int64_t>(value.cyVal.int64));
        case VT_I8:
            return rapidjson::Value(static_cast<std::int64_t>(value.llVal));
        case VT_UI1:
            return rapidjson::Value(static_cast<unsigned>(value.bVal));
        case VT_UI2:
            return rapidjson::Value(static_cast<unsigned>(value.uiVal));
        case VT_UI4:
            return rapidjson::Value(static_cast<unsigned>(value.ulVal));
        case VT_UINT:
            return rapidjson::Value(static_cast<unsigned>(value.uintVal));
        case VT_UI8:
            return rapidjson::Value(static_cast<std::uint64_t>(value.ullVal));
        // VARIANT_TRUE is -1, and any value other than VARIANT_FALSE reads as true.
        case VT_BOOL:
            return rapidjson::Value(value.boolVal != VARIANT_FALSE);
        default: {
            // Dates, texts and the rest: the system's text form of the value.
            _Variant text;
            if (FAILED(::VariantChangeType(&text.value, source(value), 0, VT_BSTR))) {
                return unhandledType(value.vt, allocator);
            }
            return textValue(bstrToUtf8(text.value.bstrVal), allocator);
        }
    }
}

rapidjson::Value arrayToJson(const VARIANT& value, Allocator& allocator) {
    // Strips the array flag to get the element type, e.g. VT_ARRAY | VT_BSTR (0x2008) gives
    // VT_BSTR (8).
    const VARTYPE element = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
    rapidjson::Value array(rapidjson::kArrayType);
    // Arrays of empty or null elements give []. Element types not listed give the unhandled-type
    // text, not an array.
    switch (element) {
        case VT_EMPTY:
        case VT_NULL:
            return array;
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_BSTR:
        case VT_VARIANT:
            break;
        default:
            return unhandledType(element, allocator);
    }
    LONG lower = 0;
    LONG upper = 0;
    // Only the first dimension is read. SafeArray bounds are inclusive: lower 0 and upper 2 give
    // three elements, and upper -1 gives none.
    HRESULT result = ::SafeArrayGetLBound(value.parray, 1, &lower);
    if (FAILED(result)) {
        Log("Failed to SafeArrayGetLBound. Error code = 0x%0x", hexCode(result));
        return array;
    }
    result = ::SafeArrayGetUBound(value.parray, 1, &upper);
    if (FAILED(result)) {
        Log("Failed to SafeArrayGetUBound. Error code = 0x%0x", hexCode(result));
        return array;
    }
    for (LONG index = lower; index <= upper; ++index) {
        _Variant item;
        // An element of a VARIANT array is a whole VARIANT; any other fills the value part.
        void* slot = element == VT_VARIANT ? static_cast<void*>(&item.value)
                                           : static_cast<void*>(&item.value.llVal);
        // An element that cannot be read is skipped, so the JSON array can be shorter than upper -
        // lower + 1.
        if (FAILED(::SafeArrayGetElement(value.parray, &index, slot))) {
            continue;
        }
        if (element != VT_VARIANT) {
            // Only the raw value was written, so the type is set before conversion; it also lets
            // VariantClear free a BSTR element.
            item.value.vt = element;
        }
        // A VT_VARIANT element that is itself an array goes back into arrayToJson through this
        // call.
        array.PushBack(wmiValueToJson(item.value, allocator), allocator);
    }
    return array;
}

rapidjson::Value objectToJson(IWbemClassObject* object, const WmiPropertyFilter& isExcluded,
                              Allocator& allocator) {
    rapidjson::Value json(rapidjson::kObjectType);
    // An empty filter yields {} for the object rather than being called.
    if (!isExcluded) {
        Log("nullptr == functor");
        return json;
    }
    if (object == nullptr) {
        Log("nullptr == pClsObj");
        return json;
    }
    if (FAILED(object->BeginEnumeration(0))) {
        Log("FAILED(hres)");
        return json;
    }
    for (;;) {
        BSTR name = nullptr;
        _Variant value;
        // Next returns WBEM_S_NO_MORE_DATA after the last property. Any other result that is not
        // WBEM_S_NO_ERROR also ends the walk and keeps the members found so far.
        if (object->Next(0, &name, &value.value, nullptr, nullptr) != WBEM_S_NO_ERROR) {
            break;
        }
        // System properties begin with "__".
        const bool kept =
            name != nullptr && name[0] != L'_' && value.value.vt != VT_NULL && !isExcluded(name);
        // Any name starting with '_' is dropped, which covers the "__" system properties. Null
        // values are dropped before the filter is asked.
        if (kept) {
            json.AddMember(textValue(WideToAnsi(name), allocator),
                           wmiValueToJson(value.value, allocator), allocator);
        }
        ::SysFreeString(name);
    }
    // Pairs with BeginEnumeration once the walk ends, whatever ended it.
    object->EndEnumeration();
    return json;
}

// The security settings of the process's COM calls can be made once only.
void initializeSecurityOnce() {
    // Only the first call in the process tries; later calls do nothing even if it failed. A
    // failure, e.g. when the process already set its security, is only logged, and the connection
    // still goes on.
    static std::once_flag once;
    std::call_once(once, [] {
        const HRESULT result =
            ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        if (FAILED(result)) {
            Log("Failed to initialize security. Error code = 0x%0x", hexCode(result));
        }
    });
}

// The locator exists only inside this call. services keeps the connection, and the caller releases
// it.
HRESULT connect(_Util::TSmartPtr<IWbemServices>& services) {
    initializeSecurityOnce();
    _Util::TSmartPtr<IWbemLocator> locator;
    HRESULT result = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWbemLocator, _Util::receive(locator));
    if (FAILED(result)) {
        Log("Failed to create IWbemLocator object. Error code = 0x%0x", hexCode(result));
        return result;
    }
    const _BstrOwner resource = bstrOf(Utf8ToWide(kNamespace));
    // Null user and password connect with the credentials of the current process.
    result = locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    _Util::receive(services));
    if (FAILED(result)) {
        Log("Could not connect to '%s'. Error code = 0x%0x", kNamespace, hexCode(result));
        return result;
    }
    // Sets impersonation on the proxy's calls. A failure is returned, so QueryWmi runs no query.
    result = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE);
    if (FAILED(result)) {
        Log("Could not set proxy blanket. Error code = 0x%0x", hexCode(result));
    }
    return result;
}

HRESULT execute(IWbemServices* services, const WmiPropertyFilter& isExcluded, const char* query,
                rapidjson::Document& document) {
    if (query == nullptr) {
        Log("nullptr == query");
        return E_FAIL;
    }
    if (services == nullptr) {
        Log("m_Service.isnull()");
        return E_FAIL;
    }
    Log("execQuery - %s", query);
    _Util::TSmartPtr<IEnumWbemClassObject> enumerator;
    const _BstrOwner language = bstrOf(L"WQL");
    const _BstrOwner text = bstrOf(Utf8ToWide(query));
    // Forward-only and return-immediately make the call semi-synchronous: objects are read as they
    // arrive, and the enumerator cannot be rewound.
    HRESULT result = services->ExecQuery(language.get(), text.get(),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                         nullptr, _Util::receive(enumerator));
    if (FAILED(result)) {
        Log("Query for operating system name failed. Error code = 0x%0x", hexCode(result));
        return result;
    }
    // The document becomes an array only once the query is accepted.
    document.SetArray();
    for (;;) {
        _Util::TSmartPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // WBEM_INFINITE waits for each object, one at a time; returned is 0 once the results are
        // exhausted.
        result = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 1, _Util::receive(object),
                                  &returned);
        if (FAILED(result)) {
            Log("pEnumerator->Next failed.");
            // A failure partway through makes QueryWmi replace the partial array with the hResult
            // object.
            return result;
        }
        if (returned == 0) {
            return S_OK;
        }
        document.PushBack(objectToJson(object.get(), isExcluded, document.GetAllocator()),
                          document.GetAllocator());
    }
}

}  // namespace

// Takes COM for this thread, connects, runs the query and returns either the array or the hResult
// object.
rapidjson::Document QueryWmi(const WmiPropertyFilter& isExcluded, const char* query) {
    rapidjson::Document document;
    HRESULT result = S_OK;
    {
        // The block ends before any logging of the result, so the service is released and COM
        // uninitialised before the JSON is written out.
        _Util::AutoCoInitializer com(COINIT_MULTITHREADED);
        // Declared after the guard: every interface is released before COM is uninitialised.
        _Util::TSmartPtr<IWbemServices> services;
        result = connect(services);
        if (SUCCEEDED(result)) {
            result = execute(services.get(), isExcluded, query, document);
        }
    }
    if (FAILED(result)) {
        Log("WMI Failed(0x%08x) : %s", hexCode(result), query == nullptr ? "" : query);
        document.SetObject();
        // The HRESULT is stored as int, so failure codes, whose high bit is set, come out
        // negative.
        document.AddMember("hResult", static_cast<int>(result), document.GetAllocator());
        return document;
    }
    // Reached only on success, and execute fails for a null query, so query is non-null here.
    Log("WMI : %s\n\t%s", query, Utf8ToAnsi(indentedJson(document)).c_str());
    return document;
}

// Chooses by the VT_ARRAY flag alone; every other type goes to the scalar conversion.
rapidjson::Value wmiValueToJson(const VARIANT& value, Allocator& allocator) {
    if ((value.vt & VT_ARRAY) != 0) {
        return arrayToJson(value, allocator);
    }
    return scalarToJson(value, allocator);
}

}  // namespace Launcher
