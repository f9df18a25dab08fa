// The settings file under failing system calls and with hostile content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "../base/fault_loop.h"
#include "base/replace_file.h"
#include "settings/settings.h"

namespace tavlo::settings {
namespace {

namespace fs = std::filesystem;
using sysio::Op;
using tavlo::testing::EachFaultPoint;
using tavlo::testing::FaultLabel;

class SettingsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) oldXdg_ = v;
    char tmpl[] = "/tmp/tavlo-settings-faults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    dir_ = root_ + "/tavlo";
    file_ = dir_ + "/settings.json";
  }
  void TearDown() override {
    fs::remove_all(root_);
    if (oldXdg_)
      setenv("XDG_CONFIG_HOME", oldXdg_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  std::string read() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(std::string_view text) const {
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary) << text;
  }
  int temps() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename().string().starts_with(fsx::kTempPrefix);
    return n;
  }

  std::optional<std::string> oldXdg_;
  std::string root_, dir_, file_;
};

TEST_F(SettingsFaults, AFailedSaveKeepsTheOldFileAndReportsWhatFailed) {
  Config old = Defaults();
  old.Preferences.FontSize = 20;
  ASSERT_TRUE(Save(old).ok());
  const std::string oldBytes = read();
  Config changed = old;
  changed.Preferences.Theme = "light";
  changed.Window = WindowState{10, 20, 800, 600};

  struct Case {
    Op op;
    int error;
    const char* step;
  };
  const Case cases[] = {{Op::Write, ENOSPC, "write"}, {Op::Sync, EIO, "sync"}, {Op::Rename, EACCES, "rename"},
                        {Op::Open, EACCES, "open"}};
  for (const Case& c : cases) {
    const int failing = EachFaultPoint(
        c.op, c.error, [&] { return Save(changed); },
        [&](int n, bool fired, const Error& e) {
          const std::string label = FaultLabel(c.op, n, c.error);
          EXPECT_EQ(temps(), 0) << label;
          Result<Config> now = Load();
          ASSERT_TRUE(now.ok()) << label << ": " << now.error().message();
          if (e) {
            EXPECT_TRUE(fired) << label;
            EXPECT_EQ(e.message(), "write settings: " + std::string(c.step) + " " + file_ + ": " +
                                       std::strerror(c.error))
                << label;
            EXPECT_EQ(read(), oldBytes) << label;
            EXPECT_EQ(*now, old) << label;
          } else {
            EXPECT_EQ(*now, changed) << label;
          }
          ASSERT_FALSE(Save(old)) << label << ": the next save failed";
        });
    EXPECT_GE(failing, 1) << FaultLabel(c.op, 1, c.error) << ": never fired";
  }
}

TEST_F(SettingsFaults, AFailedLoadReportsTheCause) {
  ASSERT_FALSE(Save(Defaults()));
  struct Case {
    Op op;
    int error;
    const char* step;
  };
  for (const Case& c : {Case{Op::Open, EACCES, "open"}, Case{Op::Read, EIO, "read"}}) {
    const int failing = EachFaultPoint(
        c.op, c.error, [&] { return Load(); },
        [&](int n, bool fired, const Result<Config>& r) {
          const std::string label = FaultLabel(c.op, n, c.error);
          ASSERT_EQ(r.ok(), !fired) << label;
          if (!r.ok()) {
            EXPECT_EQ(r.error().message(),
                      "read settings: " + std::string(c.step) + " " + file_ + ": " + std::strerror(c.error))
                << label;
          }
        });
    EXPECT_GE(failing, 1);
  }
}

TEST_F(SettingsFaults, InterruptedCallsAreRepeated) {
  Config cfg = Defaults();
  cfg.Preferences.PreviewZoom = 150;
  {
    sysio::FaultPlan plan({{Op::Open, 1, EINTR}, {Op::Write, 1, EINTR}, {Op::Sync, 1, EINTR}, {Op::Rename, 1, EINTR}});
    ASSERT_FALSE(Save(cfg));
    EXPECT_EQ(plan.Fired(), 4);
  }
  sysio::FaultPlan plan({{Op::Open, 1, EINTR}, {Op::Read, 1, EINTR}});
  Result<Config> r = Load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, cfg);
  EXPECT_EQ(plan.Fired(), 2);
}

// Every field holding a value of the wrong JSON kind, alone and all at once:
// each is a parse error (never a crash or a half-decoded record), which the
// program answers with the defaults.
TEST_F(SettingsFaults, EveryFieldOfTheWrongKindIsAParseError) {
  const char* const cases[] = {
      R"({"window": "wide"})",
      R"({"window": {"x": "1"}})",
      R"({"window": {"y": true}})",
      R"({"window": {"width": [800]}})",
      R"({"window": {"height": {"h": 600}}})",
      R"({"preferences": 7})",
      R"({"preferences": {"theme": 1}})",
      R"({"preferences": {"fontSize": "14"}})",
      R"({"preferences": {"wordWrap": "true"}})",
      R"({"preferences": {"viewMode": ["split"]}})",
      R"({"preferences": {"previewSync": 1}})",
      R"({"preferences": {"previewZoom": false}})",
      R"({"preferences": {"split": "50"}})",
      R"({"preferences": {"autoReloadExternalChanges": {}}})",
      R"({"updater": [true]})",
      R"({"updater": {"enabled": "no"}})",
      R"({"logs": "all"})",
      R"({"logs": {"log_level": 4}})",
      R"({"logs": {"log_level": {"active": 4}}})",
      R"({"logs": {"log_level": {"active": "info", "list": "info"}}})",
      R"({"logs": {"log_level": {"active": "info", "list": [1, 2]}}})",
      R"({"logs": {"store_days": "2"}})",
      R"([])",
      R"("settings")",
      R"({"window": {"x": "a", "y": "b", "width": "c", "height": "d"},
          "preferences": {"theme": 0, "fontSize": "big", "wordWrap": 1, "viewMode": 2, "previewSync": "y",
                          "previewZoom": [], "split": {}, "autoReloadExternalChanges": "n"},
          "updater": {"enabled": 0},
          "logs": {"log_level": [], "store_days": "x"}})",
  };
  for (const char* text : cases) {
    write(text);
    Result<Config> r = Load();
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_TRUE(r.error().message().starts_with("parse settings: ")) << text << "\n" << r.error().message();
  }
}

TEST_F(SettingsFaults, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  fs::create_directories(dir_);
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  Result<Config> r = Load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read settings: read " + file_ + ": not a regular file");
  Error e = Save(Defaults());
  EXPECT_EQ(e.message(), "write settings: open " + file_ + ": not a regular file");
}

}  // namespace
}  // namespace tavlo::settings
