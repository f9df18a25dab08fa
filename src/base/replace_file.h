// Replacing a file's whole content so that a crash, a full disk or a failed
// write at any moment leaves either the old content or the new, never a
// cut-off mix: the new content is written and synced in a temporary file in
// the same folder, which is then renamed over the file, and the folder is
// synced so that the rename itself survives a power loss.
//
// What users and other programs rely on is kept: the file's permission bits;
// a symbolic link stays a link (the file it points to is replaced); a file
// with several hard links is rewritten in place, but only once the new
// content is safe beside it, which takes the file's place if the in-place
// write fails half-way.
//
// Temporary files are named ".tavlo-save-<pid>-XXXXXX". One left behind by a
// process that no longer runs (a save cut short by a kill) is removed the
// next time the same folder is saved to.
//
// Only regular files are replaced: a FIFO, a device or a socket at the path
// is refused, so that a save never swaps /dev/null or a pipe for a file.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::fsx {

// Where a replacement failed: the step ("open", "write", "sync", "rename",
// "close"), the path it was working on, and the system's error number.
struct ReplaceFailure {
  std::string step;
  std::string path;
  int code = 0;  // an errno value, or kNotRegularFile

  explicit operator bool() const { return code != 0; }
  // The system's text for code, or "not a regular file".
  std::string Cause() const;
};

// The code of a failure because the path names something other than a
// regular file (or a folder, which is EISDIR).
inline constexpr int kNotRegularFile = -1;

// Replaces the content of path; a new file gets the permission bits newMode.
ReplaceFailure ReplaceFileContents(const std::string& path, std::string_view content, unsigned newMode);

// The name prefix of the temporary files, for tests and clean-up.
inline constexpr std::string_view kTempPrefix = ".tavlo-save-";

// Removes the files in folder named prefix + "<pid>-..." whose process has
// ended; those of this process and of live ones are kept.
void RemoveStaleTemps(const std::string& folder, std::string_view prefix);

}  // namespace tavlo::fsx
