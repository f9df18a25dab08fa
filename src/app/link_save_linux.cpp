// Saving a link's target on Linux: the temporary file, the copy (inside the
// kernel where the file systems allow it), the download through libcurl, and
// the durable replacement (fsync, rename(2), fsync of the folder).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "app/links.h"
#include "base/errno_text.h"
#include "base/path.h"

namespace tavlo::app {

namespace {

// Formats a failed system call as operation, path and errno text; callers wrap it with what they
// were doing.
Error sysError(std::string_view op, const std::string& p, int err) {
  return Errorf("{} {}: {}", op, p, ErrnoText(err));
}

// An open descriptor that is closed exactly once.
class Fd {
 public:
  // Takes ownership of fd; -1 means none, so the destructor and close() then do nothing.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // The error of close(2); the descriptor is gone afterwards whatever it says.
  int close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    // EINTR counts as success because Linux releases the descriptor even then, and retrying could
    // close one another thread has just opened.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

Result<std::string> createTemp(const std::string& dir) {
  // One generator per thread, seeded once; names only need to be unlikely to clash, since O_EXCL
  // settles any clash.
  thread_local std::mt19937 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string name = path::Join(dir, ".tavlo-link-" + std::to_string(gen()));
    // O_EXCL makes an existing name fail with EEXIST instead of reusing someone else's file; mode
    // 0600 leaves the partial save readable only by its owner.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Fd file(fd);
      // The file is only created here; copyLocal or download reopen it by name for writing.
      if (int err = file.close()) {
        ::unlink(name.c_str());
        return sysError("close", name, err).Wrap("close temporary link file");
      }
      return name;
    }
    // Any error other than a name clash, such as no permission, ends the search at once.
    if (errno != EEXIST) return sysError("open", name, errno).Wrap("create temporary link file");
  }
  return Error("create temporary link file: too many existing temporary files");
}

Result<int> openTemp(const std::string& temp) {
  // Without O_CREAT, a temporary file removed since createTemp makes this fail instead of being
  // made again.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", temp, errno).Wrap("open temporary link file");
  return fd;
}

// write may take fewer bytes than asked, so this loops, retrying after EINTR and stopping at any
// other error.
Error writeAll(int fd, const char* data, size_t n, const std::string& p) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return sysError("write", p, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// The whole source into the target, in the kernel where possible.
Error copyFile(int from, int to, const std::string& source, const std::string& temp, const std::atomic<bool>* stop) {
  // Starts with copy_file_range and falls back to read and write for good once the kernel cannot
  // copy between these two files.
  bool kernel = true;
  std::string buffer;
  for (;;) {
    // The flag is checked before each chunk of at most 1 MiB, or 64 KiB in the fallback, so
    // stopping waits for one chunk at most.
    if (stop && stop->load()) return Error("the application is closing");
    if (kernel) {
      // Null offsets use and advance both descriptors' file positions; a result of 0 means the end
      // of the source.
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These errors mean copy_file_range is unusable here (another file system, an unsupported
      // file, an old kernel), not that the copy failed.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return sysError("copy", source, errno);
      }
      // Both positions already stand past whatever the kernel copied, so the read loop goes on
      // from there without copying anything twice.
      kernel = false;
      buffer.resize(1 << 16);
    }
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", source, errno);
    }
    if (n == 0) return {};
    if (Error e = writeAll(to, buffer.data(), static_cast<size_t>(n), temp)) return e;
  }
}

Error copyLocal(const std::string& source, const std::string& temp, const std::atomic<bool>* stop) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("open", source, errno).Wrap("open linked file");
  Fd src(in);
  auto out = openTemp(temp);
  if (!out) return out.error();
  Fd dst(*out);
  // On an early return both Fd objects close their descriptors, and saveLinkTarget removes the
  // temporary file.
  if (Error e = copyFile(src.get(), dst.get(), source, temp, stop)) return e.Wrap("copy linked file");
  // The data must be on disk before replace renames the file over the destination.
  if (::fsync(dst.get()) != 0) return sysError("sync", temp, errno).Wrap("close saved link");
  if (int err = dst.close()) return sysError("close", temp, err).Wrap("close saved link");
  if (int err = src.close()) return sysError("close", source, err).Wrap("close linked file");
  return {};
}

// Reason phrases for status lines that carry none (HTTP/2 and later).
std::string_view reasonPhrase(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// State of one transfer shared by the three callbacks; download keeps it on its stack and gives
// libcurl its address.
struct Transfer {
  int fd = -1;
  std::string temp;
  std::string statusLine;  // of the last response, without "HTTP/x "
  Error writeError;
  bool refused = false;  // the status was not a success
  CURL* curl = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

// Called for every header line of every response, redirects included, so statusLine ends with the
// last status: "HTTP/1.1 404 Not Found" gives "404 Not Found", "HTTP/2 404" gives "404".
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t blank = line.find(' ');
    std::string_view status = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n' || status.back() == ' ')) {
      status.remove_suffix(1);
    }
    t->statusLine = std::string(status);
  }
  // Returning anything other than the byte count given would abort the transfer.
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // The body of a failed status, such as an error page, is not saved; returning 0 makes libcurl
  // stop the transfer.
  if (code < 200 || code > 299) {
    t->refused = true;
    return 0;
  }
  if (Error e = writeAll(t->fd, data, size * count, t->temp)) {
    t->writeError = e;
    return 0;
  }
  return size * count;
}

