#include "app/log_marks_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "base/errno_text.h"
#include "base/json.h"
#include "base/path.h"
#include "base/replace_file.h"
#include "logstore/log_marks.h"
#include "settings/settings.h"

namespace tavlo::app {

namespace {

struct markedLog {
  std::string path;
  std::vector<int64_t> offsets;
};

// What the file holds, without entries that could not have been written by
// SaveLogMarks (a hand-edited or damaged file).
std::vector<markedLog> loadAll() {
  auto p = LogMarksPath();
  if (!p.ok()) return {};
  std::ifstream in(p.value(), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto v = json::Parse(text.str());
  if (!v.ok() || !v->is_object() || !v->contains("logs") || !(*v)["logs"].is_array()) return {};
  std::vector<markedLog> out;
  std::set<std::string> seen;
  for (const json::Value& item : (*v)["logs"]) {
    if (out.size() >= kMaxMarkedLogs) break;
    markedLog log;
    if (json::DecodeRecord(item, "app.markedLog", {json::F("path", log.path), json::F("offsets", log.offsets)}))
      continue;
    if (log.path.empty() || log.path.size() > 4096 || !path::IsAbs(log.path) || !seen.insert(log.path).second) continue;
    std::erase_if(log.offsets, [](int64_t o) { return o < 0; });
    std::sort(log.offsets.begin(), log.offsets.end());
    log.offsets.erase(std::unique(log.offsets.begin(), log.offsets.end()), log.offsets.end());
    if (log.offsets.size() > kMaxLogMarks) log.offsets.resize(kMaxLogMarks);
    if (!log.offsets.empty()) out.push_back(std::move(log));
  }
  return out;
}

}  // namespace

Result<std::string> LogMarksPath() {
  auto settingsPath = settings::Path();
  if (!settingsPath.ok()) return settingsPath.error();
  return path::Join(path::Dir(settingsPath.value()), "marks.json");
}

std::vector<int64_t> LoadLogMarks(const std::string& logPath) {
  for (markedLog& log : loadAll())
    if (log.path == logPath) return std::move(log.offsets);
  return {};
}

Error SaveLogMarks(const std::string& logPath, const std::vector<int64_t>& offsets) {
  auto p = LogMarksPath();
  if (!p.ok()) return p.error();
  std::vector<markedLog> all = loadAll();
  std::erase_if(all, [&](const markedLog& log) { return log.path == logPath; });
  if (!offsets.empty()) all.insert(all.begin(), markedLog{logPath, offsets});
  if (all.size() > kMaxMarkedLogs) all.resize(kMaxMarkedLogs);
  json::Value logs = json::Value::array();
  for (const markedLog& log : all) logs.push_back(json::Value{{"path", log.path}, {"offsets", log.offsets}});
  auto text = json::Marshal(json::Value{{"logs", std::move(logs)}});
  if (!text.ok()) return text.error();
  if (::mkdir(path::Dir(p.value()).c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("create {}: {}", path::Dir(p.value()), ErrnoText(errno));
  }
  if (fsx::ReplaceFailure f = fsx::ReplaceFileContents(p.value(), text.value() + "\n", 0600)) {
    return Errorf("{} {}: {}", f.step, f.path, ErrnoText(f.code));
  }
  return {};
}

}  // namespace tavlo::app
