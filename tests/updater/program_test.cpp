// The updater program against a release server on 127.0.0.1 run by the test,
// with a signing key made by the test and stamped into a copy of the program.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "updater/program/release.h"
#include "updater/updater.h"

namespace tavlo::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error, which waitForFile relies on while the file is not there yet.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A minimal HTTP/1.0 server on 127.0.0.1: fixed bodies by path; a body may be
// cut off after half of it while announcing its full length.
class ReleaseServer {
 public:
  // The address is left with port 0, so the kernel picks a free port, which getsockname reads back
  // into port_. The serving thread starts only after listen, so its first accept already has a
  // listening socket.
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the socket is shut down and closed. The accept that then fails sends serve
  // back to its loop test, where it sees stop_ and returns, so join does not block.
  ~ReleaseServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }
  // Replaces any earlier body for the same path. It takes mu_ because serve reads files_ on its
  // own thread while a test publishes.
  void put(const std::string& p, std::string body, bool cutHalfway = false) {
    std::lock_guard lock(mu_);
    files_[p] = {std::move(body), cutHalfway};
  }

 private:
  // Serves one request per connection. It reads until the blank line that ends the headers and
  // takes the path between the first two spaces, so "GET /manifest.json HTTP/1.0" gives
  // "/manifest.json". Closing the connection marks the end of the body, as HTTP/1.0 allows.
  void serve() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Fails once the destructor has shut the socket down; continue re-checks stop_.
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // The client closed or the read failed: the path is taken from whatever arrived.
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      const size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
      const std::string p = sp == std::string::npos ? "" : req.substr(sp + 1, sp2 - sp - 1);
      std::string resp;
      {
        std::lock_guard lock(mu_);
        auto it = files_.find(p);
        // Unknown paths, including an empty one from a malformed request line, get a 404 with no
        // body.
        if (it == files_.end()) {
          resp = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        } else {
          const auto& [body, cut] = it->second;
          // With cut set, a 10-byte body announces Content-Length: 10 but sends 5 bytes before the
          // close, so the client sees a short body.
          resp = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                 (cut ? body.substr(0, body.size() / 2) : body);
        }
      }
      // Loops over partial sends. MSG_NOSIGNAL keeps a client that has already gone from raising
      // SIGPIPE in the test process.
      for (size_t off = 0; off < resp.size();) {
        const ssize_t n = ::send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor's thread and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  // Path to body and cut-halfway flag; guarded by mu_.
  std::map<std::string, std::pair<std::string, bool>> files_;
  std::thread thread_;
};

// One regular file for makeArchive; the default mode 0755 keeps scripts executable once extracted.
struct Entry {
  std::string name;
  std::string content;
  int mode = 0755;
};

