// Ownership of one operating-system handle: closed when it leaves scope, moved but never copied.
#pragma once

#include <utility>

namespace kcm {

// Traits name the handle type (Handle), the value that holds nothing (none()), which values are
// open handles (valid(h)) and how one is closed (close(h)).
template <class Traits>
class ScopedHandle {
public:
    using Handle = typename Traits::Handle;

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { reset(); }

    Handle get() const { return handle_; }
    bool valid() const { return Traits::valid(handle_); }
    explicit operator bool() const { return valid(); }
    Handle release() { return std::exchange(handle_, Traits::none()); }
    void reset(Handle handle = Traits::none()) {
        if (valid()) Traits::close(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = Traits::none();
};

// A POSIX file descriptor (close is defined in the POSIX build only).
struct DescriptorTraits {
    using Handle = int;
    static constexpr int none() { return -1; }
    static constexpr bool valid(int fd) { return fd >= 0; }
    static void close(int fd);
};
using ScopedDescriptor = ScopedHandle<DescriptorTraits>;

}  // namespace kcm
