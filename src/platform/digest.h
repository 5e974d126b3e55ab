// SHA-256 and the cryptographic random source.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace kcm {

// Incremental SHA-256 (OpenSSL on POSIX, CNG on Windows). Every provider call is checked: a
// failure is kept and reported by finish(), never turned into a digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest as 64 upper-case hexadecimal digits, or the provider's failure; the object is
    // spent afterwards (a second call fails).
    Result<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of bytes in memory, as 64 upper-case hexadecimal digits.
inline Result<std::string> sha256Hex(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.finish();
}

// SHA-256 of the file's whole content, streamed, as 64 upper-case hexadecimal digits.
Result<std::string> sha256File(const fs::path& path);
// The same for an open file, read from its first byte whatever its position.
Result<std::string> sha256File(File& file);

// The failures of Sha256::finish(): the provider failed, or the digest was already taken.
std::string digestFailedText();
std::string digestSpentText();

// Fills the buffer from the system's cryptographic random source.
Status randomBytes(unsigned char* buffer, size_t size);
// 2n lower-case hexadecimal digits from n random bytes.
Result<std::string> randomHex(size_t count);

}  // namespace kcm
