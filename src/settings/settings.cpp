/*
 * Loads, validates and saves the per-user settings file. Load reads the bytes, repairs invalid
 * UTF-8 and parses the JSON. It then decodes over Defaults() so absent keys keep their defaults,
 * silently corrects preferences and refuses a bad logs section. Save checks the logs section
 * first, creates the folder, prints with appendIndented and replaces the file. Errors from the
 * log-level reader are carried beside the record decoder's result and take precedence over it.
 */
#include "settings/settings.h"

#include <cmath>
#include <cstdlib>

#include "base/path.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "settings/file_io.h"

namespace tavlo::settings {

namespace {

constexpr std::string_view kSelectKindError = "select setting must be a string or an object with active and list";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Only A..Z change; bytes of multibyte UTF-8 sequences are left as they are.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return path::EqualFold(a, b);
}

// The shared parser lets the JSON library's range errors (a number too large
// for a double) escape as exceptions; they are parse failures here.
Result<json::Value> parseJSON(std::string_view text) {
  try {
    return json::Parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Everything up to the first "] " is dropped, so the message keeps only the library's text
    // after its bracketed prefix.
    const size_t bracket = what.find("] ");
    if (bracket != std::string::npos) what = what.substr(bracket + 2);
    return Error("json: " + what);
  }
}

bool validLogLevel(std::string_view word) {
  return word == "debug" || word == "info" || word == "warning" || word == "error";
}

// Trims and lowers the level words in place, then checks the invariants of the
// logs section in a fixed order; the first violation wins.
Error normalizeAndValidateLogs(LogsConfig& logs) {
  // Normalising before checking means " Info " is accepted as info, and Save writes it back in
  // that form.
  logs.LogLevel.Active = lowerAscii(trimSpace(logs.LogLevel.Active));
  for (auto& entry : logs.LogLevel.List) entry = lowerAscii(trimSpace(entry));
  if (logs.StoreDays < 1) return Error("logs.store_days must be greater than zero");
  if (!validLogLevel(logs.LogLevel.Active)) {
    return Error("logs.log_level.active must be debug, info, warning, or error");
  }
  if (logs.LogLevel.List.empty()) return Error("logs.log_level.list cannot be empty");
  bool present = false;
  for (const auto& entry : logs.LogLevel.List) {
    if (!validLogLevel(entry)) return Errorf("logs.log_level.list contains unknown value {}", Quote(entry));
    // Duplicate entries are not refused; the only requirement is that Active appears in the list.
    if (entry == logs.LogLevel.Active) present = true;
  }
  if (!present) return Error("logs.log_level.active must be present in list");
  return {};
}

// A double field that refuses infinities: JSON text cannot hold them, but a
// value built inside the program can, and Save could not write them back.
json::Field finiteFloat(std::string_view key, double& target) {
  return json::Field{key, [&target](const json::Value& v) -> Error {
                       // Only floats are checked; an integer passes straight to json::Decode.
                       if (v.is_number_float() && !std::isfinite(v.get<double>())) {
                         return Error("json: cannot unmarshal number into value of type float64");
                       }
                       return json::Decode(v, target);
                     }};
}

// Decodes a "log_level" object over a copy of the current value; keys other
// than "active" and "list" (in any letter case) are refused.
Error decodeSelectObject(const json::Value& v, SelectSetting& out) {
  // Decoding into a copy leaves out unchanged when any key fails. Every key is still visited, but
  // only the first error is returned.
  SelectSetting copy = out;
  Error first;
  for (const auto& [key, value] : v.items()) {
    Error e;
    if (equalFoldAscii(key, "active")) {
      e = json::Decode(value, copy.Active);
    } else if (equalFoldAscii(key, "list")) {
      e = json::Decode(value, copy.List);
    } else {
      e = Errorf("json: unknown field {}", Quote(key));
    }
    if (e && !first) first = e;
  }
  if (first) return first;
  out = std::move(copy);
  return {};
}

Error decodeSelectValue(const json::Value& v, SelectSetting& out) {
  if (v.is_string()) {
    // A bare string replaces only Active; List keeps its current value.
    out.Active = v.get<std::string>();
    return {};
  }
  if (v.is_object()) return decodeSelectObject(v, out);
  // Null, numbers, booleans and arrays all end here.
  return Error(std::string(kSelectKindError));
}

// The reader's own failures reach the caller bare, without the field
// annotations that type mismatches get, and win over any mismatch.
Error decodeLogs(const json::Value& v, LogsConfig& out, Error& selectError) {
  return json::DecodeRecord(v, "LogsConfig",
                            {json::Field{"log_level",
                                         [&](const json::Value& item) {
                                           Error e = decodeSelectValue(item, out.LogLevel);
                                           // Only the first reader error is kept, even when the
                                           // record decoder reports several fields.
                                           if (e && !selectError) selectError = e;
                                           return e;
                                         }},
                             json::F("store_days", out.StoreDays)});
}

// Indented encoding: two spaces per level, one key or element per
// line, empty containers written inline.
Error appendIndented(std::string& out, const json::Value& v, int depth) {
  // Two spaces per level: at depth 0, the keys of the top object are indented by two spaces and
  // its closing brace by none.
  const auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case json::Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return {};
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        json::AppendString(out, key);
        out += ": ";
        if (Error e = appendIndented(out, item, depth + 1)) return e;
      }
      newline(depth);
      out.push_back('}');
      return {};
    }
    case json::Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return {};
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        if (Error e = appendIndented(out, item, depth + 1)) return e;
      }
      newline(depth);
      out.push_back(']');
      return {};
    }
    default: {
      // Scalars are printed by json::Marshal, and its failure stops the whole encoding at once.
      Result<std::string> scalar = json::Marshal(v);
      if (!scalar) return scalar.error();
      out += *scalar;
      return {};
    }
  }
}

}  // namespace

