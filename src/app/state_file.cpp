/*
 * Locates, reads and writes small JSON files kept in the folder that holds the settings file.
 * Reading turns every failure into an empty optional, so callers treat a broken file as absent.
 * Writing marshals first, creates that folder when it is missing, then hands the whole text to the
 * file-replacing helper.
 */
#include "app/state_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/replace_file.h"
#include "settings/settings.h"

namespace tavlo::app {

Result<std::string> StateFilePath(std::string_view name) {
  auto settingsPath = settings::Path();
  if (!settingsPath.ok()) return settingsPath.error();
  return path::Join(path::Dir(settingsPath.value()), std::string(name));
}

std::optional<json::Value> ReadStateFile(std::string_view name) {
  auto p = StateFilePath(name);
  if (!p.ok()) return std::nullopt;
  std::ifstream in(p.value(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto v = json::Parse(text.str());
  if (!v.ok()) return std::nullopt;
  return std::move(v.value());
}

Error WriteStateFile(std::string_view name, const json::Value& v) {
  auto p = StateFilePath(name);
  if (!p.ok()) return p.error();
  auto text = json::Marshal(v);
  if (!text.ok()) return text.error();
  // Only the last folder level is made, with owner-only access; a folder that already exists
  // (EEXIST) is accepted.
  if (::mkdir(path::Dir(p.value()).c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("create {}: {}", path::Dir(p.value()), ErrnoText(errno));
  }
  if (fsx::ReplaceFailure f = fsx::ReplaceFileContents(p.value(), text.value() + "\n", 0600)) {
    return Errorf("{} {}: {}", f.step, f.path, ErrnoText(f.code));
  }
  return {};
}

}  // namespace tavlo::app
