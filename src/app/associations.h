// Per-user file associations in the freedesktop form.
//
// At every start the application offers itself as a program for Markdown and
// log files, for the current user only: a desktop entry, three icon sets in
// the hicolor theme, and `tavlo.desktop` in the open-with lists
// (`[Added Associations]` of mimeapps.list) of both types. It never touches
// `[Default Applications]`: the user picks the default program. Only what
// differs from the files already there is written, so a second start from
// the same place writes nothing, and a moved executable rewrites only the
// entries that carry its path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavlo::app {

// Where an entry lives: below $XDG_DATA_HOME or $XDG_CONFIG_HOME.
enum class AssociationRoot { Data, Config };

// One unit that is compared and written on its own. A file entry owns the
// whole file; a list entry makes sure `value` is among the desktop ids listed
// for the MIME type `name` in `[Added Associations]` of the file at `path`.
struct associationEntry {
  enum Kind { File, OpenWithList } kind = File;
  AssociationRoot root = AssociationRoot::Data;
  std::string path;  // relative to the root
  std::string name;  // the MIME type of a list entry
  std::string value;
  bool pathBearing = false;  // the content names the executable
};

// The entries for the executable at `exe` (absolute), in the order written.
std::vector<associationEntry> associationEntries(const std::string& exe);

// Whether `file` lies inside `dir` at any depth (lexically, after cleaning).
bool executableInDirectory(std::string_view file, std::string_view dir);

// `Exec` value of a desktop entry: the executable quoted by the desktop-entry
// rules, then " %f".
std::string desktopExecLine(const std::string& exe);

// `content` with `desktopId` added to the list of `mimeType` in the
// `[Added Associations]` group (created when missing); other groups, lines
// and ids stay as they are. Unchanged when the id is listed already.
std::string addOpenWithAssociation(std::string_view content, std::string_view mimeType, std::string_view desktopId);

// Folders the entries are written below.
struct AssociationRoots {
  std::string data;    // $XDG_DATA_HOME, else ~/.local/share
  std::string config;  // $XDG_CONFIG_HOME, else ~/.config
};
Result<AssociationRoots> associationRoots();

// Writes the entries for `exe` that differ from what is on disk; returns the
// entries written (path, or path and MIME type for a list), in order. Stops at
// the first failure, keeping what was written before it.
Result<std::vector<std::string>> writeAssociations(const std::string& exe, const AssociationRoots& roots);

// The start-up step: locates the running executable, skips an executable
// named `*.test` or lying in the temporary folder, writes what differs and,
// when something changed, refreshes the desktop database. Returns whether
// anything was written.
Result<bool> registerFileAssociations();

}  // namespace tavlo::app