Result<std::string> Path() {
  Result<std::string> base = configFolder();
  if (!base.ok()) return base.error().Wrap("locate user configuration");
  // For example, a base of /home/u/.config yields /home/u/.config/tavlo/settings.json.
  return path::Join(path::Join(*base, "tavlo"), "settings.json");
}

Config Defaults() {
  Config c;
  c.Preferences = Preferences{
      .Theme = "dark",
      .FontSize = 14,
      .WordWrap = true,
      .ViewMode = "split",
      .PreviewSync = true,
      .PreviewZoom = 100,
      .Split = 50,
      .AutoReloadExternalChanges = false,
  };
  c.Updater.Enabled = true;
  c.Logs.LogLevel = SelectSetting{.Active = "warning", .List = {"debug", "info", "warning", "error"}};
  c.Logs.StoreDays = 2;
  return c;
}

Preferences NormalizePreferences(Preferences p) {
  const Preferences d = Defaults().Preferences;
  // Each field is corrected on its own, so a FontSize of 40 becomes 14 while a valid Theme stays
  // as read.
  if (p.Theme != "dark" && p.Theme != "light") p.Theme = d.Theme;
  if (p.FontSize < 10 || p.FontSize > 32) p.FontSize = d.FontSize;
  if (p.ViewMode != "editor" && p.ViewMode != "split" && p.ViewMode != "preview") p.ViewMode = d.ViewMode;
  if (p.PreviewZoom < 50 || p.PreviewZoom > 200) p.PreviewZoom = d.PreviewZoom;
  // Written so that NaN, which no comparison admits, also falls back.
  if (!(p.Split >= 25 && p.Split <= 75)) p.Split = d.Split;
  return p;
}

Result<Config> Load() {
  Result<std::string> file = Path();
  if (!file) return file.error();
  FileRead read = readWholeFile(*file);
  // A missing file gives the defaults without creating anything; any other read failure is an
  // error.
  if (read.notExist) return Defaults();
  if (read.error) return read.error.Wrap("read settings");

  // Invalid UTF-8 is read as U+FFFD rather than refused, as a lenient reader
  // of hand-edited files should.
  Result<json::Value> doc = parseJSON(utf8::Valid(read.bytes) ? read.bytes : utf8::ToValid(read.bytes));
  if (!doc) {
    const std::string& m = doc.error().message();
    // Name a cut-off document plainly instead of quoting the parser's position.
    if (m.find("unexpected end of input") != std::string::npos) {
      return Error("unexpected end of JSON input").Wrap("parse settings");
    }
    return doc.error().Wrap("parse settings");
  }
  // Decoding over Defaults() means keys absent from the file keep their default values.
  Config cfg = Defaults();
  if (Error e = Decode(*doc, cfg)) return e.Wrap("parse settings");
  // Out-of-range preferences never fail a load, but a bad logs section does. That error is
  // returned without the "parse settings" prefix.
  cfg.Preferences = NormalizePreferences(cfg.Preferences);
  if (Error e = normalizeAndValidateLogs(cfg.Logs)) return e;
  return cfg;
}

Result<std::string> Encode(const Config& cfg) {
  std::string out;
  if (Error e = appendIndented(out, ToJSON(cfg), 0)) return e;
  out.push_back('\n');
  return out;
}

