#pragma once

#include <memory>

namespace _Util {

// Releases a handle with a call fixed at compile time, so an owner carries no function object:
// `TSmartPtr<SDL_Surface, ReleaseWith<&SDL_FreeSurface>>`. What the call returns is dropped.
template <auto Release>
struct ReleaseWith {
    template <typename P>
    void operator()(P handle) const {
        Release(handle);
    }
};

// Releases an interface pointer through its own `Release()`, as COM interfaces do.
struct ReleaseInterface {
    template <typename T>
    void operator()(T* pointer) const {
        pointer->Release();
    }
};

// Owner of one platform or library object (a pointer to T) together with the deleter that
// releases it: a non-null pointer is released exactly once, when the owner is reset, given a
// new pointer, or destroyed. Single owner: movable, not copyable.
template <typename T, typename Release = ReleaseInterface>
using TSmartPtr = std::unique_ptr<T, Release>;

// Where an out-parameter call stores a new object for `owner`: the owner lets go of what it
// held at once and takes the stored pointer when this ends, at the end of the call's full
// expression. Converts to the pointer's address and, for calls that take any interface, to
// `void**`.
template <typename Owner>
class Receiver {
public:
    using Pointer = typename Owner::pointer;

    explicit Receiver(Owner& owner) : owner_(owner) { owner_.reset(); }
    ~Receiver() { owner_.reset(received_); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    operator Pointer*() { return &received_; }
    operator void**() { return reinterpret_cast<void**>(&received_); }

private:
    Owner& owner_;
    Pointer received_ = nullptr;
};

template <typename Owner>
Receiver<Owner> receive(Owner& owner) {
    return Receiver<Owner>(owner);
}

}  // namespace _Util