// Builds a gzip-compressed pax tar in a fixed 64 << 20 = 67,108,864-byte memory buffer. used
// receives the bytes written, so the archive must fit in that buffer.
std::string makeArchive(const std::vector<Entry>& entries) {
  std::vector<char> buf(64 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, e.mode);
    archive_write_header(a, en);
    archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Hex SHA-256 of the bytes, the form publish puts into the manifest.
std::string sha256(const std::string& bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return toHex(out, sizeof out);
}

// The restarted application writes its file from a detached process.
bool waitForFile(const fs::path& p) {
  // Waits up to 500 × 10 ms = 5 s for the file to appear.
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  // It is written by a shell redirection: wait for the line to be complete.
  for (int i = 0; i < 100 && readFile(p.string()).find('\n') == std::string::npos; ++i) {
    // Allows up to a further 100 × 10 ms = 1 s for the newline.
    std::this_thread::sleep_for(10ms);
  }
  // True once the file exists, even if its line is still incomplete.
  return fs::exists(p);
}

// status stays -1 when the process did not exit normally, for example when a signal ended it.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs cmd through the shell. stdout is read from the pipe, and stderr goes to a file named after
// this process. That file is read only after pclose, so it is complete, and runs within one
// process must not overlap.
RunResult run(const std::string& cmd) {
  RunResult r;
  const std::string errFile = "/tmp/tavlo-updater-program-err-" + std::to_string(::getpid());
  FILE* f = ::popen((cmd + " 2>" + errFile).c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) r.out.append(buf, n);
  const int st = ::pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = readFile(errFile);
  fs::remove(errFile);
  return r;
}

// A temporary installation with a stamped updater and a test key pair.
class ProgramTest : public ::testing::Test {
 protected:
  // Gives each test its own folder, with a key pair, the old application, a copy of the updater
  // stamped with the public key, and updater.json pointing at this test's server. The snapshot
  // comes last so it covers all of these.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // Makes names distinct for tests run in the same process, whose pid is the same.
    static int counter = 0;
    base_ = fs::temp_directory_path() /
            ("tavlo-updater-program-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    install_ = base_ / "tavlo";
    fs::create_directories(install_ / "updater");
    crypto_sign_keypair(pk_.data(), sk_.data());
    // The old application: a script that records that it was started.
    writeExecutable(install_ / "tavlo", "#!/bin/sh\necho old \"$@\" > \"$(dirname \"$0\")/../started\"\n");
    // UPDATER_MD itself stays unstamped; only this copy gets the key.
    fs::copy_file(UPDATER_MD, install_ / "updater/updater-md");
    ASSERT_EQ(run(std::string(RELEASE_TOOL) + " set-key " + (install_ / "updater/updater-md").string() + " " +
                  toHex(pk_.data(), pk_.size()))
                  .status,
              0);
    std::ofstream(install_ / "updater/updater.json")
        << "{\"manifestUrl\": \"" << server_.url("/manifest.json") << "\"}\n";
    snapshot_ = tree();
  }
  void TearDown() override { fs::remove_all(base_); }

  static void writeExecutable(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    // owner_all replaces the permissions with 0700.
    fs::permissions(p, fs::perms::owner_all);
  }

  // Publishes an archive under a manifest; `tamper` may change the manifest
  // after signing.
  void publish(const std::string& version, const std::string& archive, bool cut = false,
               const std::function<void(Manifest&)>& tamper = nullptr) {
    // The signature is made over the version and the hash only. tamper runs after signing, so the
    // signature does not cover what it changes.
    Manifest m{version, server_.url("/tavlo.tar.gz"), sha256(archive), ""};
    m.Signature = signManifest(m.Version, m.SHA256, sk_).value();
    if (tamper) tamper(m);
    server_.put("/manifest.json", manifestJSON(m));
    server_.put("/tavlo.tar.gz", archive, cut);
  }

  std::string newRelease() {
    // The new release carries the stamped updater, so the updater installed after the swap still
    // holds the test key.
    return makeArchive({{"tavlo", "#!/bin/sh\necho new \"$@\" > \"$(dirname \"$0\")/../started\"\n"},
                        {"updater/updater-md", readFile((install_ / "updater/updater-md").string())}});
  }

  RunResult updater(const std::string& args) {
    // Logs go under base_/logs, which tree() skips, so log writes never count as a change to the
    // installation.
    return run((install_ / "updater/updater-md").string() + " " + args + " --logs-dir " + (base_ / "logs").string() +
               " --logs-level debug --logs-clear 2");
  }

  // Every file below the base folder with its content, for "unchanged".
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      if (e.path().string().find("/logs") != std::string::npos) continue;
      // Directories are recorded as "<dir>", so even an added empty folder differs from the
      // snapshot.
      out[fs::relative(e.path(), base_).string()] = e.is_regular_file() ? readFile(e.path().string()) : "<dir>";
    }
    return out;
  }

  ReleaseServer server_;
  fs::path base_, install_;
  PublicKey pk_;
  SecretKey sk_;
  std::map<std::string, std::string> snapshot_;
};

