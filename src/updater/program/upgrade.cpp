/*
 * Runs one upgrade from start to end. The signed manifest is fetched from the address in the
 * configuration file and checked against the key, and only a strictly newer version goes on. The
 * archive is downloaded into a work folder beside the installation, compared with the manifest's
 * SHA-256, and unpacked with path checks into a tree that must hold both executables and a
 * configuration. After the application has ended, the tree and the installation folder trade names
 * in one rename, and the restart command is started detached. The work folder is removed on every
 * return.
 */
#include "updater/program/upgrade.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/quote.h"

namespace tavlo::release {

namespace {

namespace fs = std::filesystem;

// curl_global_init must run before any handle is made; the function-local static in newTransfer
// runs it once, on the first transfer, and C++ makes that first run thread-safe.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Common transfer settings: redirects, time limits, only web protocols.
CURL* newTransfer(const std::string& url) {
  static CurlGlobal global;
  CURL* c = curl_easy_init();
  if (!c) return nullptr;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Redirects are held to the same two schemes, so a server cannot send the transfer to a local
  // file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An HTTP status of 400 or above ends the transfer as an error, so an error page is never taken
  // as a manifest or an archive.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  // A stalled transfer (under 1 byte/s for 60 s) is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Without this, curl may use signals for its time limits, which is not allowed when transfers
  // run off the main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tavlo-updater");
  return c;
}

size_t appendString(char* p, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  // Returning less than was handed in makes curl abort the transfer with a write error. The limit
  // is 1 << 20, that is 1,048,576 bytes.
  if (s->size() + size * n > (1u << 20)) return 0;  // a manifest is small
  s->append(p, size * n);
  return size * n;
}

size_t writeFile(char* p, size_t size, size_t n, void* out) {
  // curl always passes a size of 1, so the item count that fwrite returns is also the byte count;
  // a short write aborts the transfer.
  return std::fwrite(p, size, n, static_cast<FILE*>(out));
}

int progressCallback(void* fn, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* cb = static_cast<const std::function<void(double)>*>(fn);
  // A server that sends no length gives total 0, and then nothing is reported. With 512 of 1024
  // bytes received, the callback gets 0.5. Returning 0 lets the transfer go on.
  if (*cb && total > 0) (*cb)(static_cast<double>(now) / static_cast<double>(total));
  return 0;
}

Error transferError(CURL* c, CURLcode code, const char* errbuf, const std::string& url) {
  // The error buffer holds curl's detailed text when it was filled; otherwise the generic text for
  // the code is used.
  std::string text = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  (void)c;
  return Errorf("download {}: {}", url, text);
}

// A relative path that stays below its starting folder.
bool insideRelative(std::string_view p) {
  // An empty or absolute path is refused at once. After that, each '/'-separated segment is
  // checked: "a/../b" fails on its second segment, while "a/b", "./a" and "a/..b" pass.
  if (p.empty() || p.front() == '/') return false;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    if (p.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return true;
}

// Unpacks an archive into dir, refusing absolute paths, ".." and links that
// would lead outside.
Error unpack(const std::string& archivePath, const std::string& dir) {
  struct archive* in = archive_read_new();
  archive_read_support_filter_all(in);
  archive_read_support_format_tar(in);
  struct archive* out = archive_write_disk_new();
  // libarchive's own refusal of ".." and of writing through symlinks is added to the name checks
  // below.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  Error err;
  if (archive_read_open_filename(in, archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    err = Errorf("unpack {}: {}", archivePath, archive_error_string(in));
  }
  archive_entry* entry = nullptr;
  while (!err) {
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      err = Errorf("unpack {}: {}", archivePath, archive_error_string(in));
      break;
    }
    const std::string name = archive_entry_pathname(entry);
    const char* link = archive_entry_symlink(entry);
    const char* hard = archive_entry_hardlink(entry);
    // Symlink and hard-link targets must be relative and free of "..", so a link to "/etc" or
    // "../x" stops the whole unpack.
    if (!insideRelative(name) || (link && !insideRelative(link)) || (hard && !insideRelative(hard))) {
      err = Errorf("unpack {}: entry {} leads outside the release", archivePath, Quote(name));
      break;
    }
    // Entry names are relative, so each is placed under dir. A hard-link target names another
    // entry and gets the same prefix. A symlink target stays as it is, because it resolves from
    // the link's own folder.
    archive_entry_set_pathname(entry, fmt::format("{}/{}", dir, name).c_str());
    if (hard) {
      archive_entry_set_hardlink(entry, fmt::format("{}/{}", dir, hard).c_str());
    }
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      err = Errorf("unpack {}: {}: {}", archivePath, name, archive_error_string(out));
      break;
    }
    const void* buf;
    size_t size;
    la_int64_t offset;
    int d;
    // A failed block write breaks out with d still ARCHIVE_OK, so it too fails the check below and
    // ends the unpack as an error.
    while ((d = archive_read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) break;
    }
    if (d != ARCHIVE_EOF) {
      err = Errorf("unpack {}: {}: {}", archivePath, name, archive_error_string(in));
      break;
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) {
      err = Errorf("unpack {}: {}: {}", archivePath, name, archive_error_string(out));
    }
  }
  // Both handles are freed on every path, whether or not an error was found.
  archive_read_free(in);
  archive_write_free(out);
  return err;
}

}  // namespace

// Waits until the application that handed over has ended (it exits two
// seconds after the hand-over), at most `limit`. Any other parent (a shell, a
// test) is not waited for.
void waitForApplication(int pid, const std::string& appExe, std::chrono::seconds limit, const logger::Logger& log) {
  // Pid 0 or 1 means there is no handing-over process to wait for.
  if (pid <= 1) return;
  std::error_code ec;
  const fs::path parentExe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // Only a parent whose /proc/<pid>/exe is the same file as the application's executable is waited
  // for.
  if (ec || !fs::equivalent(parentExe, appExe, ec)) return;
  // A pidfd becomes readable when its process exits. A poll result of 0 means the time ran out; a
  // limit of 15 s is 15000 ms.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count() * 1000)) == 0) {
    log.Warnf("application process {} still runs; installing anyway", pid);
  }
  ::close(fd);
}

