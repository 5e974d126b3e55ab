#include "platform/digest.h"

#include <vector>

#include "platform/text.h"

namespace kcm {

Result<std::string> sha256File(const fs::path& path) {
    auto file = File::openRead(path);
    if (!file) return file.error();
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto count = file->read(buffer.data(), buffer.size());
        if (!count) return count.error();
        if (*count == 0) break;
        digest.update(buffer.data(), *count);
    }
    return digest.finishHex();
}

Result<std::string> randomHex(size_t count) {
    std::vector<unsigned char> bytes(count);
    if (auto filled = randomBytes(bytes.data(), bytes.size()); !filled) return filled.error();
    return hexLower(bytes.data(), bytes.size());
}

}  // namespace kcm
