/*
 * Starts another program on POSIX systems, either attached, where the caller waits and receives
 * its exit code, or detached, where the caller returns at once. Both ways go through spawn, which
 * builds the argument array and reports a failed start as the system's error text.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/relaunch.h"

extern char** environ;

namespace kcm {

namespace {
Result<pid_t> spawn(const fs::path& program, const std::vector<std::string>& arguments, bool detached) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of words, so words must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (detached) {
        // Standard input, output and error all go to /dev/null, and the new session below
        // separates the child from the caller's terminal.
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the text comes from that value and not from
    // errno.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return Error{std::strerror(failed)};
    return pid;
}
}  // namespace

Result<int> runAttached(const fs::path& program, const std::vector<std::string>& arguments) {
    auto pid = spawn(program, arguments, false);
    if (!pid) return pid.error();
    int status = 0;
    // A signal handled during the wait interrupts waitpid with EINTR; the child is still running
    // then, so the wait is repeated.
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{std::strerror(errno)};
    }
    if (!WIFEXITED(status)) return Error{"Programm wurde durch ein Signal beendet"};
    return WEXITSTATUS(status);
}

Status startDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    auto pid = spawn(program, arguments, true);
    if (!pid) return pid.error();
    return {};
}

}  // namespace kcm