// Each case republishes over the previous manifest. --check prints true or false on stdout and
// exits 0; a signature that fails to verify exits 1 with nothing on stdout. "v99.0" also exercises
// the leading v.
TEST_F(ProgramTest, CheckAnswers) {
  struct Case {
    const char* name;
    std::string version;
    std::function<void(Manifest&)> tamper;
    int status;
    std::string out;
  };
  const std::string installed(installedVersion());
  const Case cases[] = {
      {"newer", "v99.0", nullptr, 0, "true\n"},
      {"same", installed, nullptr, 0, "false\n"},
      {"older", "0.0.1", nullptr, 0, "false\n"},
      {"version changed after signing", "0.0.1", [](Manifest& m) { m.Version = "99.0"; }, 1, ""},
      {"signature of another key", "99.0",
       [](Manifest& m) {
         // A second key pair: its signature is well formed but does not match the stamped key.
         PublicKey pk;
         SecretKey sk;
         crypto_sign_keypair(pk.data(), sk.data());
         m.Signature = signManifest(m.Version, m.SHA256, sk).value();
       },
       1, ""},
  };
  for (const auto& c : cases) {
    publish(c.version, "archive", false, c.tamper);
    const RunResult r = updater("--check");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("signature does not match the release key"), std::string::npos) << r.err;
    }
  }
  EXPECT_NE(readFile((base_ / "logs/updater.log").string()).find("[INFO] check: installed"), std::string::npos);
}

TEST_F(ProgramTest, CheckFailsWithoutServerOrKey) {
  // A body that is not JSON.
  server_.put("/manifest.json", "not json");
  RunResult r = updater("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("manifest: not a JSON object"), std::string::npos) << r.err;

  // A program with no key stamped in trusts nothing.
  fs::copy_file(UPDATER_MD, install_ / "updater/updater-md", fs::copy_options::overwrite_existing);
  publish("99.0", "archive");
  r = updater("--check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no release key is built into this updater"), std::string::npos) << r.err;
  // A refused upgrade still restarts the old application with the given command, as "old start"
  // shows.
  r = updater("--upgrade --cmd 'tavlo start'");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(waitForFile(base_ / "started"));
  EXPECT_EQ(readFile((base_ / "started").string()), "old start\n");
}

// The application reads the slot that release-tool stamps, in the real
// program: unstamped, a build has no updates to look for.
TEST_F(ProgramTest, TheApplicationSeesWhetherAKeyWasStamped) {
  // UPDATER_MD is the unstamped build; only the copy made in SetUp carries the key.
  EXPECT_EQ(updater::readReleaseKeyState(UPDATER_MD), updater::ReleaseKeyState::Missing);
  EXPECT_EQ(updater::readReleaseKeyState((install_ / "updater/updater-md").string()),
            updater::ReleaseKeyState::Present);
}

// A log retention that is not a whole number is refused before anything
// runs; read as zero it would shorten the retention to one day.
TEST(ProgramArgs, LogRetentionMustBeANumber) {
  const struct {
    const char* days;
    int status;  // 1: parsed, then refused for want of a key; 2: argument error
  } cases[] = {{"7", 1}, {"0", 1}, {"-3", 1}, {"abc", 2}, {"", 2}, {"7x", 2}, {"99999999999999999999", 2}};
  for (const auto& c : cases) {
    // Single quotes make the shell pass even the empty value as one argument.
    const RunResult r = run(std::string(UPDATER_MD) + " --check --logs-clear '" + c.days + "'");
    EXPECT_EQ(r.status, c.status) << c.days << ": " << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err, std::string("updater-md: --logs-clear needs a number of days, not \"") + c.days + "\"\n");
    }
  }
}

