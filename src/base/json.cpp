/*
 * Parses, decodes and encodes JSON over the nlohmann ordered value type. Parse scans the raw text
 * for nesting depth before the library sees it, then turns library exceptions into short messages.
 * The Decode overloads and DecodeRecord check each value's kind before writing the caller's
 * variable, and share one mismatch message. Marshal walks a value recursively through marshalInto,
 * writing strings with AppendString and floats with FormatFloat.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace tavlo::json {

namespace {

// Every numeric kind falls to the default case; mismatch prints numbers itself before calling
// this.
std::string_view kindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error mismatch(const Value& v, std::string_view type) {
  // Numbers are shown by their own text, so decoding 3.5 into an int reads "json: cannot unmarshal
  // number 3.5 into value of type int".
  if (v.is_number()) return Errorf("json: cannot unmarshal number {} into value of type {}", v.dump(), type);
  return Errorf("json: cannot unmarshal {} into value of type {}", kindOf(v), type);
}

// Copying, comparing and printing a value recurse once per level, so a
// document nested deeper than this (a page can send ten million "[") would
// overflow the stack long after it was read.
constexpr int kMaxDepth = 1000;

// Whether brackets outside strings nest deeper than kMaxDepth. Malformed text
// is left to the parser to describe.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // A backslash skips the byte after it, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  if (tooDeep(text)) return Errorf("json: exceeded max depth of {}", kMaxDepth);
  try {
    return Value::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Parse errors, and numbers out of the range of a double ("1e400"), which
    // the library reports as a separate kind of exception.
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    const size_t bracket = what.find("] ");
    // Drops the library's bracketed tag and the space after it; a message without "] " is kept
    // whole.
    if (bracket != std::string::npos) what = what.substr(bracket + 2);
    // The library quotes the offending token whole; a 10 MiB number would
    // make a 10 MiB message.
    constexpr size_t kMaxMessage = 200;
    // A message longer than 200 bytes keeps its first 200 and gains "...", so at most 203 bytes
    // follow the "json: " prefix.
    if (what.size() > kMaxMessage) what = what.substr(0, kMaxMessage) + "...";
    return Error("json: " + what);
  }
}

Error Decode(const Value& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return mismatch(v, "bool");
  out = v.get<bool>();
  return {};
}

Error Decode(const Value& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return mismatch(v, "string");
  out = v.get<std::string>();
  return {};
}

Error Decode(const Value& v, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // The library stores non-negative integer literals as unsigned, so 9223372036854775808 (one
    // past INT64_MAX) lands here and is refused rather than wrapped negative.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return mismatch(v, "int64");
    }
    out = v.get<int64_t>();
    return {};
  }
  return mismatch(v, "int64");
}

Error Decode(const Value& v, uint64_t& out) {
  if (v.is_null()) return {};
  // Only unsigned values pass, so a negative literal such as -1 is a mismatch.
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return {};
  }
  return mismatch(v, "uint64");
}

Error Decode(const Value& v, int& out) {
  if (v.is_null()) return {};
  int64_t wide = 0;
  // Reuses the int64 decoder; any failure from it, or a value outside int's range such as
  // 3000000000, is reported under the type int.
  if (Decode(v, wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return mismatch(v, "int");
  }
  out = static_cast<int>(wide);
  return {};
}

Error Decode(const Value& v, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return mismatch(v, "float64");
  out = v.get<double>();
  return {};
}

Error Decode(const Value& v, Value& out) {
  // Copies the whole subtree; unlike the other decoders, a null is copied too rather than leaving
  // out unchanged.
  out = v;
  return {};
}

Error DecodeRecord(const Value& v, std::string_view type, std::initializer_list<Field> fields) {
  if (v.is_null()) return {};
  if (!v.is_object()) return mismatch(v, type);
  Error first;
  // Keys are visited in document order, so when "Name" and "name" both map to one field, the later
  // non-null value is the one kept.
  for (const auto& [key, value] : v.items()) {
    const Field* match = nullptr;
    for (const auto& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    // The case-insensitive fallback runs only when no field matches exactly, and takes the first
    // field in list order that equals the key ignoring ASCII case.
    if (!match) {
      for (const auto& f : fields) {
        if (f.key.size() != key.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i) {
          const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
          same = lower(f.key[i]) == lower(key[i]);
        }
        if (same) {
          match = &f;
          break;
        }
      }
    }
    if (!match) continue;
    Error e = match->decode(value);
    // Later fields are still decoded. Only the first failure is kept, tagged with the declared key
    // rather than the spelling the JSON used.
    if (e && !first) first = Errorf("{} (field {}.{})", e.message(), type, match->key);
  }
  return first;
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.size == 1 && d.rune == utf8::kReplacement) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
    }
    i += static_cast<size_t>(d.size);
  }
  out.push_back('"');
}

std::string FormatFloat(double f) {
  char buf[64];
  const double a = std::fabs(f);
  std::to_chars_result r;
  // Zero and magnitudes in [1e-6, 1e21) use fixed notation. With no precision given, to_chars
  // writes the shortest digits that read back exactly, so 0.1 gives "0.1".
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // Go writes "1e-07" as "1e-7": drop a leading zero of a two-digit exponent.
  const size_t e = s.find('e');
  // Only a sign plus a two-digit exponent with a leading zero is shortened: "1e-07" becomes
  // "1e-7", while "1e+21" and "1e+100" stay.
  if (e != std::string::npos && e + 3 < s.size() + 1 && s.size() - e == 4 && s[e + 2] == '0') s.erase(e + 2, 1);
  return s;
}

namespace {

Error marshalInto(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      return {};
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case Value::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return {};
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return {};
    case Value::value_t::number_float: {
      const double f = v.get<double>();
      // NaN and the infinities have no JSON form, so marshalling fails and names which one it met.
      if (!std::isfinite(f)) {
        return Errorf("json: unsupported value: {}", std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"));
      }
      out += FormatFloat(f);
      return {};
    }
    case Value::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return {};
    case Value::value_t::array: {
      out.push_back('[');
      bool firstItem = true;
      for (const auto& item : v) {
        if (!firstItem) out.push_back(',');
        firstItem = false;
        // The first failing item stops the walk; Marshal then discards the half-written text.
        if (Error e = marshalInto(out, item)) return e;
      }
      out.push_back(']');
      return {};
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool firstItem = true;
      for (const auto& [key, item] : v.items()) {
        if (!firstItem) out.push_back(',');
        firstItem = false;
        AppendString(out, key);
        out.push_back(':');
        if (Error e = marshalInto(out, item)) return e;
      }
      out.push_back('}');
      return {};
    }
    case Value::value_t::binary:
    case Value::value_t::discarded:
      return Error("json: unsupported value");
  }
  return {};
}

}  // namespace

Result<std::string> Marshal(const Value& v) {
  std::string out;
  if (Error e = marshalInto(out, v)) return e;
  return out;
}

}  // namespace tavlo::json
