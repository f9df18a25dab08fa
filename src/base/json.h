// JSON helpers shared by the bridge, the settings file and the bridge records.
//
// Decoding follows one set of rules everywhere: JSON null leaves the target
// unchanged (its zero value), a number decodes into an integer only if it is
// an integer literal in range, and a record's keys are matched exactly first,
// otherwise ignoring ASCII case; unknown keys are ignored. A type mismatch in a
// record field does not stop the other fields: the first mismatch is reported
// once the whole record has been decoded.
//
// Encoding writes compact JSON whose strings escape `<`, `>`, `&`, U+2028 and
// U+2029 (so the text is also a valid script expression) and whose invalid
// UTF-8 bytes each become U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavlo::json {

using Value = nlohmann::ordered_json;

// Parses text; the error describes where the text is not JSON. Arrays and
// objects nested more than 1000 deep are refused.
Result<Value> Parse(std::string_view text);

// Typed decoders; each leaves `out` untouched for null.
Error Decode(const Value& v, bool& out);
Error Decode(const Value& v, std::string& out);
Error Decode(const Value& v, int64_t& out);
Error Decode(const Value& v, uint64_t& out);
Error Decode(const Value& v, int& out);
Error Decode(const Value& v, double& out);
Error Decode(const Value& v, Value& out);  // any value, kept as is

template <typename T>
Error Decode(const Value& v, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return Errorf("json: cannot unmarshal {} into value of type array", v.type_name());
  std::vector<T> items(v.size());
  Error first;
  for (size_t i = 0; i < v.size(); ++i) {
    Error e = Decode(v[i], items[i]);
    if (e && !first) first = e;
  }
  out = std::move(items);
  return first;
}

// One record field: its JSON key and how to decode a value into it.
struct Field {
  std::string_view key;
  std::function<Error(const Value&)> decode;
};

template <typename T>
Field F(std::string_view key, T& target) {
  return Field{key, [&target](const Value& v) { return Decode(v, target); }};
}

// Decodes an object into fields; `type` names the record in messages.
Error DecodeRecord(const Value& v, std::string_view type, std::initializer_list<Field> fields);

// Compact encoding as described above. Fails for non-finite numbers.
Result<std::string> Marshal(const Value& v);

// Appends s as a JSON string literal with the escapes described above.
void AppendString(std::string& out, std::string_view s);

// Shortest decimal that reads back as the same double, plain notation for
// magnitudes in [1e-6, 1e21) and exponent notation otherwise ("1e-07" → "1e-7").
std::string FormatFloat(double f);

}  // namespace tavlo::json
