// The demonstration N16 generator: writes sampled positions of the sixteen N16 bodies for a date
// range below <output>/core-data/n16, with an index of digests, and the data root's manifest.json
// that marks complete data; --verify checks all of it.
#pragma once

#include <string>
#include <vector>

namespace kcm::n16gen {

// Runs the generator with its arguments (without the program name); messages in the given
// language ("de" or "en"). Exit codes: 0 done, 1 failed or damaged data, 2 wrong arguments.
int runGenerator(const std::vector<std::string>& arguments, const std::string& language, std::string& out,
                 std::string& err);

// The language of the archive the generator came in: German when the German archive's note
// LIESMICH.txt lies beside the program, else English.
std::string generatorLanguage();

}  // namespace kcm::n16gen
