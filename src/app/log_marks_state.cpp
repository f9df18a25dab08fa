/*
 * Keeps marks per log path in one JSON file. loadAll reads and cleans every entry, LoadLogMarks
 * picks one log from that, and SaveLogMarks rewrites the whole file with the given log moved to
 * the front, so other logs' entries survive each save.
 */
#include "app/log_marks_state.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "app/state_file.h"
#include "base/path.h"
#include "logstore/log_marks.h"

namespace tavlo::app {

namespace {

struct markedLog {
  std::string path;
  std::vector<int64_t> offsets;
};

// What the file holds, without entries that could not have been written by
// SaveLogMarks (a hand-edited or damaged file).
std::vector<markedLog> loadAll() {
  std::optional<json::Value> v = ReadStateFile("marks.json");
  if (!v || !v->is_object() || !v->contains("logs") || !(*v)["logs"].is_array()) return {};
  std::vector<markedLog> out;
  std::set<std::string> seen;
  for (const json::Value& item : (*v)["logs"]) {
    if (out.size() >= kMaxMarkedLogs) break;
    markedLog log;
    if (json::DecodeRecord(item, "app.markedLog", {json::F("path", log.path), json::F("offsets", log.offsets)}))
      continue;
    // Entries with an empty, relative or over-4096-byte path are skipped, and only the first entry
    // for a path counts.
    if (log.path.empty() || log.path.size() > 4096 || !path::IsAbs(log.path) || !seen.insert(log.path).second) continue;
    std::erase_if(log.offsets, [](int64_t o) { return o < 0; });
    std::sort(log.offsets.begin(), log.offsets.end());
    // Offsets end up sorted, distinct and non-negative: [30, 10, 30, -1] becomes [10, 30], and the
    // cap then keeps the smallest.
    log.offsets.erase(std::unique(log.offsets.begin(), log.offsets.end()), log.offsets.end());
    if (log.offsets.size() > kMaxLogMarks) log.offsets.resize(kMaxLogMarks);
    if (!log.offsets.empty()) out.push_back(std::move(log));
  }
  return out;
}

}  // namespace

Result<std::string> LogMarksPath() {
  return StateFilePath("marks.json");
}

std::vector<int64_t> LoadLogMarks(const std::string& logPath) {
  for (markedLog& log : loadAll())
    if (log.path == logPath) return std::move(log.offsets);
  return {};
}

Error SaveLogMarks(const std::string& logPath, const std::vector<int64_t>& offsets) {
  std::vector<markedLog> all = loadAll();
  std::erase_if(all, [&](const markedLog& log) { return log.path == logPath; });
  if (!offsets.empty()) all.insert(all.begin(), markedLog{logPath, offsets});
  // With the saved log first, the cap drops the least recently saved logs.
  if (all.size() > kMaxMarkedLogs) all.resize(kMaxMarkedLogs);
  json::Value logs = json::Value::array();
  for (const markedLog& log : all) logs.push_back(json::Value{{"path", log.path}, {"offsets", log.offsets}});
  return WriteStateFile("marks.json", json::Value{{"logs", std::move(logs)}});
}

}  // namespace tavlo::app
