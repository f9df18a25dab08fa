// What was open when the window last changed: the documents (paths only, never
// their text), the active one, and the recently used files. Kept in
// session.json beside settings.json, whose format stays as it is; losing this
// file loses nothing but convenience, so every read failure means "empty".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::app {

inline constexpr size_t kMaxSessionDocuments = 64;
inline constexpr size_t kMaxRecentFiles = 10;

struct Session {
  std::vector<std::string> Documents;
  int64_t Active = -1;  // index into Documents, -1 for none
  std::vector<std::string> Recent;  // most recent first
  bool operator==(const Session&) const = default;
};

Error Decode(const json::Value& v, Session& out);
json::Value ToJSON(const Session& s);

// Keeps what can be reopened: absolute paths of files that still exist
// (exists decides), without repeats, within the size limits; Active follows
// its document or becomes -1.
Session NormalizeSession(const Session& s, const std::function<bool(const std::string&)>& exists);

// session.json in the folder of settings.json.
Result<std::string> SessionPath();
// The stored session, normalised; empty when there is none or it is unreadable.
Session LoadSession();
Error SaveSession(const Session& s);

}  // namespace tavlo::app
