// Subcommand registry of kcm-devtool.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kcm::devtool {

// A subcommand gets its arguments and returns the exit code; it prints nothing but its result
// on success, and the error text on standard error (exit code 1) on failure.
using Command = std::function<int(const std::vector<std::string>& arguments)>;

std::map<std::string, Command>& commands();

struct Register {
    Register(const std::string& name, Command command) { commands()[name] = std::move(command); }
};

}  // namespace kcm::devtool
