// Unsaved work kept on disk, so that a crash, a kill or a logout loses at
// most the last moment of typing.
//
// Every running window keeps its journal in a folder of its own under the
// recovery root, locked for as long as the process lives: the lock goes with
// the process however it ends, so a folder whose lock can be taken belongs to
// a window that is gone, and what it holds is work nobody saved. A starting
// window adopts such folders (keeping their locks, so that two windows never
// adopt the same one) and offers their files back; a file it writes again
// under the same name, or drops, leaves the adopted folder, and an adopted
// folder is removed once nothing is left in it.
//
// Every file is written through the crash-safe replace, so a kill in the
// middle of a write leaves the previous version whole.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "logstore/log_records.h"

namespace tavlo::app {

// $XDG_STATE_HOME/tavlo/recovery, else ~/.local/state/tavlo/recovery.
Result<std::string> RecoveryRoot();

// A lock on a file, exclusive between processes, held until the object goes
// or the process ends in any way. Made by TryTakeLock.
class ProcessLock {
 public:
  virtual ~ProcessLock() = default;
};
// Takes the lock of path (the file is made when missing); nothing, without an
// error, when another process (or another lock of this one) holds it.
Result<std::unique_ptr<ProcessLock>> TryTakeLock(const std::string& path);

// Whether name may name a journal file: letters, digits, '-', '_' and '.',
// not starting with '.', at most 128 bytes.
bool ValidJournalName(std::string_view name);

class RecoveryFolder {
 public:
  // Makes this process's folder under root and adopts those of ended ones.
  static Result<std::unique_ptr<RecoveryFolder>> Open(const std::string& root);
  // Removes this process's folder when nothing is left in it.
  ~RecoveryFolder();
  RecoveryFolder(const RecoveryFolder&) = delete;
  RecoveryFolder& operator=(const RecoveryFolder&) = delete;

  // Files left by ended processes, by name, as they were when adopted. When
  // two ended processes left the same name, the newer file counts.
  const std::map<std::string, std::string>& Adopted() const { return adopted_; }
  // Replaces (or makes) the named file in this process's folder; an adopted
  // file of that name is then removed.
  Error Put(std::string_view name, std::string_view content);
  // Removes the named file here and among the adopted ones; no error when
  // there is none.
  Error Remove(std::string_view name);
  // Moves an adopted file out of the way, into the root's "kept" folder,
  // where nothing offers it again; returns where it went.
  Result<std::string> KeepAside(std::string_view name);
  // Removes every file here and every adopted folder: after the user
  // closed the window, everything was either saved or deliberately
  // discarded.
  void Clear();
  // This process's folder.
  const std::string& Path() const { return path_; }

 private:
  struct adoptedFolder {
    std::string path;
    std::unique_ptr<ProcessLock> lock;
    std::vector<std::string> names;  // files still there
  };
  RecoveryFolder() = default;
  void forgetAdopted(const std::string& name);

  std::string root_;
  std::string path_;
  std::unique_ptr<ProcessLock> lock_;
  std::vector<adoptedFolder> folders_;
  std::map<std::string, std::string> adopted_;
};

// One unsaved Markdown document as the journal keeps it.
struct RecoveredDocument {
  std::string Key;   // the page's name for the document, stable across restarts
  std::string Path;  // empty for a document that was never saved
  std::string Name;  // as the tab showed it
  std::string Text;
  // The file as the document last read or wrote it: its modification time
  // (0 without one) and identity (0 when not known).
  int64_t ModifiedNS = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Line = 1;  // cursor, 1-based
  int64_t Column = 1;
  int64_t Tab = 0;        // the tab's place when written, to reopen in order
  int64_t WrittenMS = 0;  // wall-clock time of the write, Unix milliseconds
};

Error Decode(const json::Value& v, RecoveredDocument& out);
json::Value ToJSON(const RecoveredDocument& d);

// The journal file name of a document key, or an error for a key that could
// name anything else.
Result<std::string> DocumentJournalName(std::string_view key);
// The documents among files (as Adopted gives them), in the order their tabs
// had; files that are not whole document entries are left out.
std::vector<RecoveredDocument> RecoveredDocuments(const std::map<std::string, std::string>& files);

// A log's unsaved edits in the journal: one file per log path.
std::string LogJournalName(std::string_view path);
Error Decode(const json::Value& v, LogEdits& out);
json::Value ToJSON(const LogEdits& e);
// The logs among files (as Adopted gives them) whose edits are kept, by path.
std::vector<std::string> RecoveredLogPaths(const std::map<std::string, std::string>& files);

}  // namespace tavlo::app
