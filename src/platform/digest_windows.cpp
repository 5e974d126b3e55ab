// CNG (BCrypt) serves SHA-256 and random bytes on Windows.
#include "platform/windows_api.h"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include "platform/digest.h"
#include "platform/text.h"

namespace kcm {

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

namespace {
// The algorithm provider is opened once and shared; CNG allows that across threads.
BCRYPT_ALG_HANDLE sha256Provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return handle;
    }();
    return provider;
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
        bytes += chunk;
        size -= chunk;
    }
}

std::string Sha256::finishHex() {
    unsigned char digest[32];
    BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    return hexUpper(digest, sizeof digest);
}

Status randomBytes(unsigned char* buffer, size_t size) {
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return Error{"Zufallsquelle nicht verfügbar (NTSTATUS " + std::to_string(status) + ")"};
    return {};
}

}  // namespace kcm
