// What was open when the windows last changed: the documents (paths only,
// never their text), the active one, and the recently used files. Kept in
// session.json beside settings.json, whose format stays as it is; losing this
// file loses nothing but convenience, so every read failure means "empty".
//
// Several windows (each its own process) share the file. Every window keeps
// its own entry in it, and the file's top-level fields are the union of the
// entries, which is what a start reopens (and all that older builds read and
// write). A window saves by reading the file, replacing its entry and writing
// the result, under a lock beside the file, so that no window overwrites
// another's tabs. The entry of a window that ended before the saving one
// started is dropped: that window's tabs were there for the saving one to
// reopen, and it either did (they are in its own entry now) or was started on
// a file and left them. A window's end saves its tabs once more, so the last
// window to close gives the active document.
#pragma once

#include <cstdint>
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
  int64_t Active = -1;              // index into Documents, -1 for none
  std::vector<std::string> Recent;  // most recent first
  bool operator==(const Session&) const = default;
};

Error Decode(const json::Value& v, Session& out);
json::Value ToJSON(const Session& s);

// Keeps what can be reopened: absolute paths of files that still exist
// (exists decides), without repeats, within the size limits; Active follows
// its document or becomes -1.
Session NormalizeSession(const Session& s, const std::function<bool(const std::string&)>& exists);

// A window as the session file knows it: its process and when it started
// (Unix milliseconds), which together tell it from a later process that got
// the same id.
struct SessionWindow {
  int64_t Pid = 0;
  int64_t StartedMS = 0;
  bool operator==(const SessionWindow&) const = default;
};

// One window's entry: its tabs as it last saved them.
struct WindowTabs {
  SessionWindow Window;
  std::vector<std::string> Documents;
  int64_t Active = -1;
  bool Open = false;    // false once the window has ended
  int64_t SavedMS = 0;  // the last save; for an ended window, its end
  bool operator==(const WindowTabs&) const = default;
};

// The whole file: the union that a start reopens, and the entries it was made
// from. A file written by an older build has no entries; its union counts as
// the tabs of a window that ended long ago.
struct StoredSession {
  Session Union;
  std::vector<WindowTabs> Windows;
  bool operator==(const StoredSession&) const = default;
};

Error Decode(const json::Value& v, StoredSession& out);
json::Value ToJSON(const StoredSession& s);

// The file after `mine` saved its tabs and recent files: its entry replaced;
// other windows' entries kept while their process runs (running decides) or
// when they ended after `mine` started, dropped otherwise. The union lists the
// documents of the most recently saved entries first and takes the active
// document of the most recent entry that has one; the recent files are
// mine's, then the file's.
StoredSession MergeSession(const StoredSession& disk, const WindowTabs& mine, const std::vector<std::string>& recent,
                           const std::function<bool(int64_t pid)>& running);

// session.json in the folder of settings.json.
Result<std::string> SessionPath();
// The stored union, normalised; empty when there is none or it is unreadable.
Session LoadSession();
// Saves the tabs of `window`, open or at its end, merged with the file's
// other windows under the lock beside it.
Error SaveSession(const Session& s, const SessionWindow& window, bool open);

// This process's window, started now.
SessionWindow CurrentSessionWindow();

// Platform: this process's id, whether a process with an id runs, and the
// lock (exclusive between processes, waited for) around a read-change-write
// of the file.
int64_t currentProcessId();
bool processRunning(int64_t pid);
Error withSessionLock(const std::string& lockPath, const std::function<Error()>& action);

}  // namespace tavlo::app
