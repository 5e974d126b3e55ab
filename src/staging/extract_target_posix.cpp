// POSIX part of the extraction target: each element is opened relative to its parent's
// descriptor with O_NOFOLLOW, so a link placed below the root is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "staging/extract_target.h"

namespace kcm {

namespace {
// The failed step for the entry, naming where below the root it was to be written.
Error entryError(const fs::path& root, std::string_view entry, int code) {
    return pathError("%s kann nicht entpackt werden", joinSlashPath(root, entry), std::strerror(code));
}

bool isLink(int parent, const std::string& name) {
    struct stat info {};
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}
}  // namespace

struct ExtractTarget::State {
    int root = -1;
    // The folder most recently reached, kept open: entries of one folder come together.
    std::vector<std::string> cachedElements;
    int cached = -1;

    ~State() {
        if (cached >= 0 && cached != root) ::close(cached);
        if (root >= 0) ::close(root);
    }
};

ExtractTarget::ExtractTarget(fs::path root) : root_(std::move(root)), state_(std::make_unique<State>()) {}
ExtractTarget::~ExtractTarget() = default;

Status ExtractTarget::createFolders(const std::vector<std::string>& elements, size_t count, std::string_view entry) {
    State& s = *state_;
    if (s.cached >= 0 && s.cachedElements.size() == count &&
        std::equal(s.cachedElements.begin(), s.cachedElements.end(), elements.begin()))
        return {};
    if (s.root < 0) {
        if (auto created = createDirectories(root_); !created) return created;
        s.root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (s.root < 0) return pathError("Zielordner %s kann nicht geöffnet werden", root_, std::strerror(errno));
    }
    int current = s.root;
    auto release = [&](int fd) {
        if (fd != s.root) ::close(fd);
    };
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = elements[i];
        if (::mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST) {
            Error error = entryError(root_, entry, errno);
            release(current);
            return error;
        }
        const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int code = errno;
            Error error = (code == ELOOP || isLink(current, name)) ? leavesDestination(entry) : entryError(root_, entry, code);
            release(current);
            return error;
        }
        release(current);
        current = next;
    }
    if (s.cached >= 0 && s.cached != s.root) ::close(s.cached);
    s.cached = current;
    s.cachedElements.assign(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(count));
    return {};
}

Result<File> ExtractTarget::createFile(const std::vector<std::string>& elements, uint32_t permissions,
                                       std::string_view entry) {
    if (auto parent = createFolders(elements, elements.size() - 1, entry); !parent) return parent.error();
    const int parent = state_->cached;
    const std::string& name = elements.back();
    // O_NONBLOCK keeps an existing FIFO in the way from blocking the open; regular files ignore it.
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            static_cast<mode_t>(permissions));
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP || isLink(parent, name)) return leavesDestination(entry);
        return entryError(root_, entry, code);
    }
    File file = File::adopt(fd, joinSlashPath(root_, entry));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return entryError(root_, entry, errno);
    if (!S_ISREG(info.st_mode)) return entryError(root_, entry, EEXIST);
    return file;
}

}  // namespace kcm
