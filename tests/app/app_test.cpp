#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "logger/logger.h"

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ =
        fs::temp_directory_path() / ("tavlo-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& content) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string join(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(LoadInitial, NoDocument) {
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
  const Case cases[] = {
      {{"--help"}, R"(unknown option "--help")"},
      {{"-x", "a.md"}, R"(unknown option "-x")"},
      {{"START"}, R"(unsupported document: "START")"},
      {{"Start"}, R"(unsupported document: "Start")"},
      {{"start", "x.md"}, R"(unsupported document: "start")"},
      {{"notes.txt"}, R"(unsupported document: "notes.txt")"},
      {{"README"}, R"(unsupported document: "README")"},
      {{"dir.md/file"}, R"(unsupported document: "dir.md/file")"},
      {{""}, R"(unsupported document: "")"},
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
  EXPECT_GT(r.value()->modifiedNs, 0);
}

TEST(LoadInitial, MissingDocumentFailsWithTheReadError) {
  TempDir dir;
  auto r = LoadInitial({dir.join("missing.md")});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("missing.md"), std::string::npos) << r.error().message();
  EXPECT_FALSE(LoadInitial({dir.join("missing.log")}).ok());
}

TEST(BridgeTable, PublishesTheMethodsInOrder) {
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
      "CloseLog",
      "SaveFile",
      "SaveFileAs",
      "CheckFile",
      "ResolveResource",
      "OpenLink",
      "SaveLinkAs",
      "ShowContextMenu",
      "ConfirmDiscard",
      "ConfirmReload",
      "GetPreferences",
      "SavePreferences",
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
  };
  EXPECT_EQ(BridgeMethodNames(), want);
}

struct Arity {
  std::string name;
  size_t arity;
};

TEST(BridgeTable, ArgumentCountsMatchTheMethods) {
  auto app = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
  const Arity want[] = {{"ReportRuntimeEvent", 2},
                        {"GetVersion", 0},
                        {"ReadLog", 3},
                        {"ReplaceLog", 4},
                        {"FindLog", 4},
                        {"PollLogCount", 3},
                        {"SaveFile", 2},
                        {"ResolveResource", 2},
                        {"WindowResize", 1},
                        {"CheckApplicationUpdate", 1}};
  auto table = app->bridgeTable();
  for (const auto& w : want) {
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == w.name; });
    ASSERT_NE(it, table.end()) << w.name;
    EXPECT_EQ(it->second.arity, w.arity) << w.name;
  }
}

TEST(BridgeTable, VersionAndInitialFileResolveWithoutAWindow) {
  files::MarkdownFile doc{"/tmp/a.md", "a.md", "x", 5};
  auto app = Application::New(webassets::Frontend{}, doc, std::string(kVersion));
  webview::Bridge bridge;
  for (auto& [name, b] : app->bridgeTable()) bridge.Bind(name, std::move(b));
  EXPECT_EQ(*bridge.HandleMessage(R"({"id":1,"method":"GetVersion","params":[]})"),
            R"(window._rpc[1].resolve("v0.2.4.9"); window._rpc[1] = undefined)");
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
  auto visible = [](int x, int, int, int) { return x < 5000; };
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

  auto low = initialWindowOptions(settings::WindowState{10, 20, 700, 450}, visible);
  EXPECT_TRUE(low.Center);
  EXPECT_EQ(low.Width, 700u);
  EXPECT_EQ(low.Height, 760u);

  auto gone = initialWindowOptions(settings::WindowState{6000, 20, 800, 600}, visible);
  EXPECT_TRUE(gone.Center);
  EXPECT_EQ(gone.Width, 800u);
}

TEST(RuntimeEvents, LevelsAndCleaning) {
  EXPECT_EQ(runtimeEventRecord("drop-rejected", "image.png"),
            std::make_pair(logger::Level::Warning, std::string("frontend event: drop-rejected: image.png")));
  EXPECT_EQ(runtimeEventRecord("resource-error", "x").first, logger::Level::Error);
  EXPECT_EQ(runtimeEventRecord("unhandled-rejection", "x").first, logger::Level::Error);
  EXPECT_EQ(runtimeEventRecord("Resource-Error", "x").first, logger::Level::Debug);
  EXPECT_EQ(runtimeEventRecord("window-loaded", "x").first, logger::Level::Debug);
  EXPECT_EQ(runtimeEventRecord("k", "a\r\nb\nc").second, "frontend event: k: a  b c");

  const std::string kind(100, 'k');
  EXPECT_EQ(runtimeEventRecord(kind, "").second, "frontend event: " + std::string(80, 'k') + ": ");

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
