// POSIX process runner: posix_spawn into a fresh process group, one pipe for both streams, a
// waiter thread that drains it, SIGKILL to the group at the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/system.h"
#include "platform/text.h"

extern char** environ;

namespace kcm {

namespace {

// After the kill, the drain waits this long for the pipe to close. A grandchild that left the
// process group may still hold it; its later output is then given up instead of hanging the call.
constexpr auto kDrainAfterKill = std::chrono::seconds(2);

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends close on exec, so a child started by another thread at the same time inherits neither.
bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

Error systemError(const std::string& prefix, int code) { return Error{prefix + ": " + std::strerror(code)}; }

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

Status exitStatus(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        if (info.si_status == 0) return {};
        return Error{"exit status " + std::to_string(info.si_status)};
    }
    return Error{std::string("signal: ") + strsignal(info.si_status)};
}

// Drains the pipe until its end (or the cancel signal), then waits for the child to end without
// reaping it: the caller still signals its process group and reaps it afterwards.
void waitForChild(pid_t pid, int readFd, int cancelFd, std::string& output, Handover& handover) {
    char buffer[65536];
    pollfd fds[2] = {{readFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        const ssize_t count = ::read(readFd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    siginfo_t info{};
    int waited = 0;
    while ((waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    const Status status = waited == 0 ? exitStatus(info) : Status(systemError("wait", errno));
    std::lock_guard lock(handover.mutex);
    handover.status = status;
    handover.delivered = true;
    handover.changed.notify_all();
}

CommandResult run(std::chrono::nanoseconds timeout, const std::string& folder,
                  const std::vector<std::string>* environment, const std::string& program,
                  const std::vector<std::string>& arguments) {
    const auto deadline = deadlineAfter(timeout);
    CommandResult result;
    // From here to the end a Ctrl-C is left to the wait below, which stops the program's tree.
    const InterruptibleWait interruptible;
    if (interruptRequested()) {
        result.status = Error{kInterruptedText};
        return result;
    }

    // A name with a folder part is started as given, so the system reports what is wrong with it.
    const std::optional<std::string> path =
        program.find('/') != std::string::npos ? std::optional(program) : findOnPath(program);
    if (!path) {
        result.status = Error{"exec: \"" + program + "\": Programm nicht gefunden"};
        return result;
    }
    if (!folder.empty()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            result.status = systemError("chdir " + folder, errno);
            return result;
        }
        if (!S_ISDIR(info.st_mode)) {
            result.status = systemError("chdir " + folder, ENOTDIR);
            return result;
        }
    }

    Descriptor readEnd, writeEnd, cancelRead, cancelWrite;
    if (!makePipe(readEnd, writeEnd) || !makePipe(cancelRead, cancelWrite)) {
        result.status = systemError("pipe", errno);
        return result;
    }

    SpawnSettings settings;
    posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.get(), 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&settings.actions, folder.c_str());
    // The child leads its own process group, so the deadline can stop everything it started; it
    // starts with default signal handling even if this process ignores SIGPIPE.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setflags(&settings.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    posix_spawnattr_setsigmask(&settings.attributes, &empty);
    posix_spawnattr_setsigdefault(&settings.attributes, &defaults);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path->c_str(), &settings.actions, &settings.attributes, argv.data(),
                                      environment ? envp.data() : environ);
    writeEnd.reset();
    if (spawned != 0) {
        result.status = systemError("exec: " + *path, spawned);
        return result;
    }

    Handover handover;
    std::thread waiter;
    try {
        waiter = std::thread(waitForChild, pid, readEnd.get(), cancelRead.get(), std::ref(result.output),
                             std::ref(handover));
    } catch (const std::system_error& error) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result.status = Error{std::string("Wartethread: ") + error.what()};
        return result;
    }

    bool timedOut = false;
    bool interrupted = false;
    {
        std::unique_lock lock(handover.mutex);
        if (!waitForHandover(lock, handover, deadline, interrupted)) {
            timedOut = !interrupted;
            // The child is not reaped before the handover, so its id still names this group.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            const auto drainEnd = std::chrono::steady_clock::now() + kDrainAfterKill;
            if (!handover.changed.wait_until(lock, drainEnd, [&] { return handover.delivered; })) {
                const char stop = 1;
                while (::write(cancelWrite.get(), &stop, 1) < 0 && errno == EINTR) {
                }
                handover.changed.wait(lock, [&] { return handover.delivered; });
            }
        }
    }
    waiter.join();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (interrupted) {
        result.status = Error{kInterruptedText};
    } else {
        result.status = timedOut ? Status(Error{"Zeitüberschreitung nach " + compactDuration(timeout)}) : handover.status;
    }
    return result;
}

}  // namespace

std::optional<std::string> findOnPath(const std::string& program) {
    return searchProgram(program, getEnv("PATH"), PathSearchRules{}, [](const std::string& candidate) {
        struct stat info {};
        return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
    });
}

CommandResult runCommand(std::chrono::nanoseconds timeout, const std::string& folder,
                         const std::vector<std::string>* environment, const std::string& program,
                         const std::vector<std::string>& arguments) {
    return run(timeout, folder, environment, program, arguments);
}

}  // namespace kcm
