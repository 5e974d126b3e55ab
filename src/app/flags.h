// A command's option set, parsed the way Go's flag package does it: one or two dashes, a value
// after "=" or as the next argument, booleans alone or with "=true"/"=false", parsing stops at
// the first non-option or after "--", a repeated option keeps its last value.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kcm {

class FlagSet {
public:
    explicit FlagSet(std::string name) : name_(std::move(name)) {}

    void addText(const std::string& name, std::string* target, const std::string& defaultValue,
                 const std::string& usage);
    void addBool(const std::string& name, bool* target, bool defaultValue, const std::string& usage);

    // Parses the arguments. On failure the returned text is the parser's error followed by the
    // option list, ready for standard error.
    Result<std::vector<std::string>> parse(const std::vector<std::string>& arguments);

    std::string usage() const;

private:
    struct Flag {
        std::string usage;
        std::string defaultValue;
        std::string* text = nullptr;
        bool* boolean = nullptr;
    };
    Status parseOne(const std::vector<std::string>& arguments, size_t& index, bool& stop);
    Error failure(const std::string& message) const;

    std::string name_;
    std::map<std::string, Flag> flags_;
};

}  // namespace kcm
