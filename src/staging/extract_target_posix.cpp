// POSIX part of the extraction target: each element is opened relative to its parent's
// descriptor with O_NOFOLLOW, so a link placed below the root is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/scoped_handle.h"
#include "staging/extract_target.h"

namespace kcm {

namespace {
// The failed step for the entry, naming where below the root it was to be written.
Error entryError(const fs::path& root, std::string_view entry, int code) {
    return pathError("%s kann nicht entpackt werden", joinSlashPath(root, entry), std::strerror(code));
}

ExistingElement facts(const struct stat& info) {
    return {S_ISLNK(info.st_mode), S_ISDIR(info.st_mode), S_ISREG(info.st_mode)};
}

// What stands at name in the folder after an open refused it; nothing is known when it cannot be
// examined. ELOOP is how an open with O_NOFOLLOW refuses a link.
ExistingElement refusedElement(int parent, const std::string& name, int code) {
    if (code == ELOOP) return {.link = true};
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return facts(info);
}
}  // namespace

struct ExtractTarget::State {
    ScopedDescriptor root;
    // The folder most recently reached, kept open: entries of one folder come together. Its
    // descriptor holds nothing while that folder is the root itself.
    bool cached = false;
    std::vector<std::string> cachedElements;
    ScopedDescriptor cachedFolder;

    int folder() const { return cachedFolder ? cachedFolder.get() : root.get(); }
};

ExtractTarget::ExtractTarget(fs::path root) : root_(std::move(root)), state_(std::make_unique<State>()) {}
ExtractTarget::~ExtractTarget() = default;

Status ExtractTarget::createFolders(const std::vector<std::string>& elements, size_t count, std::string_view entry) {
    State& s = *state_;
    if (s.cached && s.cachedElements.size() == count &&
        std::equal(s.cachedElements.begin(), s.cachedElements.end(), elements.begin()))
        return {};
    if (!s.root) {
        if (auto created = createDirectories(root_); !created) return created;
        s.root.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!s.root) return pathError("Zielordner %s kann nicht geöffnet werden", root_, std::strerror(errno));
    }
    ScopedDescriptor reached;  // holds nothing while the root is the folder reached
    for (size_t i = 0; i < count; ++i) {
        const int parent = reached ? reached.get() : s.root.get();
        const std::string& name = elements[i];
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return entryError(root_, entry, errno);
        ScopedDescriptor next(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int code = next ? 0 : errno;
        // An open that refuses links and anything but folders has told what the element is.
        const ExistingElement element = next ? ExistingElement{.folder = true} : refusedElement(parent, name, code);
        const ElementVerdict verdict = judgeExistingElement(element, ElementUse::Folder);
        if (verdict == ElementVerdict::LeavesDestination) return leavesDestination(entry);
        if (verdict != ElementVerdict::Descend || !next) return entryError(root_, entry, code);
        reached = std::move(next);
    }
    s.cached = true;
    s.cachedFolder = std::move(reached);
    s.cachedElements.assign(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(count));
    return {};
}

Result<File> ExtractTarget::createFile(const std::vector<std::string>& elements, uint32_t permissions,
                                       std::string_view entry) {
    if (auto parent = createFolders(elements, elements.size() - 1, entry); !parent) return parent.error();
    const int parent = state_->folder();
    const std::string& name = elements.back();
    // O_NONBLOCK keeps an existing FIFO in the way from blocking the open; regular files ignore it.
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            static_cast<mode_t>(permissions));
    if (fd < 0) {
        const int code = errno;
        const ElementVerdict verdict = judgeExistingElement(refusedElement(parent, name, code), ElementUse::File);
        return verdict == ElementVerdict::LeavesDestination ? leavesDestination(entry) : entryError(root_, entry, code);
    }
    File file = File::adopt(fd, joinSlashPath(root_, entry));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return entryError(root_, entry, errno);
    // Whatever was opened is checked, not what stood there before: the open may have met a FIFO or device.
    if (judgeExistingElement(facts(info), ElementUse::File) != ElementVerdict::Write)
        return entryError(root_, entry, EEXIST);
    return file;
}

}  // namespace kcm
