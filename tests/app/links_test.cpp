// Link resolution, the names offered for saved links, and saving a link's
// target from real files and a real HTTP server on 127.0.0.1.
#include "app/links.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

// No document path is given, and the test expects web and mail links to succeed anyway. Each value
// must match the reference byte for byte, including scheme case, query and fragment, and local
// must be false.
TEST(ResolveLinkTarget, WebAndMailLinksAreTheReferenceAsWritten) {
  for (const char* ref : {"https://example.com/a?b#c", "HTTPS://Example.com/X", "http://h", "mailto:a@b.c",
                          "MailTo:someone@example.com"}) {
    auto r = resolveLinkTarget("", ref);
    ASSERT_TRUE(r.ok()) << ref << ": " << r.error().message();
    ASSERT_TRUE(r->target.has_value()) << ref;
    EXPECT_FALSE(r->target->local);
    EXPECT_EQ(r->target->value, ref);
  }
}

TEST(ResolveLinkTarget, RelativeLinksJoinTheDocumentFolder) {
  struct Case {
    std::string ref, want;
  };
  // Expected results show the rules: percent escapes are decoded (%20 to a space, %25 to "%"),
  // query and fragment are cut, and dot segments fold. Extra ".." stops at the root instead of
  // failing. Example: "./a/../b.md#part" loses "#part", then "./a/../b.md" under /home/u/docs
  // folds to /home/u/docs/b.md.
  const Case cases[] = {
      {"../other/notes.md", "/home/u/other/notes.md"},
      {"images/pic.png", "/home/u/docs/images/pic.png"},
      {"./a/../b.md#part", "/home/u/docs/b.md"},
      {"my%20file.md", "/home/u/docs/my file.md"},
      {"100%25.md", "/home/u/docs/100%.md"},
      {"my file.md", "/home/u/docs/my file.md"},
      {"caf\xc3\xa9.md?x=1", "/home/u/docs/caf\xc3\xa9.md"},
      {"../../../../etc/x.md", "/etc/x.md"},
  };
  for (const auto& c : cases) {
    // Only the folder of the document, /home/u/docs, is the base; the file name readme.md is
    // dropped.
    auto r = resolveLinkTarget("/home/u/docs/readme.md", c.ref);
    ASSERT_TRUE(r.ok()) << c.ref << ": " << r.error().message();
    ASSERT_TRUE(r->target.has_value()) << c.ref;
    EXPECT_TRUE(r->target->local);
    EXPECT_EQ(r->target->value, c.want) << c.ref;
  }
}

// A bare "#..." is accepted even with an empty document path, because it points inside the
// document; ref.anchor is set and there is no target.
TEST(ResolveLinkTarget, AnchorsHaveNoTarget) {
  for (const char* doc : {"", "/d/a.md"}) {
    auto r = resolveLinkTarget(doc, "#section-2");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->ref.anchor);
    EXPECT_FALSE(r->target.has_value());
  }
}

