// OpenSSL's libcrypto serves SHA-256 and random bytes on POSIX.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/digest.h"
#include "platform/text.h"

namespace kcm {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(state_->context, data, size); }

std::string Sha256::finishHex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    return hexUpper(digest, sizeof digest);
}

Status randomBytes(unsigned char* buffer, size_t size) {
    if (RAND_bytes(buffer, static_cast<int>(size)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return Error{text};
    }
    return {};
}

}  // namespace kcm
