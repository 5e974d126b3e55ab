// POSIX half of starting programs: posix_spawn (into a fresh process group for a tree that may be
// stopped), one pipe for both captured streams, SIGKILL to the group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/process_os.h"
#include "platform/scoped_handle.h"
#include "platform/system.h"

extern char** environ;

namespace kcm {

namespace {

// Both ends close on exec, so a child started by another thread at the same time inherits neither.
bool makePipe(ScopedDescriptor& readEnd, ScopedDescriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    // With captured streams: the pipe's read end and the pipe that cancels the read.
    ScopedDescriptor output;
    ScopedDescriptor cancelRead;
    ScopedDescriptor cancelWrite;
    bool reap = true;

    ~State() {
        if (!reap || pid <= 0) return;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

void ChildProcess::readOutput(std::string& output) {
    if (state_->output.get() < 0) return;
    char buffer[65536];
    pollfd fds[2] = {{state_->output.get(), POLLIN, 0}, {state_->cancelRead.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        const ssize_t count = ::read(state_->output.get(), buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
}

void ChildProcess::cancelRead() {
    const char stop = 1;
    while (::write(state_->cancelWrite.get(), &stop, 1) < 0 && errno == EINTR) {
    }
}

RunOutcome ChildProcess::waitForEnd() {
    siginfo_t info{};
    int waited = 0;
    while ((waited = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    if (waited != 0) return {RunOutcome::Kind::Unknown, 0, std::string("wait: ") + std::strerror(errno), {}};
    if (info.si_code == CLD_EXITED) return {RunOutcome::Kind::Exited, info.si_status, {}, {}};
    return {RunOutcome::Kind::Signalled, 0, strsignal(info.si_status), {}};
}

void ChildProcess::stopTree() {
    // The child is not reaped before the destructor, so its id still names its group.
    ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
}

void ChildProcess::leaveRunning() { state_->reap = false; }

std::variant<ChildProcess, StartFailure> startChild(const LaunchSettings& settings) {
    auto state = std::make_unique<ChildProcess::State>();
    ScopedDescriptor writeEnd;
    SpawnSettings spawn;
    switch (settings.streams) {
        case LaunchSettings::Streams::Inherited: break;
        case LaunchSettings::Streams::Discarded:
            for (int fd = 0; fd < 3; ++fd)
                posix_spawn_file_actions_addopen(&spawn.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case LaunchSettings::Streams::Captured:
            if (!makePipe(state->output, writeEnd) || !makePipe(state->cancelRead, state->cancelWrite))
                return StartFailure{"pipe", std::strerror(errno)};
            posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 1);
            posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), 2);
            break;
    }
    if (!settings.folder.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, settings.folder.c_str());
    short flags = 0;
    sigset_t empty, defaults;
    if (settings.ownTree) {
        // The child leads its own process group, so stopTree reaches everything it started; it
        // starts with default signal handling even if this process ignores SIGPIPE.
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        flags |= POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        posix_spawnattr_setpgroup(&spawn.attributes, 0);
        posix_spawnattr_setsigmask(&spawn.attributes, &empty);
        posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    }
    if (settings.detached) flags |= POSIX_SPAWN_SETSID;
    if (flags != 0) posix_spawnattr_setflags(&spawn.attributes, flags);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(settings.program.c_str()));
    for (const std::string& argument : settings.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (settings.environment) {
        for (const std::string& entry : *settings.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    // posix_spawnp would search PATH for a bare name; only the Windows build asks the system to.
    const int spawned = ::posix_spawn(&state->pid, settings.program.c_str(), &spawn.actions, &spawn.attributes,
                                      argv.data(), settings.environment ? envp.data() : environ);
    if (spawned != 0) {
        state->pid = -1;
        return StartFailure{"exec: " + settings.program, std::strerror(spawned)};
    }
    return ChildProcess(std::move(state));
}

std::optional<std::string> programToStart(const std::string& program) {
    // A name with a folder part is started as given, so the system reports what is wrong with it.
    if (program.find('/') != std::string::npos) return program;
    return findOnPath(program);
}

std::string workingFolderProblem(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
    return {};
}

std::optional<std::string> findOnPath(const std::string& program) {
    return searchProgram(program, getEnv("PATH"), PathSearchRules{}, [](const std::string& candidate) {
        struct stat info {};
        return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
    });
}

}  // namespace kcm