TEST_F(ProgramTest, UpgradeSwapsTheInstallationAndRestarts) {
  publish("99.0", newRelease());
  const RunResult r = updater("--upgrade --cmd 'tavlo start'");
  ASSERT_EQ(r.status, 0) << r.err << readFile((base_ / "logs/updater.log").string());
  EXPECT_NE(readFile((install_ / "tavlo").string()).find("echo new"), std::string::npos);
  // The installation's own configuration moved with it.
  EXPECT_EQ(readFile((install_ / "updater/updater.json").string()), snapshot_.at("tavlo/updater/updater.json"));
  ASSERT_TRUE(waitForFile(base_ / "started"));
  EXPECT_EQ(readFile((base_ / "started").string()), "new start\n");
  // Nothing is left beside the installation.
  for (const auto& e : fs::directory_iterator(base_)) {
    EXPECT_TRUE(e.path().filename() == "tavlo" || e.path().filename() == "started" || e.path().filename() == "logs")
        << e.path();
  }
}

// After each case, started and the logs are removed so the next case starts from the snapshot
// state. tree() must then equal the snapshot taken in SetUp.
TEST_F(ProgramTest, RefusedUpgradesLeaveTheInstallationUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> publishIt;
    std::string wantLog;
  };
  const std::string good = newRelease();
  const Case cases[] = {
      {"archive checksum differs",
       [&] {
         publish("99.0", good);
         // Served after publish, so the manifest holds the hash of good while the archive has one
         // extra byte.
         server_.put("/tavlo.tar.gz", good + "x");
       },
       "does not match the manifest's"},
      {"manifest signature does not match",
       [&] { publish("99.0", good, false, [](Manifest& m) { m.SHA256 = std::string(64, 'a'); }); },
       "signature does not match the release key"},
      {"download cut off half-way", [&] { publish("99.0", good, true); }, "download "},
      {"entry outside the release",
       [&] {
         // "../evil" names a path above the extraction folder.
         publish("99.0", makeArchive({{"../evil", "x"}, {"tavlo", "#!/bin/sh\n"}}));
       },
       "leads outside the release"},
      {"release without the application",
       [&] {
         publish("99.0", makeArchive({{"updater/updater-md", "#!/bin/sh\n"}}));
       },
       "release archive lacks tavlo"},
      {"not newer", [&] { publish(std::string(installedVersion()), good); }, "no newer release"},
  };
  for (const auto& c : cases) {
    c.publishIt();
    const RunResult r = updater("--upgrade --cmd 'tavlo start'");
    EXPECT_EQ(r.status, 1) << c.name;
    // The unchanged application is started again.
    EXPECT_TRUE(waitForFile(base_ / "started")) << c.name;
    EXPECT_EQ(readFile((base_ / "started").string()), "old start\n") << c.name;
    fs::remove(base_ / "started");
    EXPECT_EQ(tree(), snapshot_) << c.name;
    const std::string log = readFile((base_ / "logs/updater.log").string());
    EXPECT_NE(log.find("upgrade failed; the installation is unchanged: "), std::string::npos) << c.name;
    EXPECT_NE(log.find(c.wantLog), std::string::npos) << c.name << "\n" << log;
    fs::remove_all(base_ / "logs");
  }
  // Checks that no evil file appeared beside the installation.
  EXPECT_FALSE(fs::exists(base_ / "evil"));
}

// Gives 1, 0 or -1, or nullopt when either side does not parse. A leading v is ignored, trailing
// zero parts compare equal, parts compare as numbers (0.10 > 0.9), and a missing part counts as
// zero, so "1" < "1.0.1". Empty strings, empty parts and non-numeric parts give nullopt.
TEST(ReleaseFormat, CompareVersions) {
  EXPECT_EQ(compareVersions("0.2.5", "0.2.4.9"), 1);
  EXPECT_EQ(compareVersions("v0.2.4.9", "0.2.4.9"), 0);
  EXPECT_EQ(compareVersions("0.2.4.9.0", "0.2.4.9"), 0);
  EXPECT_EQ(compareVersions("0.10", "0.9"), 1);
  EXPECT_EQ(compareVersions("1", "1.0.1"), -1);
  EXPECT_EQ(compareVersions("1.x", "1"), std::nullopt);
  EXPECT_EQ(compareVersions("", "1"), std::nullopt);
  EXPECT_EQ(compareVersions("1..2", "1"), std::nullopt);
}

}  // namespace
}  // namespace tavlo::release
