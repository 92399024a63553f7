#pragma once

#include <functional>
#include <utility>

namespace _Util {

// Owner of one platform or library handle together with the call that releases it. A
// non-null handle (one that differs from H{}) is released exactly once: when the owner is
// reset, given a new handle, or destroyed. Single owner: movable, not copyable.
template <typename H>
class _TSmartPtrEX {
public:
    using Handle = H;
    using Release = std::function<void(H)>;

    _TSmartPtrEX() = default;
    explicit _TSmartPtrEX(Release release) : release_(std::move(release)) {}
    _TSmartPtrEX(H handle, Release release) : handle_(handle), release_(std::move(release)) {}
    virtual ~_TSmartPtrEX() { reset(); }

    _TSmartPtrEX(const _TSmartPtrEX&) = delete;
    _TSmartPtrEX& operator=(const _TSmartPtrEX&) = delete;
    _TSmartPtrEX(_TSmartPtrEX&& other) noexcept
        : handle_(std::exchange(other.handle_, H{})), release_(std::move(other.release_)) {}
    _TSmartPtrEX& operator=(_TSmartPtrEX&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, H{});
            release_ = std::move(other.release_);
        }
        return *this;
    }

    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != H{}; }

    // Releases the current handle (if any) and takes ownership of `handle`.
    void reset(H handle = H{}) {
        H old = std::exchange(handle_, handle);
        if (old != H{} && release_) {
            release_(old);
        }
    }

    // Gives up ownership without releasing; the caller now owns the handle.
    H detach() { return std::exchange(handle_, H{}); }

    // Releases the current handle and returns where an out-parameter call stores a new one.
    H* receive() {
        reset();
        return &handle_;
    }

protected:
    H handle_{};
    Release release_;
};

// `_TSmartPtrEX` over a typed pointer, with pointer access to the object.
template <typename T>
class _TSmartPtr : public _TSmartPtrEX<T*> {
public:
    using _TSmartPtrEX<T*>::_TSmartPtrEX;

    T* operator->() const { return this->handle_; }
    T& operator*() const { return *this->handle_; }
};

// Owner of an interface pointer whose object releases itself (`Release()`), as COM
// interfaces do; a different release call may be given instead.
template <typename T>
class TSmartPtr : public _TSmartPtr<T> {
public:
    TSmartPtr() : _TSmartPtr<T>(&releaseInterface) {}
    explicit TSmartPtr(T* pointer) : _TSmartPtr<T>(pointer, &releaseInterface) {}
    TSmartPtr(T* pointer, typename _TSmartPtr<T>::Release release)
        : _TSmartPtr<T>(pointer, std::move(release)) {}

private:
    static void releaseInterface(T* pointer) { pointer->Release(); }
};

}  // namespace _Util