TEST(ResolveLinkTarget, Refusals) {
  struct Case {
    std::string doc, ref, want;
  };
  // "%2Fetc%2Fpasswd" is refused as absolute, so the check applies to the decoded path, not only
  // the raw text. "C:\\notes.md" is treated as a scheme. An unsaved document only matters for
  // relative links, and a bad escape quotes its own text, even a lone "%" at the end.
  const Case cases[] = {
      {"/d/a.md", "file:///etc/passwd", "link scheme is blocked"},
      {"/d/a.md", "javascript:alert(1)", "link scheme is blocked"},
      {"/d/a.md", "data:text/html,x", "link scheme is blocked"},
      {"/d/a.md", "C:\\notes.md", "link scheme is blocked"},
      {"/d/a.md", "/etc/passwd", "absolute local links are blocked"},
      {"/d/a.md", "%2Fetc%2Fpasswd", "absolute local links are blocked"},
      {"/d/a.md", "\\\\server\\share\\x.md", "absolute local links are blocked"},
      {"/d/a.md", "//host/x.md", "absolute local links are blocked"},
      {"", "notes.md", "save the document before opening relative links"},
      {"/d/a.md", "bad%zzname.md", "parse link: invalid URL escape \"%zz\""},
      {"/d/a.md", "trailing%", "parse link: invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    auto r = resolveLinkTarget(c.doc, c.ref);
    ASSERT_FALSE(r.ok()) << c.ref;
    EXPECT_EQ(r.error().message(), c.want) << c.ref;
  }
}

std::string nameFor(const std::string& ref) {
  auto r = resolveLinkTarget("/d/a.md", ref);
  EXPECT_TRUE(r.ok()) << ref;
  if (!r.ok() || !r->target) return "<none>";
  return linkFileName(r->ref, *r->target);
}

TEST(LinkFileName, FromTheLinksPath) {
  struct Case {
    std::string ref, want;
  };
  // Expected names show the rules: query and fragment are ignored, and the last non-empty path
  // segment is used, so "files/" gives "files". Escapes are decoded, and ?, :, ", |, * and tab
  // become '_'. Trailing dots and spaces are trimmed, and "download" is used when nothing is left.
  // Example: "name...%20%20" decodes to "name...  " and trims to "name"; "..." trims to empty and
  // gives "download".
  const Case cases[] = {
      {"https://example.com/files/report.pdf", "report.pdf"},
      {"https://example.com/files/report.pdf?v=2#p", "report.pdf"},
      {"https://example.com/files/", "files"},
      {"https://example.com", "download"},
      {"https://example.com/", "download"},
      {"https://example.com///", "download"},
      {"https://example.com/a%3Fb%3Ac.txt", "a_b_c.txt"},
      {"https://example.com/name...%20%20", "name"},
      {"https://example.com/...", "download"},
      {"https://example.com/%22q%22%7C%2A", "_q___"},
      {"https://example.com/tab%09x", "tab_x"},
      {"docs/guide.txt", "guide.txt"},
      {"docs/", "docs"},
      {"..", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameFor(c.ref), c.want) << c.ref;
}

// A folder of its own for each test.
class TempDir {
 public:
  TempDir() {
    // The pid keeps concurrent test processes apart, and the shared counter keeps several TempDirs
    // within one process apart.
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() / ("tavlo-links-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is returned. Binary mode writes the bytes unchanged.
  std::string file(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
  }
  // Builds a path only; no file is made, for destinations that must not exist yet.
  std::string join(const std::string& name) const { return (path_ / name).string(); }
  // Sorted so the listing compares against a fixed vector; a leftover temporary file from a save
  // would show up as an extra name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small HTTP/1.0 server on 127.0.0.1: /file/<name> answers 200 with a
// body, /hop/<n> redirects to /hop/<n-1> until /hop/0 (200), /missing
// answers 404, /silent reads the request and never answers.
class TestServer {
 public:
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, so bind lets the system pick a free port, which getsockname then reads
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // The thread starts last, after fd_ and port_ are set, because serve reads fd_.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  // serve checks the stop token at least every 50 ms, so the join returns soon. The listening
  // socket is closed only after the join, so serve never polls a closed descriptor.
  ~TestServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }
  // Large enough to take many reads and writes; the trailing "end" makes any truncated copy fail
  // the comparison.
  static inline const std::string kBody = std::string(300000, 'x') + "end";

 private:
  void serve(std::stop_token stop) {
    std::vector<int> held;  // connections that are never answered
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // Reads until the blank line that ends the headers, or until the peer closes or errors; any
      // request body is ignored.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      const size_t sp = req.find(' ');
      // The target sits between the first and second spaces of the request line, e.g. "GET /hop/3
      // HTTP/1.0" gives "/hop/3".
      const std::string target = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      std::string head, body;
      if (target.starts_with("/file/")) {
        head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
        body = kBody;
      } else if (target.starts_with("/hop/")) {
        // /hop/n takes n redirects to reach /hop/0: /hop/10 takes 10 and /hop/11 takes 11.
        const int n = std::stoi(target.substr(5));
        if (n == 0) {
          head = "HTTP/1.0 200 OK\r\n";
          body = "arrived";
        } else {
          head = "HTTP/1.0 302 Found\r\nLocation: /hop/" + std::to_string(n - 1) + "\r\n";
          body = "moved";
        }
      } else if (target == "/silent") {
        // The connection stays open with nothing written, so the client waits on its own limits or
        // stop flag; it is closed only when serve returns.
        held.push_back(c);
        continue;
      } else {
        head = "HTTP/1.0 404 Not Found\r\n";
        body = "no such thing";
      }
      // Content-Length is always sent, and the connection is closed after the reply, as HTTP/1.0
      // allows.
      const std::string out = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      size_t done = 0;
      // write may send only part of the buffer, so the loop continues from the offset written so
      // far.
      while (done < out.size()) {
        const ssize_t n = ::write(c, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(c);
    }
    for (int c : held) ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

// A non-local target whose value is the URL as given.
linkTarget web(const std::string& url) {
  return linkTarget{false, url};
}

// The destination does not exist beforehand; afterwards it must be the only name in the folder, so
// no temporary file remains.
TEST(SaveLinkTarget, DownloadsIntoANewFile) {
  TestServer server;
  TempDir dir;
  const std::string dest = dir.join("report.pdf");
  ASSERT_FALSE(saveLinkTarget(web(server.url("/file/report.pdf")), dest)) << "download";
  EXPECT_EQ(slurp(dest), TestServer::kBody);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"report.pdf"});
}

// Ten redirects are allowed and an eleventh is refused; the refused download leaves no "eleven"
// file.
TEST(SaveLinkTarget, FollowsUpToTenRedirects) {
  TestServer server;
  TempDir dir;
  ASSERT_FALSE(saveLinkTarget(web(server.url("/hop/10")), dir.join("ten")));
  EXPECT_EQ(slurp(dir.join("ten")), "arrived");
  Error e = saveLinkTarget(web(server.url("/hop/11")), dir.join("eleven"));
  EXPECT_EQ(e.message(), "download link: stopped after 10 redirects");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"ten"});
}

// A non-success status must neither truncate nor replace the existing file.
TEST(SaveLinkTarget, FailedStatusLeavesTheFolderAsItWas) {
  TestServer server;
  TempDir dir;
  const std::string dest = dir.file("keep.txt", "old contents");
  Error e = saveLinkTarget(web(server.url("/missing")), dest);
  EXPECT_EQ(e.message(), "download link: HTTP status 404 Not Found");
  EXPECT_EQ(slurp(dest), "old contents");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.txt"});
}

TEST(SaveLinkTarget, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
  TestServer server;
  TempDir dir;
  // Small limits keep the wait short. Only the message prefix is checked, since the rest depends
  // on where the wait ends.
  Error e = saveLinkTarget(web(server.url("/silent")), dir.join("never"), downloadLimits{2, 1});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("download link: ")) << e.message();
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(SaveLinkTarget, StopsWhenTheApplicationCloses) {
  TestServer server;
  TempDir dir;
  std::atomic<bool> stop{false};
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  // The limits are large compared with the 300 ms after which the closer thread sets the flag, so
  // the expected message must come from the flag being noticed during the wait.
  Error e = saveLinkTarget(web(server.url("/silent")), dir.join("never"), downloadLimits{30, 30}, &stop);
  EXPECT_EQ(e.message(), "download link: the application is closing");
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(SaveLinkTarget, ConnectionRefused) {
  // A port that was free a moment ago and has no listener now.
  int port;
  {
    // The server binds a port and closes it when this block ends, leaving a port with no listener,
    // so the connection is refused.
    TestServer gone;
    port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  TempDir dir;
  Error e = saveLinkTarget(web("http://127.0.0.1:" + std::to_string(port) + "/x"), dir.join("x"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("download link: ")) << e.message();
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

TEST(SaveLinkTarget, CopiesLocalFilesAndReplacesInOneStep) {
  TempDir dir;
  // A 1 MiB source plus "tail", so a copy cut short would not compare equal.
  const std::string source = dir.file("source.bin", std::string(1 << 20, 'a') + "tail");
  const std::string dest = dir.file("dest.bin", "previous");
  struct stat before {};
  ASSERT_EQ(::stat(dest.c_str(), &before), 0);
  // A true first field marks the target as a local file path.
  ASSERT_FALSE(saveLinkTarget(linkTarget{true, source}, dest));
  EXPECT_EQ(slurp(dest), slurp(source));
  struct stat after {};
  ASSERT_EQ(::stat(dest.c_str(), &after), 0);
  // A new file took the name: nothing was written into the old one.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"dest.bin", "source.bin"}));
}

TEST(SaveLinkTarget, LocalFailuresLeaveNothingBehind) {
  TempDir dir;
  // Three failures, each named by its step prefix. After each one the listing is unchanged, so any
  // temporary file is removed.
  Error missing = saveLinkTarget(linkTarget{true, dir.join("gone.txt")}, dir.join("out.txt"));
  EXPECT_EQ(missing.message(), "open linked file: open " + dir.join("gone.txt") + ": No such file or directory");
  EXPECT_EQ(dir.names(), std::vector<std::string>{});

  const std::string source = dir.file("s.txt", "x");
  Error noFolder = saveLinkTarget(linkTarget{true, source}, dir.join("no/such/folder/out.txt"));
  EXPECT_TRUE(noFolder.message().starts_with("create temporary link file: open ")) << noFolder.message();
  EXPECT_EQ(dir.names(), std::vector<std::string>{"s.txt"});

  // A folder where the file should go: the move fails, the folder stays.
  fs::create_directories(dir.join("taken/inner"));
  // The destination is a non-empty folder, so renaming the temporary file onto it fails.
  Error taken = saveLinkTarget(linkTarget{true, source}, dir.join("taken"));
  EXPECT_TRUE(taken.message().starts_with("replace saved link: rename ")) << taken.message();
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"s.txt", "taken"}));
}

}  // namespace
}  // namespace tavlo::app