Error Save(Config cfg) {
  // Normalisation runs on the by-value copy, so the caller's record stays as passed while the file
  // holds the trimmed, lowercase words.
  if (Error e = normalizeAndValidateLogs(cfg.Logs)) return e;
  Result<std::string> file = Path();
  if (!file) return file.error();
  // Folders get 0755 on POSIX while the file gets 0600, so only the owner can read the settings.
  if (Error e = makeDirectories(path::Dir(*file), 0755)) return e.Wrap("create settings directory");
  Result<std::string> bytes = Encode(cfg);
  if (!bytes) return bytes.error().Wrap("encode settings");
  if (Error e = writeWholeFile(*file, *bytes, 0600)) return e.Wrap("write settings");
  return {};
}

Error DecodeSelectSetting(std::string_view raw, SelectSetting& out) {
  const std::string_view trimmed = trimSpace(raw);
  if (trimmed.empty()) return Error("empty select value");
  // The first character is checked before parsing, so a number, array or null fails with the kind
  // message rather than a parse or decode error.
  if (trimmed.front() != '"' && trimmed.front() != '{') return Error(std::string(kSelectKindError));
  Result<json::Value> v = parseJSON(trimmed);
  if (!v) return v.error();
  return decodeSelectValue(*v, out);
}

Error Decode(const json::Value& v, WindowState& out) {
  return json::DecodeRecord(
      v, "WindowState",
      {json::F("x", out.X), json::F("y", out.Y), json::F("width", out.Width), json::F("height", out.Height)});
}

Error Decode(const json::Value& v, Preferences& out) {
  return json::DecodeRecord(
      v, "Preferences",
      {json::F("theme", out.Theme), json::F("fontSize", out.FontSize), json::F("wordWrap", out.WordWrap),
       json::F("viewMode", out.ViewMode), json::F("previewSync", out.PreviewSync),
       json::F("previewZoom", out.PreviewZoom), finiteFloat("split", out.Split),
       json::F("autoReloadExternalChanges", out.AutoReloadExternalChanges)});
}

Error Decode(const json::Value& v, UpdaterConfig& out) {
  return json::DecodeRecord(v, "UpdaterConfig", {json::F("enabled", out.Enabled)});
}

Error Decode(const json::Value& v, SelectSetting& out) {
  return decodeSelectValue(v, out);
}

Error Decode(const json::Value& v, LogsConfig& out) {
  Error selectError;
  Error e = decodeLogs(v, out, selectError);
  // A log-level reader error replaces whatever the record decoder returned.
  return selectError ? selectError : e;
}

Error Decode(const json::Value& v, Config& out) {
  Error selectError;
  Error e = json::DecodeRecord(
      v, "Config",
      {json::Field{"window", [&out](const json::Value& item) { return Decode(item, out.Window); }},
       json::Field{"preferences", [&out](const json::Value& item) { return Decode(item, out.Preferences); }},
       json::Field{"updater", [&out](const json::Value& item) { return Decode(item, out.Updater); }},
       json::Field{"logs", [&](const json::Value& item) { return decodeLogs(item, out.Logs, selectError); }}});
  // As for LogsConfig, a reader error found inside "logs" wins over the record decoder's own
  // result.
  return selectError ? selectError : e;
}

json::Value ToJSON(const WindowState& w) {
  json::Value v = json::Value::object();
  v["x"] = w.X;
  v["y"] = w.Y;
  v["width"] = w.Width;
  v["height"] = w.Height;
  return v;
}

json::Value ToJSON(const Preferences& p) {
  json::Value v = json::Value::object();
  v["theme"] = p.Theme;
  v["fontSize"] = p.FontSize;
  v["wordWrap"] = p.WordWrap;
  v["viewMode"] = p.ViewMode;
  v["previewSync"] = p.PreviewSync;
  v["previewZoom"] = p.PreviewZoom;
  // Preferences are written without a range check; Load corrects them on the next read.
  v["split"] = p.Split;
  v["autoReloadExternalChanges"] = p.AutoReloadExternalChanges;
  return v;
}

json::Value ToJSON(const UpdaterConfig& u) {
  json::Value v = json::Value::object();
  v["enabled"] = u.Enabled;
  return v;
}

// Always an object with both keys, never the plain-string form, so a saved file keeps the list.
json::Value ToJSON(const SelectSetting& s) {
  json::Value v = json::Value::object();
  v["active"] = s.Active;
  json::Value list = json::Value::array();
  for (const auto& entry : s.List) list.push_back(entry);
  v["list"] = std::move(list);
  return v;
}

json::Value ToJSON(const LogsConfig& l) {
  json::Value v = json::Value::object();
  v["log_level"] = ToJSON(l.LogLevel);
  v["store_days"] = l.StoreDays;
  return v;
}

json::Value ToJSON(const Config& c) {
  json::Value v = json::Value::object();
  v["window"] = ToJSON(c.Window);
  v["preferences"] = ToJSON(c.Preferences);
  v["updater"] = ToJSON(c.Updater);
  v["logs"] = ToJSON(c.Logs);
  return v;
}

}  // namespace tavlo::settings
