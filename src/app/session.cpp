#include "app/session.h"

#include <sys/stat.h>

#include <set>

#include "app/state_file.h"
#include "base/path.h"

namespace tavlo::app {

namespace {

bool isRegularFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Paths the page could have sent by mistake (relative, with a NUL, absurdly long) never reach the file.
bool acceptable(const std::string& p) {
  return !p.empty() && p.size() <= 4096 && p.find('\0') == std::string::npos && path::IsAbs(p);
}

}  // namespace

Error Decode(const json::Value& v, Session& out) {
  return json::DecodeRecord(v, "app.session",
                            {json::F("documents", out.Documents), json::F("active", out.Active),
                             json::F("recent", out.Recent)});
}

json::Value ToJSON(const Session& s) {
  return json::Value{{"documents", s.Documents}, {"active", s.Active}, {"recent", s.Recent}};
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

Result<std::string> SessionPath() {
  return StateFilePath("session.json");
}

Session LoadSession() {
  std::optional<json::Value> v = ReadStateFile("session.json");
  if (!v) return {};
  Session s;
  // A field of the wrong type is dropped; the others still count.
  (void)Decode(*v, s);
  return NormalizeSession(s, isRegularFile);
}

Error SaveSession(const Session& s) {
  return WriteStateFile("session.json", ToJSON(NormalizeSession(s, [](const std::string&) { return true; })));
}

}  // namespace tavlo::app
