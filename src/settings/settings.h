// The per-user settings file, settings.json.
//
// The module is stateless: every reader loads the file afresh and every writer
// rewrites the whole record (load, change, save). Callers in one process
// serialise those cycles with their own lock. The folder that holds
// settings.json is also the root of the other per-user places (the `logs`
// folder of the diagnostic log, the automatic-update state file).
//
// Records default-construct to zero values, like freshly decoded records;
// `Defaults()` gives the values the program starts from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::settings {

// Outer bounds of the window in screen pixels; all zero means nothing saved.
struct WindowState {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const WindowState&) const = default;
};

// The page's display preferences.
struct Preferences {
  std::string Theme;     // "dark" or "light"
  int64_t FontSize = 0;  // 10..32
  bool WordWrap = false;
  std::string ViewMode;  // "editor", "split" or "preview"
  bool PreviewSync = false;
  int64_t PreviewZoom = 0;  // percent, 50..200
  double Split = 0;         // percent of the width given to the editor, 25..75
  bool AutoReloadExternalChanges = false;
  bool operator==(const Preferences&) const = default;
};

struct UpdaterConfig {
  bool Enabled = false;
  bool operator==(const UpdaterConfig&) const = default;
};

// A choice together with the choices offered to the user. In the file it may
// also be written as a plain string, which sets only the choice.
struct SelectSetting {
  std::string Active;
  std::vector<std::string> List;
  bool operator==(const SelectSetting&) const = default;
};

// Settings of the diagnostic log.
struct LogsConfig {
  SelectSetting LogLevel;  // words "debug", "info", "warning", "error"
  int64_t StoreDays = 0;   // retention of dated log files, at least 1
  bool operator==(const LogsConfig&) const = default;
};

// The whole document; member order is the key order of the file.
struct Config {
  WindowState Window;
  settings::Preferences Preferences;
  UpdaterConfig Updater;
  LogsConfig Logs;
  bool operator==(const Config&) const = default;
};

// Full path of settings.json: $XDG_CONFIG_HOME/tavlo/settings.json, or
// $HOME/.config/tavlo/settings.json when XDG_CONFIG_HOME is unset, empty or
// relative; %APPDATA%\tavlo\settings.json on Windows.
Result<std::string> Path();

// Zero window bounds; every other field at its default.
Config Defaults();

// A complete, normalised and validated record. A missing file gives the
// defaults and creates nothing. Out-of-range preferences are corrected
// silently; an invalid logs section is an error.
Result<Config> Load();

// Validates and normalises the logs section, then writes the whole record in
// place (creating the folder). Preferences are written as given.
Error Save(Config cfg);

// A copy with every preference outside its accepted values set to its default.
Preferences NormalizePreferences(Preferences p);

// The bytes Save writes: two-space indented JSON in member order plus one line
// feed. Fails only for values JSON cannot hold (a non-finite split).
Result<std::string> Encode(const Config& cfg);

// Reads a SelectSetting from raw JSON text over its current value: a string
// sets `Active` only; an object may set "active" and "list" and nothing else.
Error DecodeSelectSetting(std::string_view raw, SelectSetting& out);

// JSON conversion, with the file's keys. Decoding follows the json::Decode
// rules (null keeps the current value, exact keys first then ignoring case,
// strict integers); a SelectSetting goes through the reader above, so null is
// an error for it.
Error Decode(const json::Value& v, WindowState& out);
Error Decode(const json::Value& v, Preferences& out);
Error Decode(const json::Value& v, UpdaterConfig& out);
Error Decode(const json::Value& v, SelectSetting& out);
Error Decode(const json::Value& v, LogsConfig& out);
Error Decode(const json::Value& v, Config& out);

json::Value ToJSON(const WindowState& w);
json::Value ToJSON(const Preferences& p);
json::Value ToJSON(const UpdaterConfig& u);
json::Value ToJSON(const SelectSetting& s);
json::Value ToJSON(const LogsConfig& l);
json::Value ToJSON(const Config& c);

}  // namespace tavlo::settings
