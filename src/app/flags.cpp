#include "app/flags.h"

#include "platform/system.h"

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
constexpr OptionSpec kOptions[] = {
    {option::root, "root", "PFAD", "verwalteter Datenordner", nullptr, &OptionValues::root, nullptr},
    {option::sourceRoot, "source-root", "PFAD", "lokale Offline-Quelle mit downloads-Unterordner",
     "KALESTRIN_CORE_SOURCE_ROOT", &OptionValues::sourceRoot, nullptr},
    {option::locale, "locale", "de|en", "Paketsprache: de oder en", nullptr, &OptionValues::locale, nullptr},
    {option::portable, "portable", "", "Daten neben dem Programm ablegen", nullptr, nullptr, &OptionValues::portable},
    {option::start, "start", "JJJJ-MM-TT", "N16-Abdeckungsbeginn JJJJ-MM-TT", nullptr, &OptionValues::start, nullptr},
    {option::stop, "stop", "JJJJ-MM-TT", "N16-Abdeckungsende JJJJ-MM-TT", nullptr, &OptionValues::stop, nullptr},
    {option::output, "output", "DATEI", "Zieldatei für den Zielsystembericht", nullptr, &OptionValues::output, nullptr},
    {option::language, "language", "ID", "Paket-ID oder Sprachenname", nullptr, &OptionValues::language, nullptr},
    {option::toolchain, "toolchain", "PFAD", "Toolchain-Datei oder -Ordner", nullptr, &OptionValues::toolchain, nullptr},
    {option::skipSelfTest, "skip-self-test", "", "optionalen lokalen Kompilier-/Syntaxtest überspringen", nullptr,
     nullptr, &OptionValues::skipSelfTest},
    {option::deep, "deep", "", "jede Datei mit dem geprüften Paketarchiv vergleichen", nullptr, nullptr,
     &OptionValues::deep},
    {option::replace, "replace", "", "vorhandene N16-Daten durch den gewählten Zeitraum ersetzen", nullptr, nullptr,
     &OptionValues::replace},
};

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }

void addOptions(FlagSet& set, Options options, OptionValues& values) {
    for (const OptionSpec& spec : kOptions) {
        if (!(options & spec.bit)) continue;
        const std::string name(spec.name), usage(spec.usage);
        if (spec.text) {
            set.addText(name, &(values.*spec.text), spec.defaultVariable ? getEnv(spec.defaultVariable) : "", usage);
        } else {
            set.addBool(name, &(values.*spec.flag), false, usage);
        }
    }
}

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
