// An exclusive lock on a file shared by processes. The operating system drops it when the holder
// ends, however it ends, so a crashed run never leaves it held. The file itself stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // One attempt: the lock, nothing when another holder has it, or the error of opening the
    // file (created when missing). Never inherited by a started program.
    static Result<std::optional<FileLock>> tryAcquire(const fs::path& file);

    bool held() const { return handle_ != invalid; }
    void release();

private:
    static constexpr intptr_t invalid = -1;
    explicit FileLock(intptr_t handle) : handle_(handle) {}
    intptr_t handle_ = invalid;
};

// Tries until the lock is had or the limit has passed (then the error is "busy"); onFirstWait is
// called once, before the first wait, when another holder has it.
Result<FileLock> acquireFileLock(const fs::path& file, std::chrono::milliseconds limit,
                                 const std::function<void()>& onFirstWait, const Error& busy);

}  // namespace kcm
