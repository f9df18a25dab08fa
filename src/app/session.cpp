#include "app/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "app/state_file.h"
#include "base/errno_text.h"
#include "base/path.h"

namespace tavlo::app {

namespace {

constexpr std::string_view kSessionName = "session.json";
constexpr std::string_view kSessionLockName = "session.lock";

bool isRegularFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anyFile(const std::string&) {
  return true;
}

// Paths the page could have sent by mistake (relative, with a NUL, absurdly long) never reach the file.
bool acceptable(const std::string& p) {
  return !p.empty() && p.size() <= 4096 && p.find('\0') == std::string::npos && path::IsAbs(p);
}

int64_t nowMS() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error Decode(const json::Value& v, WindowTabs& out) {
  return json::DecodeRecord(
      v, "app.sessionWindow",
      {json::F("pid", out.Window.Pid), json::F("started", out.Window.StartedMS), json::F("documents", out.Documents),
       json::F("active", out.Active), json::F("open", out.Open), json::F("saved", out.SavedMS)});
}

json::Value ToJSON(const WindowTabs& w) {
  return json::Value{{"pid", w.Window.Pid},      {"started", w.Window.StartedMS},
                     {"documents", w.Documents}, {"active", w.Active},
                     {"open", w.Open},           {"saved", w.SavedMS}};
}

// An entry's tabs as a session of their own, normalised without looking at the disk.
WindowTabs normalizedTabs(const WindowTabs& w) {
  const Session s = NormalizeSession(Session{w.Documents, w.Active, {}}, anyFile);
  WindowTabs out = w;
  out.Documents = s.Documents;
  out.Active = s.Active;
  return out;
}

}  // namespace

Error Decode(const json::Value& v, Session& out) {
  return json::DecodeRecord(
      v, "app.session",
      {json::F("documents", out.Documents), json::F("active", out.Active), json::F("recent", out.Recent)});
}

json::Value ToJSON(const Session& s) {
  return json::Value{{"documents", s.Documents}, {"active", s.Active}, {"recent", s.Recent}};
}

Error Decode(const json::Value& v, StoredSession& out) {
  // A field of the wrong type is dropped; the others still count.
  Error first = Decode(v, out.Union);
  out.Windows.clear();
  const auto windows = v.is_object() ? v.find("windows") : v.end();
  if (!v.is_object() || windows == v.end()) {
    // Written by an older build: one window's tabs, from before any window now running.
    out.Windows.push_back(WindowTabs{{}, out.Union.Documents, out.Union.Active, false, 0});
    return first;
  }
  if (!windows->is_array()) return first ? first : Error("app.session: windows is not a list");
  for (const json::Value& w : *windows) {
    WindowTabs tabs;
    // An entry that cannot be read as a whole is left out rather than half trusted.
    if (Error e = Decode(w, tabs)) {
      if (!first) first = e;
      continue;
    }
    out.Windows.push_back(std::move(tabs));
  }
  return first;
}

json::Value ToJSON(const StoredSession& s) {
  json::Value v = ToJSON(s.Union);
  json::Value windows = json::Value::array();
  for (const WindowTabs& w : s.Windows) windows.push_back(ToJSON(w));
  v["windows"] = std::move(windows);
  return v;
}

Session NormalizeSession(const Session& s, const std::function<bool(const std::string&)>& exists) {
  Session out;
  std::set<std::string> seen;
  for (size_t i = 0; i < s.Documents.size() && out.Documents.size() < kMaxSessionDocuments; ++i) {
    const std::string& p = s.Documents[i];
    if (!acceptable(p) || !seen.insert(p).second || !exists(p)) continue;
    if (static_cast<int64_t>(i) == s.Active) out.Active = static_cast<int64_t>(out.Documents.size());
    out.Documents.push_back(p);
  }
  seen.clear();
  for (const std::string& p : s.Recent) {
    if (out.Recent.size() >= kMaxRecentFiles) break;
    if (acceptable(p) && seen.insert(p).second && exists(p)) out.Recent.push_back(p);
  }
  return out;
}

StoredSession MergeSession(const StoredSession& disk, const WindowTabs& mine, const std::vector<std::string>& recent,
                           const std::function<bool(int64_t pid)>& running) {
  StoredSession out;
  out.Windows.push_back(normalizedTabs(mine));
  for (const WindowTabs& w : disk.Windows) {
    if (w.Window == mine.Window) continue;
    // An entry with this process's id but another start was left by an
    // earlier process that had the same id: it runs no more, whatever the id says.
    const bool alive = w.Open && w.Window.Pid != mine.Window.Pid && running(w.Window.Pid);
    if (alive || w.SavedMS >= mine.Window.StartedMS) out.Windows.push_back(normalizedTabs(w));
  }
  // Most recent first; this window on a tie, since it is saving now.
  std::stable_sort(out.Windows.begin(), out.Windows.end(),
                   [](const WindowTabs& a, const WindowTabs& b) { return a.SavedMS > b.SavedMS; });

  Session all;
  std::string active;
  for (const WindowTabs& w : out.Windows) {
    all.Documents.insert(all.Documents.end(), w.Documents.begin(), w.Documents.end());
    if (active.empty() && w.Active >= 0) active = w.Documents[static_cast<size_t>(w.Active)];
  }
  all.Recent = recent;
  all.Recent.insert(all.Recent.end(), disk.Union.Recent.begin(), disk.Union.Recent.end());
  // Repeats go (the first place counts), and so does what is over the limits.
  out.Union = NormalizeSession(all, anyFile);
  const auto at = std::find(out.Union.Documents.begin(), out.Union.Documents.end(), active);
  out.Union.Active = at == out.Union.Documents.end() ? -1 : at - out.Union.Documents.begin();
  return out;
}

Result<std::string> SessionPath() {
  return StateFilePath(kSessionName);
}

Session LoadSession() {
  std::optional<json::Value> v = ReadStateFile(kSessionName);
  if (!v) return {};
  Session s;
  // A field of the wrong type is dropped; the others still count.
  (void)Decode(*v, s);
  return NormalizeSession(s, isRegularFile);
}

Error SaveSession(const Session& s, const SessionWindow& window, bool open) {
  auto lockPath = StateFilePath(kSessionLockName);
  if (!lockPath) return lockPath.error();
  if (::mkdir(path::Dir(*lockPath).c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("create {}: {}", path::Dir(*lockPath), ErrnoText(errno));
  }
  return withSessionLock(*lockPath, [&]() -> Error {
    StoredSession disk;
    if (std::optional<json::Value> v = ReadStateFile(kSessionName)) (void)Decode(*v, disk);
    const WindowTabs mine{window, s.Documents, s.Active, open, nowMS()};
    return WriteStateFile(kSessionName, ToJSON(MergeSession(disk, mine, s.Recent, processRunning)));
  });
}

SessionWindow CurrentSessionWindow() {
  return SessionWindow{currentProcessId(), nowMS()};
}

}  // namespace tavlo::app
