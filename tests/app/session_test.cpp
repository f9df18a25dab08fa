#include "app/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

TEST(Session, NormalisingKeepsWhatCanBeReopened) {
  const std::set<std::string> existing = {"/d/a.md", "/d/b.log", "/d/c.md"};
  const auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  struct Case {
    const char* name;
    Session in, want;
  };
  const Case cases[] = {
      {"kept as is", {{"/d/a.md", "/d/b.log"}, 1, {"/d/c.md"}}, {{"/d/a.md", "/d/b.log"}, 1, {"/d/c.md"}}},
      {"a vanished file is dropped and the active index follows its document",
       {{"/gone.md", "/d/a.md", "/d/b.log"}, 2, {}},
       {{"/d/a.md", "/d/b.log"}, 1, {}}},
      {"the active document vanished", {{"/d/a.md", "/gone.md"}, 1, {}}, {{"/d/a.md"}, -1, {}}},
      {"relative, empty and repeated paths", {{"a.md", "", "/d/a.md", "/d/a.md"}, 3, {"c.md", "/d/c.md", "/d/c.md"}},
       {{"/d/a.md"}, -1, {"/d/c.md"}}},
      {"an index out of range", {{"/d/a.md"}, 7, {}}, {{"/d/a.md"}, -1, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSession(c.in, exists), c.want) << c.name;
}

TEST(Session, RecentFilesAreCapped) {
  Session s;
  for (int i = 0; i < 30; ++i) s.Recent.push_back("/r/" + std::to_string(i) + ".md");
  const Session out = NormalizeSession(s, [](const std::string&) { return true; });
  ASSERT_EQ(out.Recent.size(), kMaxRecentFiles);
  EXPECT_EQ(out.Recent.front(), "/r/0.md");
}

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavlo-session-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "docs");
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string doc(const std::string& name) {
    const fs::path p = dir_ / "docs" / name;
    std::ofstream(p) << "# " << name << "\n";
    return p.string();
  }
  fs::path dir_;
};

TEST_F(SessionFile, SavedBesideTheSettingsAndReadBack) {
  const Session s{{doc("a.md"), doc("b.md")}, 1, {doc("c.md")}};
  ASSERT_FALSE(SaveSession(s));
  EXPECT_TRUE(fs::exists(dir_ / "tavlo" / "session.json"));
  EXPECT_FALSE(fs::exists(dir_ / "tavlo" / "settings.json")) << "the settings file is not touched";
  EXPECT_EQ(LoadSession(), s);
}

TEST_F(SessionFile, UnreadableOrWrongFilesGiveAnEmptySession) {
  const std::string a = doc("a.md");
  fs::create_directories(dir_ / "tavlo");
  const std::string texts[] = {
      "", "not json", "[1,2]", R"({"documents": 5, "active": "x", "recent": {}})",
  };
  for (const auto& text : texts) {
    std::ofstream(dir_ / "tavlo" / "session.json", std::ios::trunc) << text;
    EXPECT_EQ(LoadSession(), Session{}) << text;
  }
  // One wrong field does not lose the others.
  std::ofstream(dir_ / "tavlo" / "session.json", std::ios::trunc)
      << R"({"documents": [")" << a << R"("], "active": "first", "recent": [")" << a << R"("]})";
  EXPECT_EQ(LoadSession(), (Session{{a}, -1, {a}}));
}

}  // namespace
}  // namespace tavlo::app
