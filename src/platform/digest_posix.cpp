// OpenSSL's libcrypto serves SHA-256 and random bytes on POSIX.
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/digest.h"

namespace kcm {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool failed = false;
    bool spent = false;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->failed = !state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    if (state_->failed || state_->spent) return;
    if (EVP_DigestUpdate(state_->context, data, size) != 1) state_->failed = true;
}

Result<std::string> Sha256::finish() {
    if (state_->spent) return Error{digestSpentText()};
    state_->spent = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->context, digest, &length) != 1 || length != 32)
        return Error{digestFailedText()};
    return hexUpper(digest, 32);
}

// The kernel's random source directly: the same generator OpenSSL seeds from, without the cost
// of initialising OpenSSL's own generator for a few bytes.
Status randomBytes(unsigned char* buffer, size_t size) {
    while (size > 0) {
        const ssize_t count = getrandom(buffer, size, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return Error{std::string("Zufallszahlen können nicht vom System bezogen werden: ") + std::strerror(errno)};
        }
        buffer += count;
        size -= static_cast<size_t>(count);
    }
    return {};
}

}  // namespace kcm
