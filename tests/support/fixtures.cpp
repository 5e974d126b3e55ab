#include "support/fixtures.h"

#include "platform/digest.h"
#include "platform/system.h"

namespace kcm::test {

TempDir::TempDir() {
    auto suffix = randomHex(8);
    path_ = fs::temp_directory_path() / toPath("kcm-test-" + *suffix);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setEnv(name, *value);
        } else {
            unsetEnv(name);
        }
    }
}

void EnvGuard::remember(const std::string& name) {
    if (!saved_.count(name)) saved_[name] = hasEnv(name) ? std::optional(getEnv(name)) : std::nullopt;
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    setEnv(name, value);
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    unsetEnv(name);
}

IsolatedUser::IsolatedUser() {
    env.set("LOCALAPPDATA", pathText(home() / "localappdata"));
    env.set("XDG_CONFIG_HOME", pathText(home() / "config"));
    env.set("XDG_DOCUMENTS_DIR", pathText(home() / "Documents"));
}

void writeText(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    ASSERT_TRUE(writeFile(path, content).ok()) << pathText(path);
}

std::string readText(const fs::path& path) {
    auto content = readFile(path);
    return content ? *content : std::string();
}

}  // namespace kcm::test
