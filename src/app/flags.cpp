#include "app/flags.h"

namespace kcm {

namespace {
// Go's strconv.ParseBool.
bool parseBool(const std::string& text, bool& value) {
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) return value = true, true;
    }
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) return value = false, true;
    }
    return false;
}
}  // namespace

void FlagSet::addText(const std::string& name, std::string* target, const std::string& defaultValue,
                      const std::string& usage) {
    *target = defaultValue;
    flags_[name] = Flag{usage, defaultValue, target, nullptr};
}

void FlagSet::addBool(const std::string& name, bool* target, bool defaultValue, const std::string& usage) {
    *target = defaultValue;
    flags_[name] = Flag{usage, defaultValue ? "true" : "false", nullptr, target};
}

std::string FlagSet::usage() const {
    std::string out = "Usage of " + name_ + ":\n";
    for (const auto& [name, flag] : flags_) {
        out += "  -" + name;
        if (flag.text) out += " string";
        out += "\n    \t" + flag.usage;
        if (flag.text && !flag.defaultValue.empty()) out += " (default \"" + flag.defaultValue + "\")";
        out += "\n";
    }
    return out;
}

Error FlagSet::failure(const std::string& message) const {
    return Error{(message.empty() ? "" : message + "\n") + usage()};
}

Status FlagSet::parseOne(const std::vector<std::string>& arguments, size_t& index, bool& stop) {
    const std::string& argument = arguments[index];
    if (argument.size() < 2 || argument[0] != '-') {
        stop = true;
        return {};
    }
    size_t dashes = 1;
    if (argument[1] == '-') {
        dashes = 2;
        if (argument.size() == 2) {  // "--" ends the options
            ++index;
            stop = true;
            return {};
        }
    }
    std::string name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + argument);
    ++index;

    std::string value;
    bool hasValue = false;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
        hasValue = true;
    }
    if (name == "h" || name == "help") {
        if (!flags_.count(name)) return failure("");
    }
    const auto found = flags_.find(name);
    if (found == flags_.end()) return failure("flag provided but not defined: -" + name);
    const Flag& flag = found->second;

    if (flag.boolean) {
        if (!hasValue) {
            *flag.boolean = true;
            return {};
        }
        if (!parseBool(value, *flag.boolean))
            return failure("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
        return {};
    }
    if (!hasValue) {
        if (index >= arguments.size()) return failure("flag needs an argument: -" + name);
        value = arguments[index++];
    }
    *flag.text = value;
    return {};
}

Result<std::vector<std::string>> FlagSet::parse(const std::vector<std::string>& arguments) {
    size_t index = 0;
    bool stop = false;
    while (index < arguments.size() && !stop) {
        if (auto parsed = parseOne(arguments, index, stop); !parsed) return parsed.error();
    }
    return std::vector<std::string>(arguments.begin() + static_cast<long>(index), arguments.end());
}

}  // namespace kcm