// Starts the restart command detached: the first word names a program in
// the installation folder, the other words are its arguments.
Error restart(const std::string& installDir, const std::string& command, const logger::Logger& log) {
  std::vector<std::string> words;
  // Words are split on single spaces and empty words are dropped, so "tavlo  start" gives
  // ["tavlo", "start"]. There is no quoting.
  for (size_t i = 0; i < command.size();) {
    const size_t j = command.find(' ', i);
    const std::string w = command.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!w.empty()) words.push_back(w);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // An empty or all-blank command starts nothing and is not an error.
  if (words.empty()) return {};
  // A name with a slash could point outside the installation, so only a bare file name is joined
  // to installDir.
  if (words[0].find('/') != std::string::npos) return Errorf("restart: {} is not a file name", Quote(words[0]));
  words[0] = path::Join(installDir, words[0]);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return Errorf("restart: fork: {}", ErrnoText(errno));
  // The child starts a new session and forks again. The grandchild gets /dev/null as stdin, stdout
  // and stderr and the installation as its working folder, then execs. Exit code 127 reports a
  // failed chdir or exec only to nobody, since no one waits for the grandchild.
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);  // the grandchild is nobody's child to wait for
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(installDir.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Reaping the short-lived middle child keeps it from staying a zombie. It exits at once, so this
  // returns quickly.
  int status = 0;
  ::waitpid(pid, &status, 0);
  log.Infof("restarted: {}", command);
  return {};
}

// The whole transfer is limited to 60 s, and the body is limited to 1 MiB by appendString.
Result<std::string> fetchText(const std::string& url, const logger::Logger& log) {
  CURL* c = newTransfer(url);
  if (!c) return Errorf("download {}: cannot start a transfer", url);
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendString);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  const CURLcode code = curl_easy_perform(c);
  Error err = code == CURLE_OK ? Error() : transferError(c, code, errbuf, url);
  curl_easy_cleanup(c);
  if (err) return err;
  log.Debugf("fetched {} ({} bytes)", url, body.size());
  return body;
}

Error fetchFile(const std::string& url, const std::string& dest, const std::function<void(double)>& progress,
                const logger::Logger& log) {
  // The "e" flag is glibc's close-on-exec, so processes started later do not inherit the file.
  FILE* f = std::fopen(dest.c_str(), "wbe");
  if (!f) return Errorf("create {}: {}", dest, ErrnoText(errno));
  CURL* c = newTransfer(url);
  if (!c) {
    // Nothing was written yet, so closing cannot lose data.
    (void)std::fclose(f);
    return Errorf("download {}: cannot start a transfer", url);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progressCallback);
  // curl is given the address of the caller's function; that function outlives perform, which
  // returns before this call ends.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
  const CURLcode code = curl_easy_perform(c);
  Error err = code == CURLE_OK ? Error() : transferError(c, code, errbuf, url);
  curl_easy_cleanup(c);
  // Buffered data is written out at fclose, so a close failure means a short file. It is reported
  // only when the transfer itself succeeded.
  if (std::fclose(f) != 0 && !err) err = Errorf("write {}: {}", dest, ErrnoText(errno));
  if (!err) log.Debugf("downloaded {} to {}", url, dest);
  return err;
}

