// Stands in for an N16 generator that writes less than it is asked for: the demonstration
// generator's data from one year after the start asked for, under an index and a manifest.json
// that claim the whole range asked for; with KCM_SHORT_GENERATOR=honest they name what it wrote.
#include <string>
#include <vector>

#include "generator.h"
#include "platform/console.h"
#include "platform/digest.h"
#include "platform/entry.h"
#include "platform/json_file.h"
#include "platform/system.h"

int programMain(std::vector<std::string> arguments) {
    std::string output, asked;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--output") output = arguments[i + 1];
        if (arguments[i] == "--start") {
            asked = arguments[i + 1];
            arguments[i + 1] = std::to_string(std::stoi(asked.substr(0, 4)) + 1) + asked.substr(4);
        }
    }
    std::string out, err;
    int code = kcm::n16gen::runGenerator(arguments, "en", out, err);
    if (code == 0 && !asked.empty() && kcm::getEnv("KCM_SHORT_GENERATOR") != "honest") {
        const kcm::fs::path root = kcm::toPath(output);
        const kcm::fs::path indexPath = root / "core-data" / "n16" / "index.json";
        kcm::Json index = *kcm::readJSON(indexPath);
        index["start"] = asked;
        kcm::Json manifest = *kcm::readJSON(root / "manifest.json");
        manifest["n16"]["start"] = asked;
        if (!kcm::writeJSONAtomic(indexPath, index)) code = 1;
        manifest["n16"]["index_sha256"] = kcm::sha256File(indexPath).value();
        if (!kcm::writeJSONAtomic(root / "manifest.json", manifest)) code = 1;
    }
    kcm::writeOut(out);
    kcm::writeErr(err);
    return code;
}
