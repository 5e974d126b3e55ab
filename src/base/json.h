// JSON in the stored form: fields in declared order, two-space indent, a final line feed,
// "<", ">" and "&" escaped, numbers in their shortest exact decimal form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kcm {

using Json = nlohmann::ordered_json;

// The value as written to disk, without the final line feed.
std::string encodeJSON(const Json& value);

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
