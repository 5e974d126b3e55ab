// N16 data: a verified generator archive for this host is unpacked into a staging folder and
// run to write (or, when the data exist, to verify) the N16 data below the data root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

inline constexpr const char* kN16DefaultStart = "1850-01-01";
inline constexpr const char* kN16DefaultStop = "2150-01-01";

// Blank dates replaced by the defaults; other values unchanged.
struct N16Range {
    std::string start;
    std::string stop;
};
N16Range n16Range(const std::string& start, const std::string& stop);

// The failed result for a range that is malformed, reversed or short of the required span.
std::optional<OperationResult> n16RangeProblem(const N16Range& range, bool english);

// The generator's file name on this platform ("Kalestrin-N16-Generator" and the executable suffix).
std::string n16GeneratorName();

// The first file named like the generator (ignoring case) in a depth-first walk in lexical order;
// nullopt when there is none.
Result<std::optional<fs::path>> findN16Generator(const fs::path& folder);

// Whether manifest.json and core-data/n16/index.json both exist below the data root.
bool n16DataExists(const fs::path& root);

// The generator's arguments: verify existing data, or generate the range.
std::vector<std::string> n16Arguments(const std::string& root, bool existing, const N16Range& range);

// Generates the N16 data for the dates (both empty: the whole default range).
OperationResult GenerateN16(const App& app, const std::string& start, const std::string& stop);

}  // namespace kcm
