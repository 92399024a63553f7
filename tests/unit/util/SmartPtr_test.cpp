#include "util/SmartPtr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Records every release so a test sees what was released, and how often.
struct Releases {
    std::vector<int> handles;
    _Util::_TSmartPtrEX<int>::Release into() {
        return [this](int handle) { handles.push_back(handle); };
    }
};

TEST(SmartPtr, ReleasesEachNonNullHandleExactlyOnce) {
    Releases released;
    {
        _Util::_TSmartPtrEX<int> owner(7, released.into());
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), 7);
        owner.reset(8);  // the old handle goes now
        EXPECT_EQ(released.handles, std::vector<int>({7}));

        _Util::_TSmartPtrEX<int> moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), 8);

        _Util::_TSmartPtrEX<int> other(9, released.into());
        other = std::move(moved);  // 9 is released, 8 changes owner
        EXPECT_EQ(released.handles, std::vector<int>({7, 9}));
    }
    EXPECT_EQ(released.handles, std::vector<int>({7, 9, 8}));
}

TEST(SmartPtr, NullDetachedAndReceivedHandles) {
    Releases released;
    {
        _Util::_TSmartPtrEX<int> empty(0, released.into());
        EXPECT_FALSE(empty);

        _Util::_TSmartPtrEX<int> detached(3, released.into());
        EXPECT_EQ(detached.detach(), 3);

        _Util::_TSmartPtrEX<int> filled(4, released.into());
        *filled.receive() = 5;  // an out-parameter call stores a new handle
        EXPECT_EQ(filled.get(), 5);
        EXPECT_EQ(released.handles, std::vector<int>({4}));
    }
    EXPECT_EQ(released.handles, std::vector<int>({4, 5}));
}

struct Interface {
    int releaseCalls = 0;
    int value = 42;
    void Release() { ++releaseCalls; }
};

TEST(SmartPtr, InterfaceOwnerCallsRelease) {
    Interface object;
    {
        _Util::TSmartPtr<Interface> owner(&object);
        EXPECT_EQ(owner->value, 42);
        EXPECT_EQ((*owner).value, 42);
    }
    EXPECT_EQ(object.releaseCalls, 1);

    Interface target;
    _Util::TSmartPtr<Interface> receiving;
    *receiving.receive() = &target;
    receiving.reset();
    EXPECT_EQ(target.releaseCalls, 1);
}

TEST(SmartPtr, TypedPointerWithOwnRelease) {
    int closed = 0;
    {
        int value = 1;
        _Util::_TSmartPtr<int> owner(&value, [&](int* p) { closed += *p; });
        *owner = 3;
    }
    EXPECT_EQ(closed, 3);
}

}  // namespace
