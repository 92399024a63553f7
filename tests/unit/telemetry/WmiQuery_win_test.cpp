/*
 * Checks the Windows management-query layer, from value conversion up to whole queries.
 * wmiValueToJson turns a VARIANT scalar or a one-dimensional SAFEARRAY into a JSON value. QueryWmi
 * runs a query and returns an array with one object per instance, keeping only the properties the
 * predicate does not exclude; a failed query instead returns an object holding only its hResult.
 * The four inventory functions are checked on top of QueryWmi. Queries run against the live
 * system, so those tests check shape, filtering and the log lines captured by CapturedLog rather
 * than exact values.
 */
#include "telemetry/WmiQuery_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturedLog.h"
#include "telemetry/DeviceInventory.h"
#include "util/JsonText.h"

// The management queries of the device report: property values as JSON, one object per
// instance, and the {"hResult": ...} answer of a failed query.
namespace Launcher {
namespace {

// A VARIANT that clears itself.
struct OwnedVariant {
    OwnedVariant() { VariantInit(&value); }
    // VariantInit sets VT_EMPTY first, so clearing an unfilled variant does nothing. VariantClear
    // frees any BSTR or SAFEARRAY the variant holds, which releases each case's allocation at the
    // end of its scope.
    ~OwnedVariant() { VariantClear(&value); }
    VARIANT value;
};

// The document only lends its allocator, and the JSON text is produced before the document is
// destroyed, so the converted value is never used after its memory goes.
std::string converted(const VARIANT& value) {
    rapidjson::Document owner;
    return compactJson(wmiValueToJson(value, owner.GetAllocator()));
}

// Integers and reals keep their numeric type. CY keeps its raw scaled integer, so 123456 stays
// 123456 and is not divided. The full 64-bit unsigned range survives. A BSTR becomes UTF-8, so é
// turns into the two bytes C3 A9. A type outside the list, such as VT_I1, comes back as a JSON
// string of its text, and a type with no text form comes back as an error string naming the type
// in hex.
TEST(WmiValueTest, ScalarsKeepTheirTypeOrBecomeTheirText) {
    struct Case {
        const char* label;
        std::function<void(VARIANT&)> fill;
        std::string json;
    };
    const Case cases[] = {
        {"empty", [](VARIANT& v) { v.vt = VT_EMPTY; }, "null"},
        {"null", [](VARIANT& v) { v.vt = VT_NULL; }, "null"},
        {"I2", [](VARIANT& v) { v.vt = VT_I2, v.iVal = -5; }, "-5"},
        {"I4", [](VARIANT& v) { v.vt = VT_I4, v.lVal = -70000; }, "-70000"},
        {"INT", [](VARIANT& v) { v.vt = VT_INT, v.intVal = 7; }, "7"},
        {"R4", [](VARIANT& v) { v.vt = VT_R4, v.fltVal = 1.5f; }, "1.5"},
        {"R8", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = -0.25; }, "-0.25"},
        {"CY", [](VARIANT& v) { v.vt = VT_CY, v.cyVal.int64 = 123456; }, "123456"},
        {"I8", [](VARIANT& v) { v.vt = VT_I8, v.llVal = -9000000000LL; }, "-9000000000"},
        {"UI1", [](VARIANT& v) { v.vt = VT_UI1, v.bVal = 200; }, "200"},
        {"UI2", [](VARIANT& v) { v.vt = VT_UI2, v.uiVal = 65535; }, "65535"},
        {"UI4", [](VARIANT& v) { v.vt = VT_UI4, v.ulVal = 4000000000u; }, "4000000000"},
        {"UINT", [](VARIANT& v) { v.vt = VT_UINT, v.uintVal = 3; }, "3"},
        {"UI8", [](VARIANT& v) { v.vt = VT_UI8, v.ullVal = 18000000000000000000ULL; },
         "18000000000000000000"},
        {"true", [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; }, "true"},
        {"false", [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_FALSE; }, "false"},
        {"text", [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"caf\u00e9"); },
         "\"caf\xC3\xA9\""},
        {"other scalar: its text", [](VARIANT& v) { v.vt = VT_I1, v.cVal = -3; }, "\"-3\""},
        {"no text form", [](VARIANT& v) { v.vt = VT_UNKNOWN, v.punkVal = nullptr; },
         "\"unhandled error variant type 0xd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh variant, so the BSTR allocated by the "text" case is cleared when
        // its iteration ends.
        OwnedVariant variant;
        c.fill(variant.value);
        EXPECT_EQ(converted(variant.value), c.json);
    }
}

// The date's exact text follows the system's locale, so only the quoting and the year are checked.
TEST(WmiValueTest, DatesBecomeTheSystemsText) {
    OwnedVariant date;
    date.value.vt = VT_DATE;
    date.value.date = 45000.5;  // 2023-03-15, noon
    const std::string json = converted(date.value);
    // Longer than two characters, so the value is more than an empty quoted string.
    ASSERT_GT(json.size(), 2u);
    EXPECT_EQ(json.front(), '"');
    EXPECT_NE(json.find("2023"), std::string::npos) << json;
}

// A one-dimensional array of `type` from `lowerBound` on, filled by `fill` per element.
SAFEARRAY* makeArray(VARTYPE type, LONG lowerBound, ULONG count,
                     const std::function<void(SAFEARRAY*, LONG)>& fill) {
    // SAFEARRAYBOUND lists the element count before the lower bound; swapping them would build a
    // different array.
    SAFEARRAYBOUND bound{count, lowerBound};
    SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
    for (ULONG i = 0; i < count; ++i) {
        // fill receives the real index, so with lowerBound 1 and count 3 it writes indices 1, 2
        // and 3, which is what SafeArrayPutElement expects.
        fill(array, lowerBound + static_cast<LONG>(i));
    }
    return array;
}

TEST(WmiValueTest, ArraysOfTheListedElementTypesAreConvertedElementByElement) {
    struct Case {
        const char* label;
        VARTYPE element;
        std::function<SAFEARRAY*()> make;
        std::string json;
    };
    const Case cases[] = {
        {"texts", VT_BSTR,
         [] {
             return makeArray(VT_BSTR, 0, 2, [](SAFEARRAY* a, LONG i) {
                 BSTR text = SysAllocString(i == 0 ? L"en-US" : L"de-DE");
                 // SafeArrayPutElement stores its own copy of the BSTR, so the local string is
                 // freed right after.
                 SafeArrayPutElement(a, &i, text);
                 SysFreeString(text);
             });
         },
         R"(["en-US","de-DE"])"},
        {"integers from index 1", VT_I4,
         [] {
             // Indices 1 to 3 times ten give 10, 20 and 30. This only comes out right if the
             // conversion walks from the array's lower bound rather than from 0.
             return makeArray(VT_I4, 1, 3, [](SAFEARRAY* a, LONG i) {
                 LONG value = i * 10;
                 SafeArrayPutElement(a, &i, &value);
             });
         },
         "[10,20,30]"},
        {"short integers", VT_I2,
         [] {
             return makeArray(VT_I2, 0, 2, [](SAFEARRAY* a, LONG i) {
                 SHORT value = static_cast<SHORT>(-i);
                 SafeArrayPutElement(a, &i, &value);
             });
         },
         "[0,-1]"},
        {"reals", VT_R8,
         [] {
             return makeArray(VT_R8, 0, 1, [](SAFEARRAY* a, LONG i) {
                 double value = 2.5;
                 SafeArrayPutElement(a, &i, &value);
             });
         },
         "[2.5]"},
        {"variants, each by its own type", VT_VARIANT,
         [] {
             return makeArray(VT_VARIANT, 0, 3, [](SAFEARRAY* a, LONG i) {
                 OwnedVariant item;
                 if (i == 0) {
                     item.value.vt = VT_I4;
                     item.value.lVal = 1;
                 } else if (i == 1) {
                     item.value.vt = VT_BSTR;
                     item.value.bstrVal = SysAllocString(L"x");
                 } else {
                     item.value.vt = VT_BOOL;
                     item.value.boolVal = VARIANT_TRUE;
                 }
                 // The array keeps its own copy of the variant, so the OwnedVariant may clear its
                 // BSTR when the lambda returns.
                 SafeArrayPutElement(a, &i, &item.value);
             });
         },
         R"([1,"x",true])"},
        {"no elements", VT_I4, [] { return makeArray(VT_I4, 0, 0, {}); }, "[]"},
        {"bytes", VT_UI1, [] { return makeArray(VT_UI1, 0, 2, [](SAFEARRAY*, LONG) {}); },
         "\"unhandled error variant type 0x11\""},
        {"nulls", VT_NULL, [] { return static_cast<SAFEARRAY*>(nullptr); }, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OwnedVariant array;
        // The VT_ARRAY flag is combined with the element type, and the OwnedVariant destroys the
        // array through VariantClear after the check.
        array.value.vt = static_cast<VARTYPE>(VT_ARRAY | c.element);
        array.value.parray = c.make();
        EXPECT_EQ(converted(array.value), c.json);
    }
}

// With a null parray, SafeArrayGetLBound fails. The failure is logged exactly once and the result
// is an empty array rather than an error string.
TEST(WmiValueTest, AnArrayWithoutBoundsStaysEmpty) {
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_I4;
    array.parray = nullptr;
    LauncherTest::CapturedLog log;
    EXPECT_EQ(converted(array), "[]");
    EXPECT_EQ(log.count("Failed to SafeArrayGetLBound. Error code = 0x"), 1u);
}

// Returns true for the properties to drop. A null name is dropped as well.
bool excludesManufacturer(const wchar_t* name) {
    return name == nullptr || std::wstring(name) == L"Manufacturer";
}

TEST(WmiQueryTest, EachInstanceBecomesAnObjectWithoutExcludedOrSystemProperties) {
    LauncherTest::CapturedLog log;
    const rapidjson::Document answer =
        QueryWmi(&excludesManufacturer, "select * from win32_baseboard");
    ASSERT_TRUE(answer.IsArray()) << compactJson(answer);
    ASSERT_GE(answer.Size(), 1u);
    for (const auto& instance : answer.GetArray()) {
        ASSERT_TRUE(instance.IsObject());
        EXPECT_FALSE(instance.HasMember("Manufacturer"));
        EXPECT_GT(instance.MemberCount(), 0u);
        for (const auto& member : instance.GetObject()) {
            // No property name may start with an underscore, so system properties are left out
            // along with the excluded one.
            EXPECT_NE(member.name.GetString()[0], '_') << member.name.GetString();
            // Properties with null values are not copied into the object.
            EXPECT_FALSE(member.value.IsNull()) << member.name.GetString();
        }
    }
    // One log line names the query being executed, and one starts the logged results list.
    EXPECT_EQ(log.count("execQuery - select * from win32_baseboard"), 1u);
    EXPECT_EQ(log.count("WMI : select * from win32_baseboard\n\t["), 1u);
}

TEST(WmiQueryTest, WithoutAFilterTheObjectsStayEmpty) {
    LauncherTest::CapturedLog log;
    // Without a filter, the instances are still listed, but each one is an empty object, and the
    // missing filter is logged.
    const rapidjson::Document answer = QueryWmi(nullptr, "select * from win32_bios");
    ASSERT_TRUE(answer.IsArray()) << compactJson(answer);
    ASSERT_GE(answer.Size(), 1u);
    EXPECT_EQ(compactJson(answer[0]), "{}");
    EXPECT_GE(log.count("nullptr == functor"), 1u);
}

TEST(WmiQueryTest, AFailedQueryAnswersWithItsHResult) {
    struct Case {
        const char* label;
        const char* query;
        std::string logLine;
    };
    const Case cases[] = {
        {"no query", nullptr, "nullptr == query"},
        // (An unknown class is no failure under Wine: it answers with no instances.)
        {"not WQL", "this is not a query", "WMI Failed(0x80041017) : this is not a query"},
        {"unfinished condition", "select * from Win32_BIOS where",
         "WMI Failed(0x80041017) : select * from Win32_BIOS where"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::CapturedLog log;
        // The "no query" case passes a null query pointer, which fails before any query is sent.
        const rapidjson::Document answer = QueryWmi(&excludesManufacturer, c.query);
        ASSERT_TRUE(answer.IsObject()) << compactJson(answer);
        ASSERT_EQ(answer.MemberCount(), 1u);
        ASSERT_TRUE(answer.HasMember("hResult"));
        ASSERT_TRUE(answer["hResult"].IsInt());
        // Only the sign of the hResult is checked, because the exact code of a failing query can
        // vary by system.
        EXPECT_LT(answer["hResult"].GetInt(), 0);
        EXPECT_EQ(log.count(c.logLine), 1u);
    }
    // A null query is the one case whose code is fixed exactly.
    const rapidjson::Document noQuery = QueryWmi(&excludesManufacturer, nullptr);
    EXPECT_EQ(compactJson(noQuery), R"({"hResult":-2147467259})");  // E_FAIL
}

// Every inventory drops the class-name properties. The operating-system query keeps nothing beyond
// its six listed properties.
TEST(DeviceInventoryTest, TheFourQueriesLeaveOutClassNamesAndKeepTheirProperties) {
    const std::set<std::string> osProperties{"Caption", "BuildNumber", "Version",
                                             "CodeSet", "CSName",      "MUILanguages"};
    // rapidjson::Document cannot be copied, so each answer is built directly inside the array
    // element from the function's result.
    const struct {
        const char* label;
        rapidjson::Document answer;
        bool osQuery;
    } inventories[] = {
        {"board", boardInventory(), false},
        {"bios", biosInventory(), false},
        {"video", videoControllerInventory(), false},
        {"os", operatingSystemInventory(), true},
    };
    for (const auto& inventory : inventories) {
        SCOPED_TRACE(inventory.label);
        ASSERT_TRUE(inventory.answer.IsArray()) << compactJson(inventory.answer);
        for (const auto& instance : inventory.answer.GetArray()) {
            EXPECT_FALSE(instance.HasMember("CreationClassName"));
            EXPECT_FALSE(instance.HasMember("SystemCreationClassName"));
            if (inventory.osQuery) {
                for (const auto& member : instance.GetObject()) {
                    EXPECT_EQ(osProperties.count(member.name.GetString()), 1u)
                        << member.name.GetString();
                }
            }
        }
    }
}

TEST(AutoCoInitializerTest, OnlyASuccessfulInitialisationIsUndone) {
    // Runs on its own thread so the test thread's COM state is never touched, and the thread's
    // apartment ends with it.
    std::thread([] {
        {
            _Util::AutoCoInitializer outer(COINIT_MULTITHREADED);
            // A successful initialisation gives state 2. The inner guard's call also succeeds, and
            // each guard undoes its own initialisation in its destructor.
            EXPECT_EQ(outer.state(), 2);
            // Already initialised for the same apartment: succeeds, and is undone in turn.
            _Util::AutoCoInitializer inner(COINIT_MULTITHREADED);
            EXPECT_EQ(inner.state(), 2);
        }
        // The thread is free again for another apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            _Util::AutoCoInitializer other(COINIT_MULTITHREADED);
            // Asking for a multithreaded apartment on a single-threaded thread fails, giving state
            // 1, and the guard then leaves the apartment alone.
            EXPECT_EQ(other.state(), 1);
        }
        // The failed guard left the apartment as it was: it still answers "already".
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // Both CoInitializeEx calls succeeded, one with S_OK and one with S_FALSE, so each needs
        // its own CoUninitialize.
        CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace
}  // namespace Launcher
