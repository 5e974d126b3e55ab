// JSON in the stored form: fields in declared order, two-space indent, a final line feed,
// "<", ">" and "&" escaped, numbers in their shortest exact decimal form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/result.h"

namespace kcm {

using Json = nlohmann::ordered_json;

// The value as written to disk, without the final line feed.
std::string encodeJSON(const Json& value);

// Replaces the file in one step by a flushed "<path>.<16 hex digits>.new" holding the encoded
// value and a line feed; a folder at the path is refused, nothing else is touched.
Status writeJSONAtomic(const fs::path& path, const Json& value);
// The same replacement for any bytes.
Status writeFileAtomic(const fs::path& path, std::string_view bytes);

// The largest state file the program reads; a longer one counts as damaged.
inline constexpr uint64_t kStateFileLimit = 1 << 20;

// Reads and parses the whole file; a file above maxBytes is an error and is not read whole.
// The caller maps the fields onto its record.
Result<Json> readJSON(const fs::path& path, uint64_t maxBytes = kStateFileLimit);

// Typed field readers over either JSON flavour: a missing key or null leaves the target
// unchanged; a wrong type is an error in the style of a JSON decoder.
template <class J>
Status readField(const J& object, const char* key, std::string& target);
template <class J>
Status readField(const J& object, const char* key, bool& target);
template <class J>
Status readField(const J& object, const char* key, long long& target);
template <class J>
Status readField(const J& object, const char* key, double& target);
template <class J>
Status readField(const J& object, const char* key, std::vector<std::string>& target);
// As above, for a field whose absence the caller must tell apart from an empty value.
template <class J>
Status readField(const J& object, const char* key, std::optional<std::string>& target);
template <class J>
Status readField(const J& object, const char* key, std::optional<long long>& target);

}  // namespace kcm