// A non-zero return aborts with CURLE_ABORTED_BY_CALLBACK, which is how the stop flag ends
// curl_easy_perform.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop && t->stop->load() ? 1 : 0;
}

// Uses libcurl's own URL parser, so the host is the one libcurl will connect to; a URL it cannot
// parse counts as not loopback.
bool loopbackHost(const std::string& url) {
  CURLU* u = curl_url();
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
    const std::string h = host;
    // Matches by text only: a name that merely resolves to a loopback address is not caught.
    loopback = h == "localhost" || h.starts_with("127.") || h == "[::1]";
  }
  curl_free(host);
  curl_url_cleanup(u);
  return loopback;
}

Error download(const std::string& url, const std::string& temp, const downloadLimits& limits,
               const std::atomic<bool>* stop) {
  // A function-local static runs curl_global_init once per process, thread-safely, and keeps its
  // result for later calls.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return Errorf("download link: {}", curl_easy_strerror(initialised));
  auto out = openTemp(temp);
  if (!out) return out.error();
  Fd file(*out);

  CURL* curl = curl_easy_init();
  if (!curl) return Error("download link: cannot start a transfer");
  Transfer t;
  t.fd = file.get();
  t.temp = temp;
  t.curl = curl;
  t.stop = stop;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects are held to HTTP and HTTPS as well, so a server cannot move the download to another
  // scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Proxies come from the environment (http_proxy, https_proxy, no_proxy),
  // which libcurl reads by itself; like other programs, loopback addresses
  // are never sent through one.
  if (loopbackHost(url)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  // Together with LOW_SPEED_TIME, a transfer slower than 1 byte per second for stallSeconds is
  // aborted.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  // Keeps libcurl from using signals for its timeouts, which matters in a multi-threaded program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An empty string offers every encoding libcurl supports and has it decode the body, so the
  // saved file holds the decoded content.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tavlo");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Progress callbacks are off by default; without this, onProgress and so the stop flag would
  // never be consulted.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_cleanup(curl);

  // onBody runs only when a body arrives; a 404 with an empty body ends with CURLE_OK and is
  // caught here.
  if (rc == CURLE_OK && (code < 200 || code > 299)) t.refused = true;  // a failed status with no body
  if (t.refused) {
    std::string status = t.statusLine;
    // A status without a reason phrase is rebuilt from the code: "404" becomes "404 Not Found",
    // 418 stays "418", and no response at all gives "0".
    if (status.find(' ') == std::string::npos) {
      status = std::to_string(code);
      if (auto reason = reasonPhrase(code); !reason.empty()) status += " " + std::string(reason);
    }
    return Errorf("download link: HTTP status {}", status);
  }
  // libcurl reports only a generic write error, so the errno message kept by onBody is returned
  // first.
  if (t.writeError) return t.writeError.Wrap("download link");
  if (rc == CURLE_TOO_MANY_REDIRECTS) return Error("download link: stopped after 10 redirects");
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error("download link: the application is closing");
  if (rc != CURLE_OK) {
    return Errorf("download link: {}", detail[0] ? std::string(detail) : std::string(curl_easy_strerror(rc)));
  }
  if (::fsync(file.get()) != 0) return sysError("sync", temp, errno).Wrap("close downloaded link");
  if (int err = file.close()) return sysError("close", temp, err).Wrap("close downloaded link");
  return {};
}

// rename(2) replaces the destination in one step; the syncs make the new
// contents and the new name survive a crash.
Error replace(const std::string& temp, const std::string& destination) {
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    return sysError("rename", temp, errno).Wrap("replace saved link");
  }
  const std::string dir = path::Dir(destination);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno).Wrap("replace saved link");
  Fd folder(fd);
  // Syncing the folder makes the new name durable; EINVAL, from file systems that cannot sync a
  // folder, is ignored.
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return sysError("sync", dir, errno).Wrap("replace saved link");
  return {};
}

}  // namespace

Error saveLinkTarget(const linkTarget& target, const std::string& destination, const downloadLimits& limits,
                     const std::atomic<bool>* stop) {
  // A NUL would cut the C string the system calls see and name another file, so it is refused with
  // EINVAL.
  if (destination.find('\0') != std::string::npos) {
    return sysError("open", destination, EINVAL).Wrap("create temporary link file");
  }
  // The temporary file sits in the destination's folder so that rename stays on one file system
  // and replaces in one step.
  auto temp = createTemp(path::Dir(destination));
  if (!temp) return temp.error();
  Error e = target.local ? copyLocal(target.value, *temp, stop) : download(target.value, *temp, limits, stop);
  // The destination is touched only after the copy has completed and been synced.
  if (!e) e = replace(*temp, destination);
  // After a successful rename the name is gone and this does nothing.
  ::unlink(temp->c_str());
  return e;
}

}  // namespace tavlo::app
