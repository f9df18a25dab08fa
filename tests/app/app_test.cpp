/*
 * Tests the application layer without opening a window. They cover how command-line arguments
 * choose the first document, the script that hands its name and first lines to the page, the
 * bridge's method list and argument counts, window placement options, and runtime-event logging. A
 * fixture with its own XDG_CONFIG_HOME drives the preference and update commands through the
 * bridge. TempDir gives each test a fresh folder, and ShippedUpdater swaps the default update
 * service's operations for counters and restores them afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "base/json.h"
#include "base/path.h"
#include "logger/logger.h"
#include "updater/key_slot.h"

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process ID and a per-process counter, so parallel test processes and
// several TempDirs in one test never share a folder; the folder and everything in it are removed
// on destruction.
class TempDir {
 public:
  TempDir() {
    path_ =
        fs::temp_directory_path() / ("tavlo-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Binary mode keeps embedded NUL bytes and line ends exactly as given; the full path is
  // returned.
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Only builds the path and creates nothing, for files that must not exist or are made some other
  // way.
  std::string join(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(LoadInitial, NoDocument) {
  // No arguments and a lone "start" both succeed with no document.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"start"}}) {
    auto r = LoadInitial(args);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r.value().has_value());
  }
}

TEST(LoadInitial, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The messages are matched exactly. Options are rejected by name and an empty path is
  // unsupported. Any other word is statted relative to the current directory, so "start" followed
  // by a document is taken as a file name.
  const Case cases[] = {
      {{"--help"}, R"(unknown option "--help")"},
      {{"-x", "a.md"}, R"(unknown option "-x")"},
      {{""}, R"(unsupported document: "")"},
      // Not special: any other name is a log, which must exist.
      {{"START"}, "stat " + (fs::current_path() / "START").string() + ": No such file or directory"},
      {{"start", "x.md"}, "stat " + (fs::current_path() / "start").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = LoadInitial(c.args);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(LoadInitial, ReadsMarkdownAndIgnoresFurtherArguments) {
  TempDir dir;
  const std::string a = dir.file("a.md", "# A\n");
  // Only the first argument is read; b.md is never created, yet loading succeeds.
  auto r = LoadInitial({a, dir.join("b.md")});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->content, "# A\n");
  EXPECT_EQ(r.value()->name, "a.md");
}

TEST(LoadInitial, DescribesLogWithoutReadingIt) {
  TempDir dir;
  const std::string log = dir.file("SERVER.LOG", "line 1\nline 2\n");
  auto r = LoadInitial({log});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->content, "");
  EXPECT_EQ(r.value()->name, "SERVER.LOG");
  // A positive time shows the log was statted even though its content was not read.
  EXPECT_GT(r.value()->modifiedNs, 0);
}

// The page reads the start file's name from a script it did not write: the
// name must stay a JSON string whatever it holds.
TEST(StartFileScript, NamesTheInitialDocumentAsData) {
  // Without a document the script is empty.
  EXPECT_EQ(StartFileScript(std::nullopt), "");
  struct Case {
    std::string path, name;
    bool log;
  };
  // The third case holds a quote, a closing script tag and a backslash, and the fourth holds
  // Cyrillic and U+2028; each must come back unchanged from the JSON.
  const Case cases[] = {
      {"/var/log/app.log", "app.log", true},
      {"/home/u/notes.md", "notes.md", false},
      {"/tmp/a\"</script><b>\\.log", "a\"</script><b>\\.log", true},
      {"/tmp/Ольга\u2028.txt", "Ольга\u2028.txt", true},
  };
  const std::string prefix = "window.__tavloStartFile = ";
  for (const Case& c : cases) {
    const std::string script = StartFileScript(files::MarkdownFile{c.path, c.name, "", 1});
    // rfind at position 0 returning 0 means the script starts with the prefix.
    ASSERT_EQ(script.rfind(prefix, 0), 0U) << script;
    ASSERT_EQ(script.back(), ';');
    // Plain ASCII: no line separator or other character a script could take as code.
    for (const char ch : script) EXPECT_LT(static_cast<unsigned char>(ch), 0x80U) << script;
    // Strips the prefix and the trailing semicolon, leaving only the JSON value to parse.
    auto v = json::Parse(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1));
    ASSERT_TRUE(v.ok()) << script;
    EXPECT_EQ(v.value()["path"], c.path);
    EXPECT_EQ(v.value()["name"], c.name);
    EXPECT_EQ(v.value()["log"], c.log);
  }
  // A name that is not UTF-8 still gives a script, with the bad bytes replaced.
  const std::string bad = StartFileScript(files::MarkdownFile{"/tmp/\xff.log", "\xff.log", "", 1});
  // The replacement character appears as an escape because the script must stay ASCII.
  EXPECT_NE(bad.find("\\ufffd.log"), std::string::npos) << bad;
}

TEST(FirstLines, AreTheScreenfulTheViewerWillShow) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string name, head;
    bool whole;
    Lines want;
  };
  // kFirstLineBytes - 1 letters followed by the two-byte é: the cut at kFirstLineBytes would split
  // é, so the expected line keeps only the letters.
  const std::string longLine = std::string(kFirstLineBytes - 1, 'a') + "\xc3\xa9tail";
  const Case cases[] = {
      {"line ends of either kind", "one\r\ntwo\nthree\n", true, {"one", "two", "three"}},
      {"a last line without its end, whole file", "one\ntwo", true, {"one", "two"}},
      {"a line cut by the read is left out", "one\ntw", false, {"one"}},
      {"empty lines kept", "a\n\nb\n", true, {"a", "", "b"}},
      {"UTF-8 byte-order mark dropped", "\xef\xbb\xbfone\n", true, {"one"}},
      {"UTF-16 left to the viewer", std::string("\xff\xfeo\0n\0", 6), true, {}},
      {"binary left to the viewer", std::string("PK\x03\x04\0\0", 6), true, {}},
      {"a long line cut, not inside a character", longLine + "\n", true, {std::string(kFirstLineBytes - 1, 'a')}},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLines(c.head, c.whole), c.want) << c.name;

  std::string many;
  for (int i = 0; i < 500; ++i) many += "line\n";
  // 500 lines come back as kFirstLinesMax lines.
  EXPECT_EQ(FirstLines(many, true).size(), kFirstLinesMax);
}

TEST(StartFileScript, CarriesALogsFirstLines) {
  TempDir dir;
  const std::string prefix = "window.__tavloStartFile = ";
  // Parses the value part of the script. A failed parse gives an empty Value, so the checks that
  // follow fail instead of reading a missing result.
  auto parse = [&](const std::string& path) {
    const std::string script = StartFileScript(files::MarkdownFile{path, "x", "", 1});
    auto v = json::Parse(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1));
    EXPECT_TRUE(v.ok()) << script;
    return v.ok() ? v.value() : json::Value();
  };
  // Lines keep their markup and the U+2028 exactly; the JSON encoding keeps them as data.
  EXPECT_EQ(parse(dir.file("app.log", "first <b>\nsecond \xe2\x80\xa8\n"))["lines"],
            json::Value::array({"first <b>", "second \xe2\x80\xa8"}));
  // Markdown comes whole a moment later; only logs carry lines.
  EXPECT_FALSE(parse(dir.file("notes.md", "# N\n")).contains("lines"));
  // A FIFO is not read (nor waited on); a file gone since is simply not shown early.
  const std::string fifo = dir.join("pipe.log");
  // A FIFO with no writer would block a reader, so the test would hang if the pipe were opened for
  // reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(parse(fifo)["lines"], json::Value::array());
  EXPECT_EQ(parse(dir.join("gone.log"))["lines"], json::Value::array());
}

// Whatever is not Markdown is a log, whatever its name; a directory is not.
TEST(LoadInitial, AnyOtherFileIsDescribedAsALog) {
  TempDir dir;
  // The content includes a NUL byte; an empty content field shows the file was not read.
  for (const std::string name : {"notes.txt", "README", "app.log.1", "app.log.2024-12-01", "data.csv"}) {
    auto r = LoadInitial({dir.file(name, std::string("not read\0", 9))});
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().message();
    ASSERT_TRUE(r.value().has_value()) << name;
    EXPECT_EQ(r.value()->name, name);
    EXPECT_EQ(r.value()->content, "") << name;
  }
  // A folder with a Markdown-style name does not make the file inside it Markdown; the file is
  // named by its last component.
  fs::create_directories(dir.join("dir.md"));
  dir.file("dir.md/file", "x");
  auto inFolder = LoadInitial({dir.join("dir.md/file")});
  ASSERT_TRUE(inFolder.ok()) << inFolder.error().message();
  EXPECT_EQ(inFolder.value()->name, "file");
  fs::create_directories(dir.join("logs"));
  // A directory is refused outright, with its quoted path in the message.
  auto folder = LoadInitial({dir.join("logs")});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "not a regular file: \"" + dir.join("logs") + "\"");
}

TEST(LoadInitial, MissingDocumentFailsWithTheReadError) {
  TempDir dir;
  auto r = LoadInitial({dir.join("missing.md")});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("missing.md"), std::string::npos) << r.error().message();
  // A missing log fails as well as missing Markdown.
  EXPECT_FALSE(LoadInitial({dir.join("missing.log")}).ok());
}

TEST(BridgeTable, PublishesTheMethodsInOrder) {
  // The order is compared as well as the names, so adding, removing or moving any bridge method
  // means updating this list.
  const std::vector<std::string> want = {
      "ReportRuntimeEvent",
      "GetVersion",
      "GetInitialFile",
      "OpenFile",
      "ReadFile",
      "OpenLog",
      "ReadLog",
      "ReadLogBefore",
      "ReadLogWindow",
      "StatLog",
      "ReplaceLog",
      "UndoLog",
      "RedoLog",
      "StartLogSave",
      "StartLogSaveAs",
      "PollLogSave",
      "CancelLogSave",
      "FindLog",
      "PollLogSearch",
      "CancelLogSearch",
      "CountLogMatches",
      "PollLogCount",
      "CancelLogCount",
      "FindLogPattern",
      "CountLogPattern",
      "StartLogFilter",
      "PollLogFilter",
      "LogFilterLines",
      "LogFilterIndex",
      "CancelLogFilter",
      "LogCountMap",
      "LogMarks",
      "ToggleLogMark",
      "CloseLog",
      "LogLineAt",
      "LogLineOffset",
      "LogOffsetOfTime",
      "SetLogEncoding",
      "SaveFile",
      "SaveFileAs",
      "CheckFile",
      "ResolveResource",
      "OpenLink",
      "SaveLinkAs",
      "ShowContextMenu",
      "ConfirmDiscard",
      "ConfirmCloseDocument",
      "ConfirmReloadChanged",
      "ConfirmReload",
      "ShowSaveError",
      "ReadPrimarySelection",
      "ConfirmOverwrite",
      "GetPreferences",
      "SavePreferences",
      "GetSession",
      "SaveSession",
      "GetHighlighters",
      "SaveHighlighters",
      "CheckApplicationUpdate",
      "InstallApplicationUpdate",
      "SetDirty",
      "SetBrowserFindEnabled",
      "WindowMinimize",
      "WindowToggleMaximize",
      "WindowClose",
      "WindowDrag",
      "WindowResize",
      "CloseAfterSave",
      "GetRecoveredDocuments",
      "WriteRecoveredDocument",
      "GetRecoveredLogs",
      "DropRecoveredDocument",
      "RecoveryFlushed",
      "ChooseExportFile",
      "WriteExportFile",
      "PrintExportFile",
  };
  EXPECT_EQ(BridgeMethodNames(), want);
}

struct Arity {
  std::string name;
  size_t arity;
};

TEST(BridgeTable, ArgumentCountsMatchTheMethods) {
  // Application without a document; the table is built with no window.
  auto app = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
  const Arity want[] = {{"ReportRuntimeEvent", 2},
                        {"GetVersion", 0},
                        {"ReadLog", 3},
                        {"ReplaceLog", 4},
                        {"FindLog", 4},
                        {"PollLogCount", 3},
                        {"SetLogEncoding", 2},
                        {"SaveFile", 2},
                        {"ResolveResource", 2},
                        {"WindowResize", 1},
                        {"CheckApplicationUpdate", 1},
                        {"FindLogPattern", 6},
                        {"CountLogPattern", 4},
                        {"LogOffsetOfTime", 2},
                        {"StartLogFilter", 4},
                        {"LogFilterLines", 4},
                        {"LogFilterIndex", 3},
                        {"LogCountMap", 3},
                        {"ToggleLogMark", 2},
                        {"GetHighlighters", 0},
                        {"SaveHighlighters", 1},
                        {"ChooseExportFile", 2},
                        {"WriteExportFile", 2},
                        {"PrintExportFile", 2}};
  auto table = app->bridgeTable();
  for (const auto& w : want) {
    // The table is a sequence of name and binding pairs, so each method is found by a linear
    // search over the names.
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == w.name; });
    ASSERT_NE(it, table.end()) << w.name;
    EXPECT_EQ(it->second.arity, w.arity) << w.name;
  }
}

TEST(BridgeTable, VersionAndInitialFileResolveWithoutAWindow) {
  files::MarkdownFile doc{"/tmp/a.md", "a.md", "x", 5};
  auto app = Application::New(webassets::Frontend{}, doc, std::string(kVersion));
  webview::Bridge bridge;
  // Each binding is moved out of the table into the bridge, so the table cannot be bound a second
  // time.
  for (auto& [name, b] : app->bridgeTable()) bridge.Bind(name, std::move(b));
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":1,"method":"GetVersion","params":[]})"),
            R"(window._rpc[1].resolve("v0.2.4.9"); window._rpc[1] = undefined)");
  // Two calls give the same answer: the initial file can be asked for more than once.
  for (int id : {2, 3}) {
    EXPECT_EQ(*bridge.HandleMessage(R"({"id":)" + std::to_string(id) + R"(,"method":"GetInitialFile","params":[]})"),
              "window._rpc[" + std::to_string(id) +
                  R"(].resolve({"path":"/tmp/a.md","name":"a.md","content":"x","modifiedNs":5}); window._rpc[)" +
                  std::to_string(id) + "] = undefined");
  }
  auto none = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
  webview::Bridge empty;
  for (auto& [name, b] : none->bridgeTable()) empty.Bind(name, std::move(b));
  EXPECT_EQ(*empty.HandleMessage(R"({"id":4,"method":"GetInitialFile","params":[]})"),
            "window._rpc[4].resolve(null); window._rpc[4] = undefined");
  // A closed handle fails before any dialog could open.
  EXPECT_EQ(*empty.HandleMessage(R"({"id":5,"method":"StartLogSaveAs","params":[77]})"),
            R"(window._rpc[5].reject("log handle is closed"); window._rpc[5] = undefined)");
}

TEST(InitialWindowOptions, AppliesThePlacementRules) {
  // Any rectangle with x below 5000 counts as visible.
  auto visible = [](int x, int, int, int) { return x < 5000; };
  // A zeroed WindowState falls back to the default size, centred.
  auto first = initialWindowOptions(settings::WindowState{}, visible);
  EXPECT_EQ(first.Title, "Tavlo");
  EXPECT_EQ(first.IconId, 1u);
  EXPECT_EQ(first.Width, 1100u);
  EXPECT_EQ(first.Height, 760u);
  EXPECT_TRUE(first.Center);
  EXPECT_FALSE(first.X.has_value());

  auto saved = initialWindowOptions(settings::WindowState{10, 20, 800, 600}, visible);
  EXPECT_FALSE(saved.Center);
  EXPECT_EQ(saved.X, 10);
  EXPECT_EQ(saved.Y, 20);
  EXPECT_EQ(saved.Width, 800u);

  // The width 700 is at least 640 and is kept. The height 450 is below 480 and becomes 760, and
  // because the saved height is unusable the position is dropped and the window is centred.
  auto low = initialWindowOptions(settings::WindowState{10, 20, 700, 450}, visible);
  EXPECT_TRUE(low.Center);
  EXPECT_EQ(low.Width, 700u);
  EXPECT_EQ(low.Height, 760u);

  // x = 6000 fails the visibility check, so the window is centred while the usable saved size is
  // kept.
  auto gone = initialWindowOptions(settings::WindowState{6000, 20, 800, 600}, visible);
  EXPECT_TRUE(gone.Center);
  EXPECT_EQ(gone.Width, 800u);
}

TEST(RuntimeEvents, LevelsAndCleaning) {
  // Only known kinds get Warning or Error, and kinds match case-sensitively: "Resource-Error"
  // falls to Debug.
  EXPECT_EQ(runtimeEventRecord("drop-rejected", "image.png"),
            std::make_pair(logger::Level::Warning, std::string("frontend event: drop-rejected: image.png")));
  EXPECT_EQ(runtimeEventRecord("resource-error", "x").first, logger::Level::Error);
  EXPECT_EQ(runtimeEventRecord("unhandled-rejection", "x").first, logger::Level::Error);
  EXPECT_EQ(runtimeEventRecord("Resource-Error", "x").first, logger::Level::Debug);
  EXPECT_EQ(runtimeEventRecord("window-loaded", "x").first, logger::Level::Debug);
  // CR and LF each become one space, so "a\r\nb\nc" gives "a  b c".
  EXPECT_EQ(runtimeEventRecord("k", "a\r\nb\nc").second, "frontend event: k: a  b c");

  const std::string kind(100, 'k');
  // A 100-byte kind is cut to 80 bytes.
  EXPECT_EQ(runtimeEventRecord(kind, "").second, "frontend event: " + std::string(80, 'k') + ": ");

  // The cap counts characters, not bytes. 3000 é are 6000 bytes and are cut to 2048 é (4096 bytes)
  // plus "...", while exactly 2048 x's pass whole with no ellipsis.
  std::string detail;
  for (int i = 0; i < 3000; ++i) detail += "\xc3\xa9";  // é, two bytes each
  const std::string logged = runtimeEventRecord("k", detail).second;
  std::string want = "frontend event: k: ";
  for (int i = 0; i < 2048; ++i) want += "\xc3\xa9";
  EXPECT_EQ(logged, want + "...");
  EXPECT_EQ(runtimeEventRecord("k", std::string(2048, 'x')).second, "frontend event: k: " + std::string(2048, 'x'));
}

}  // namespace
}  // namespace tavlo::app

namespace tavlo::app {
namespace {

// Runs the bridge table of a window-less application against a settings
// folder of its own.
class PreferenceCommands : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is redirected before the application is created, so every settings path it
  // resolves falls inside the test folder; TearDown puts the old value back or unsets it.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir_.join("config").c_str(), 1);
    app_ = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
    for (auto& [name, b] : app_->bridgeTable()) bridge_.Bind(name, std::move(b));
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  // Copies each element of the params array into an RPC message and calls the bridge directly,
  // which returns the JSON result instead of a script.
  Result<json::Value> call(const std::string& method, json::Value params) {
    webview::RPCMessage m;
    m.ID = 1;
    m.Method = method;
    for (auto& p : params) m.Params.push_back(p);
    return bridge_.Call(m);
  }
  std::string settingsPath() const { return dir_.join("config/tavlo/settings.json"); }

  // Members are destroyed in reverse order, so the folder is removed only after the bridge and the
  // application are gone.
  TempDir dir_;
  std::optional<std::string> saved_;
  std::unique_ptr<Application> app_;
  webview::Bridge bridge_;
};

TEST_F(PreferenceCommands, DefaultsWithoutASettingsFile) {
  auto got = call("GetPreferences", json::Value::array());
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Every default that GetPreferences reports when no settings file exists.
  const json::Value want = {
      {"theme", "dark"},        {"fontSize", 14},     {"wordWrap", true}, {"viewMode", "split"},
      {"previewSync", true},    {"previewZoom", 100}, {"split", 50},      {"autoReloadExternalChanges", false},
      {"checkForUpdates", true}};
  for (auto& [key, value] : want.items()) EXPECT_EQ(got.value()[key], value) << key;
}

TEST_F(PreferenceCommands, SavedValuesAreNormalisedAndReadBack) {
  // fontSize 40 comes back as 14 on reading, while the other sent values are kept.
  const json::Value sent = {
      {"theme", "light"},     {"fontSize", 40},     {"wordWrap", false}, {"viewMode", "preview"},
      {"previewSync", false}, {"previewZoom", 150}, {"split", 30},       {"autoReloadExternalChanges", true}};
  // "checkForUpdates" is missing: updates are switched off.
  ASSERT_TRUE(call("SavePreferences", json::Value::array({sent})).ok());
  auto got = call("GetPreferences", json::Value::array());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()["theme"], "light");
  EXPECT_EQ(got.value()["fontSize"], 14);
  EXPECT_EQ(got.value()["viewMode"], "preview");
  EXPECT_EQ(got.value()["previewZoom"], 150);
  EXPECT_EQ(got.value()["split"], 30);
  EXPECT_EQ(got.value()["wordWrap"], false);
  EXPECT_EQ(got.value()["autoReloadExternalChanges"], true);
  EXPECT_EQ(got.value()["checkForUpdates"], false);
}

TEST_F(PreferenceCommands, AnUnreadableSettingsFileIsNeverOverwritten) {
  fs::create_directories(dir_.join("config/tavlo"));
  // Invalid JSON in the settings file: reading still gives defaults, but saving must fail and
  // leave the bytes as they were.
  std::ofstream(settingsPath()) << "{ not json";
  auto got = call("GetPreferences", json::Value::array());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()["theme"], "dark");
  auto saved = call("SavePreferences", json::Value::array({json::Value{{"theme", "light"}}}));
  EXPECT_FALSE(saved.ok());
  std::ifstream in(settingsPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

// The updater a build ships, as the default update service finds it; every
// way of running the updater is replaced by a counter, and all is put back.
class ShippedUpdater {
 public:
  // Keeps a reference to the process-wide default service and a copy of the three operations it
  // replaces.
  explicit ShippedUpdater(std::string exe) : service_(updater::DefaultService()), saved_(service_) {
    service_.resolvePaths = [exe = std::move(exe)]() -> Result<updater::Paths> {
      // The directory and its parent are derived from the given executable path.
      return updater::Paths{path::Dir(path::Dir(exe)), "", "tavlo", path::Dir(exe), exe};
    };
    // Every attempt to run the updater or end other windows is counted and fails with a
    // recognisable message.
    service_.startCheck = [this](const updater::Deadline&, const updater::Paths&,
                                 const std::vector<std::string>&) -> Result<std::unique_ptr<updater::checkProcess>> {
      ++runs;
      return Error("the updater was run");
    };
    service_.stopOthers = [this](const std::string&) {
      ++runs;
      return Error("other windows were ended");
    };
  }
  // Puts the saved operations back so later tests get the real service.
  ~ShippedUpdater() {
    service_.resolvePaths = saved_.resolvePaths;
    service_.startCheck = saved_.startCheck;
    service_.stopOthers = saved_.stopOthers;
  }
  int runs = 0;

 private:
  struct Operations {
    explicit Operations(const updater::Service& s)
        : resolvePaths(s.resolvePaths), startCheck(s.startCheck), stopOthers(s.stopOthers) {}
    updater::Service::ResolvePathsFn resolvePaths;
    updater::Service::StartCheckFn startCheck;
    updater::Service::StopOthersFn stopOthers;
  };
  updater::Service& service_;
  Operations saved_;
};

// A fake program: the ELF magic, the key slot marker, kReleaseKeySize copies of keyByte, then
// filler bytes.
std::string updaterProgram(char keyByte) {
  return "\177ELF" + std::string(updater::kReleaseKeySlotMarker) + std::string(updater::kReleaseKeySize, keyByte) +
         "rest of the program";
}

TEST_F(PreferenceCommands, ABuildWithoutAReleaseKeySaysSoAndRunsNothing) {
  const std::string exe = dir_.file("updater-md", updaterProgram('\0'));
  ShippedUpdater shipped(exe);
  auto prefs = call("GetPreferences", json::Value::array());
  ASSERT_TRUE(prefs.ok());
  EXPECT_EQ(prefs.value()["updatesSetUp"], false);
  // updatesSetUp reports the build; checkForUpdates stays the user's own setting.
  EXPECT_EQ(prefs.value()["checkForUpdates"], true) << "the switch itself is left as the user set it";

  const json::Value refused = {{"ok", false}, {"started", false}, {"message", "updates are not set up for this build"}};
  // Automatic and manual checks are refused the same way.
  for (const bool automatic : {true, false}) {
    auto check = call("CheckApplicationUpdate", json::Value::array({automatic}));
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check.value(), refused) << "automatic " << automatic;
  }
  auto install = call("InstallApplicationUpdate", json::Value::array());
  ASSERT_TRUE(install.ok());
  EXPECT_EQ(install.value(), (json::Value{{"ok", false}, {"message", "updates are not set up for this build"}}));
  // No replaced operation ran, so nothing was executed.
  EXPECT_EQ(shipped.runs, 0);
  EXPECT_FALSE(fs::exists(dir_.join("config/tavlo/last-update-check"))) << "a refused request is not the hour's check";

  // The same program once release-tool has stamped a key into it.
  std::ofstream(exe, std::ios::binary | std::ios::trunc) << updaterProgram('\x5a');
  // Preferences read the program again, so updatesSetUp changes without a restart.
  prefs = call("GetPreferences", json::Value::array());
  ASSERT_TRUE(prefs.ok());
  EXPECT_EQ(prefs.value()["updatesSetUp"], true);
  auto check = call("CheckApplicationUpdate", json::Value::array({false}));
  ASSERT_TRUE(check.ok());
  // The check now reaches startCheck, and that operation's error message is what comes back.
  EXPECT_EQ(check.value()["message"], "the updater was run");
  EXPECT_EQ(shipped.runs, 1);
}

}  // namespace
}  // namespace tavlo::app
