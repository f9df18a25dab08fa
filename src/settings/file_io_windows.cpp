#include <shlobj.h>

#include <cerrno>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/path_os.h"
#include "base/replace_file.h"
#include "base/sys_io_windows.h"
#include "settings/file_io.h"

namespace tavlo::settings {

namespace {

Error sysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

}  // namespace

FileRead readWholeFile(const std::string& path) {
  FileRead r;
  // Backup semantics open a folder too, so that it is named as one below.
  const HANDLE h = sysio::OpenFile(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = errno;
    r.notExist = err == ENOENT;
    r.error = sysError("open", path, err);
    return r;
  }
  // A device (NUL, CON, a pipe) in the file's place is refused: reading it
  // could wait for ever or never end.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    r.error = Errorf("read {}: not a regular file", path);
  } else if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    r.error = sysError("read", path, EISDIR);
  }
  if (r.error) {
    CloseHandle(h);
    return r;
  }
  char buf[65536];
  for (;;) {
    size_t n = 0;
    if (!sysio::Read(h, buf, sizeof buf, &n)) {
      r.error = sysError("read", path, errno);
      r.bytes.clear();
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, n);
  }
  CloseHandle(h);
  return r;
}

Result<std::string> configFolder() {
  // %APPDATA% first, so that a test or a portable set-up can point it
  // elsewhere; the known folder when it is unset.
  if (const wchar_t* env = _wgetenv(L"APPDATA"); env && *env) {
    const std::string folder = path::os::Slashes(sysio::Utf8(env));
    if (path::IsAbs(folder)) return path::Clean(folder);
  }
  PWSTR known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) != S_OK) {
    CoTaskMemFree(known);
    return Error("%APPDATA% is not defined and the roaming application data folder is unknown");
  }
  const std::string folder = path::Clean(sysio::Utf8(known));
  CoTaskMemFree(known);
  return folder;
}

Error makeDirectories(const std::string& dir, unsigned /*mode*/) {
  // The folder's security comes from its parent, as for every folder the
  // user makes; there are no permission bits to set.
  std::string failedAt;
  if (const int err = sysio::MakeDirectories(dir, &failedAt)) return sysError("mkdir", failedAt, err);
  return {};
}

Error writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (fsx::ReplaceFailure failure = fsx::ReplaceFileContents(path, bytes, mode)) {
    return Errorf("{} {}: {}", failure.step, path, failure.Cause());
  }
  return {};
}

}  // namespace tavlo::settings
