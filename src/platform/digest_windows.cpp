// CNG (BCrypt) serves SHA-256 and random bytes on Windows.
#include "platform/windows_api.h"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include "base/text.h"
#include "platform/digest.h"

namespace kcm {

// Owns one hash object; hash stays null when creation failed, so the destructor then has nothing
// to release.
struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
    bool spent = false;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

namespace {
// The algorithm provider is opened once and shared; CNG allows that across threads. Null when
// it cannot be opened.
BCRYPT_ALG_HANDLE sha256Provider() {
    // The static is initialised once even when threads race here; a failed open is kept too, so
    // every later Sha256 in the process starts out failed.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return BCRYPT_ALG_HANDLE{};
        return handle;
    }();
    return provider;
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    // The null object buffer leaves the hash object's memory to CNG, which frees it in
    // BCryptDestroyHash.
    state_->failed = !provider || BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0;
}

// Defined here because unique_ptr can only delete State where the type is complete.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0 && !state_->failed && !state_->spent) {
        // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        if (BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0) != 0) state_->failed = true;
        bytes += chunk;
        size -= chunk;
    }
}

Result<std::string> Sha256::finish() {
    if (state_->spent) return Error{digestSpentText()};
    // Set before the provider is asked, so a finish that fails also spends the object.
    state_->spent = true;
    unsigned char digest[32];
    if (state_->failed || BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0)
        return Error{digestFailedText()};
    return hexUpper(digest, sizeof digest);
}

Status randomBytes(unsigned char* buffer, size_t size) {
    // With this flag the algorithm handle must be null.
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return Error{"Zufallsquelle nicht verfügbar (NTSTATUS " + std::to_string(status) + ")"};
    return {};
}

}  // namespace kcm
