/*
 * Checks TSmartPtr ownership in two forms: with a fixed release function, and with the default,
 * which calls Release() on the object. It also checks receive, which lets an out-parameter call
 * fill an owner. Releases go into releasedValues, which is cleared at the start of each test that
 * reads it, so the tests see the order and number of releases.
 */
#include "util/SmartPtr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Records every release so a test sees what was released, and how often.
std::vector<int>& releasedValues() {
    static std::vector<int> values;
    return values;
}

void recordRelease(int* handle) {
    // Records the pointed-to value, so a test can tell which object was released.
    releasedValues().push_back(*handle);
}

using Recorded = _Util::TSmartPtr<int, _Util::ReleaseWith<&recordRelease>>;

struct Interface {
    int releaseCalls = 0;
    int value = 42;
    void Release() { ++releaseCalls; }
};

// An out-parameter call of a library: stores a new object where it is told.
void createInto(int* object, int** out) {
    *out = object;
}

void createInterfaceInto(Interface* object, void** out) {
    *out = object;
}

TEST(SmartPtr, AFixedReleaseCallReleasesEachObjectOnceAndAddsNothingToThePointer) {
    // The release function is part of the type, so the owner stores nothing beyond the pointer.
    static_assert(sizeof(Recorded) == sizeof(int*));
    releasedValues().clear();
    int first = 7;
    int second = 8;
    {
        Recorded owner(&first);
        owner.reset(&second);  // the old object goes now
        EXPECT_EQ(releasedValues(), std::vector<int>({7}));
        Recorded moved(std::move(owner));
        // After the move, owner is empty and moved owns 8. At the end of the block, moved releases
        // 8 once, and the empty owners release nothing.
        EXPECT_FALSE(owner);
        Recorded empty;
    }
    EXPECT_EQ(releasedValues(), std::vector<int>({7, 8}));
}

TEST(SmartPtr, AnOutParameterCallFillsTheOwnerAfterItLetGoOfTheOldObject) {
    releasedValues().clear();
    int old = 1;
    int created = 2;
    Recorded owner(&old);
    // receive releases the old object before the call writes the new pointer, so 1 is already
    // released when createInto returns.
    createInto(&created, _Util::receive(owner));
    EXPECT_EQ(releasedValues(), std::vector<int>({1}));
    EXPECT_EQ(owner.get(), &created);

    Interface object;
    {
        _Util::TSmartPtr<Interface> interface;
        // receive also works for a void** out-parameter. The owner calls Release() exactly once,
        // when it leaves the block.
        createInterfaceInto(&object, _Util::receive(interface));
        EXPECT_EQ(interface->value, 42);
        EXPECT_EQ(object.releaseCalls, 0);
    }
    EXPECT_EQ(object.releaseCalls, 1);
}

}  // namespace
