/*
 * Linux start-up step for file associations: finds the running executable through /proc/self/exe,
 * skips it when it looks like a test binary or lies in the temporary folder, writes the entries
 * that differ, and refreshes the desktop database only when something was written.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/associations.h"
#include "base/path.h"

// Passed to posix_spawnp so the tool inherits this process's environment, including the PATH it is
// looked up in.
extern char** environ;

namespace tavlo::app {

namespace {

// Refreshes the MIME cache of the applications folder so that open-with
// lists see the new entry at once. The tool is optional: without it the
// desktop picks the entry up at its next scan.
void refreshDesktopDatabase(const std::string& applications) {
  std::error_code ec;
  if (!std::filesystem::is_directory(applications, ec)) return;
  std::string tool = "update-desktop-database";
  std::string quiet = "-q";
  std::string dir = applications;
  char* argv[] = {tool.data(), quiet.data(), dir.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool's standard streams go to /dev/null, so its output never mixes with this program's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Spawn failures and the exit status are ignored; waitpid reaps the child and holds start-up
  // until the tool ends.
  if (posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

Result<bool> registerFileAssociations() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message()).Wrap("readlink /proc/self/exe").Wrap("locate executable for file associations");
  auto exe = path::Abs(self.string());
  if (!exe) return exe.error().Wrap("resolve executable for file associations");

  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // EqualFold makes ".TEST" match too.
  if (path::EqualFold(path::Ext(*exe), ".test")) return false;
  // When the temporary folder cannot be determined, this check is skipped rather than failing.
  if (!ec && executableInDirectory(*exe, tmp.string())) return false;

  auto roots = associationRoots();
  if (!roots) return roots.error().Wrap("locate user data folders for file associations");
  auto written = writeAssociations(*exe, *roots);
  if (!written) return written.error();
  // Nothing written means nothing to refresh, so the tool is not run.
  if (written->empty()) return false;
  refreshDesktopDatabase(path::Join(roots->data, "applications"));
  return true;
}

}  // namespace tavlo::app