// A manifest is returned only after its signature has been verified; a failed read, fetch or parse
// returns first.
Result<Manifest> fetchVerifiedManifest(const std::string& configPath, const PublicKey& key, const logger::Logger& log) {
  auto url = readManifestURL(configPath);
  if (!url) return url.error();
  auto text = fetchText(*url, log);
  if (!text) return text.error();
  auto m = parseManifest(*text);
  if (!m) return m.error();
  if (Error e = verifyManifest(*m, key)) return e;
  return m;
}

Error runUpgrade(const std::string& configPath, const UpgradeOptions& o) {
  auto step = [&](double f, const std::string& text) {
    o.log.Infof("{}", text);
    if (o.progress) o.progress(f, text);
  };
  step(0, "Checking for the update…");
  auto m = fetchVerifiedManifest(configPath, o.key, o.log);
  if (!m) return m.error();
  // A missing result (not a version) and 0 or -1 are all refused. An installed 1.4.2 offered 1.4.2
  // compares to 0 and ends here.
  auto newer = compareVersions(m->Version, installedVersion());
  if (!newer || *newer <= 0)
    return Errorf("no newer release: installed {}, offered {}", installedVersion(), m->Version);

  // Work beside the installation so that the final rename stays on one file
  // system; nothing inside the installation changes before the swap.
  const std::string install = path::Clean(o.installDir);
  // For an installation /opt/tavlo, the work folder is /opt/.tavlo.update- followed by six random
  // characters.
  std::string work = path::Join(path::Dir(install), "." + path::Base(install) + ".update-XXXXXX");
  // mkdtemp writes the random characters into work's own buffer, so work holds the real name
  // afterwards.
  if (!::mkdtemp(work.data())) return Errorf("create work folder beside {}: {}", install, ErrnoText(errno));
  // The destructor runs on every return from here on. After the swap, work/tree holds the old
  // installation, so that is removed too.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{work};

  const std::string archive = path::Join(work, "release.tar.gz");
  step(0.05, "Downloading version " + m->Version + "…");
  if (Error e = fetchFile(
          m->URL, archive,
          [&](double f) {
            // Downloading fills the span from 0.05 to 0.8: half the archive gives 0.05 + 0.75 ×
            // 0.5 = 0.425.
            if (o.progress) o.progress(0.05 + 0.75 * f, "Downloading version " + m->Version + "…");
          },
          o.log)) {
    return e;
  }
  step(0.8, "Verifying…");
  auto digest = sha256File(archive);
  if (!digest) return digest.error();
  // The digest is compared as text with the manifest's lower-case hex. The signature covers this
  // digest, so the archive is tied to the signed version.
  if (*digest != m->SHA256)
    return Errorf("verify release archive: SHA-256 {} does not match the manifest's {}", *digest, m->SHA256);

  step(0.85, "Unpacking…");
  const std::string tree = path::Join(work, "tree");
  if (::mkdir(tree.c_str(), 0755) != 0) return Errorf("mkdir {}: {}", tree, ErrnoText(errno));
  if (Error e = unpack(archive, tree)) return e;
  // The executable is the command's first word: "tavlo start" gives "tavlo".
  const std::string exeName = o.restartCommand.substr(0, o.restartCommand.find(' '));
  // Both the application and the updater must be executable in the new tree; otherwise the upgrade
  // stops before anything is swapped.
  for (const std::string& rel : {exeName, std::string("updater/updater-md")}) {
    if (::access(path::Join(tree, rel).c_str(), X_OK) != 0) {
      return Errorf("release archive lacks {}: {}", rel, ErrnoText(errno));
    }
  }
  // The configuration says where releases come from; it belongs to this
  // installation, not to the release.
  const std::string newConfig = path::Join(tree, "updater/" + std::string(kConfigName));
  std::error_code ec;
  // A configuration shipped in the release is kept. Only when there is none is this installation's
  // file copied in.
  if (!fs::exists(newConfig, ec)) {
    fs::copy_file(configPath, newConfig, ec);
    if (ec) return Errorf("copy updater configuration: {}", ec.message());
  }

  step(0.9, "Waiting for Tavlo to close…");
  // The parent is compared with the application's executable in the current installation, which
  // still holds the running program.
  waitForApplication(o.parentPid, path::Join(install, exeName), std::chrono::seconds(15), o.log);
  step(0.95, "Installing…");
  // RENAME_EXCHANGE needs both names to exist and swaps them in one step: afterwards install holds
  // the new release and tree holds the old one. Both lie beside each other, so they are on one
  // file system.
  if (::syscall(SYS_renameat2, AT_FDCWD, tree.c_str(), AT_FDCWD, install.c_str(), 2 /* RENAME_EXCHANGE */) != 0) {
    return Errorf("swap {} with the new release: {}", install, ErrnoText(errno));
  }
  o.log.Infof("installed version {} in {}", m->Version, install);
  step(1, "Starting Tavlo…");
  return restart(install, o.restartCommand, o.log);
}

}  // namespace tavlo::release
