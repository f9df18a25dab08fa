/*
 * Tests highlighter rules. NormalizeHighlighters filters a list down to what the page can draw.
 * SaveHighlighters and LoadHighlighters keep the rules in their own JSON file in the config
 * folder, and the page reaches both through bridge methods. The file tests derive from
 * ConfigDirTest, so XDG_CONFIG_HOME points at a fresh folder and a rule file can be planted by
 * hand. Normalising also happens on save, so a rule with an unknown colour never reaches the file.
 */
#include "app/highlighters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "config_dir.h"
#include "webview/bridge.h"


namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

// Flags default to a plain, case-insensitive, enabled rule. The colour is the second argument here
// but the fourth field in the struct.
HighlighterRule rule(std::string pattern, std::string color, bool regex = false, bool matchCase = false,
                     bool enabled = true) {
  return HighlighterRule{std::move(pattern), regex, matchCase, std::move(color), enabled};
}

TEST(Highlighters, NormalisingKeepsTheRulesThePageCanDraw) {
  std::string longest;
  // é takes two bytes in UTF-8, so this pattern is exactly 1000 bytes and is kept, while the extra
  // x pushes the second rule over the limit.
  for (int i = 0; i < 500; ++i) longest += "é";  // 1000 bytes in 500 characters
  struct Case {
    const char* name;
    std::vector<HighlighterRule> in, want;
  };
  // Colour names must match the palette exactly, in lower case. An empty pattern and a disabled
  // rule are still kept.
  const Case cases[] = {
      {"every palette colour",
       {rule("a", "red"), rule("b", "grey"), rule("c", "teal")},
       {rule("a", "red"), rule("b", "grey"), rule("c", "teal")}},
      {"a colour outside the palette, or spelled otherwise",
       {rule("a", "pink"), rule("b", "RED"), rule("c", ""), rule("d", "blue")},
       {rule("d", "blue")}},
      {"the pattern limit counts bytes", {rule(longest, "red"), rule(longest + "x", "green")}, {rule(longest, "red")}},
      {"an empty pattern and a disabled rule stay",
       {rule("", "red"), rule("x", "blue", true, true, false)},
       {rule("", "red"), rule("x", "blue", true, true, false)}},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeHighlighters(c.in), c.want) << c.name;
}

TEST(Highlighters, AtMostTheFirst64RulesAreKept) {
  std::vector<HighlighterRule> rules;
  // A dropped rule does not count toward the limit, so the rules kept are the valid ones numbered
  // 0 to 63.
  rules.push_back(rule("dropped", "pink"));
  for (int i = 0; i < 70; ++i) rules.push_back(rule(std::to_string(i), "red"));
  const auto out = NormalizeHighlighters(rules);
  ASSERT_EQ(out.size(), kMaxHighlighters);
  EXPECT_EQ(out.front().Pattern, "0");
  EXPECT_EQ(out.back().Pattern, "63");
}

class HighlightersFile : public ConfigDirTest {
 protected:
  void write(const std::string& text) { ConfigDirTest::write("highlighters.json", text); }
};

TEST_F(HighlightersFile, SavedBesideTheSettingsAndReadBack) {
  const std::vector<HighlighterRule> rules = {
      rule("ERROR", "red", false, true),
      rule(R"(time(out)?\s+\d+ms)", "orange", true),
      rule("Überweisung \"quoted\" <tag>", "purple", false, false, false),
  };
  ASSERT_FALSE(SaveHighlighters(rules));
  EXPECT_TRUE(fs::exists(dir_ / "tavlo" / "highlighters.json"));
  // Rules live in a file of their own; saving them must not create settings.json.
  EXPECT_FALSE(fs::exists(dir_ / "tavlo" / "settings.json")) << "the settings file is not touched";
  // The round trip keeps non-ASCII text, quotes, angle brackets and every flag.
  EXPECT_EQ(LoadHighlighters(), rules);
  // What cannot be drawn is not written.
  ASSERT_FALSE(SaveHighlighters({rule("a", "pink"), rule("b", "blue")}));
  EXPECT_EQ(LoadHighlighters(), std::vector<HighlighterRule>{rule("b", "blue")});
}

TEST_F(HighlightersFile, EntriesThatAreNotRulesAreDroppedOnLoad) {
  // Only objects with a string pattern, boolean flags where given, and a palette colour survive.
  // Missing flags take their defaults, as the last entry shows.
  write(R"({"rules": [
      {"pattern": "kept", "regex": true, "matchCase": false, "color": "green", "enabled": false},
      "ERROR", null, 5, [],
      {"pattern": 7, "color": "red"},
      {"pattern": "bad flag", "regex": "yes", "color": "red"},
      {"pattern": "no colour"},
      {"pattern": "pink", "color": "pink"},
      {"pattern": "defaults", "color": "blue"}
  ]})");
  EXPECT_EQ(LoadHighlighters(),
            (std::vector<HighlighterRule>{rule("kept", "green", true, false, false), rule("defaults", "blue")}));
}

TEST_F(HighlightersFile, MissingOrUnreadableFilesHaveNoRules) {
  EXPECT_TRUE(LoadHighlighters().empty()) << "no file";
  // Each of these, and later a folder in the file's place, yields no rules rather than an error.
  // The top level must be an object whose rules key holds a list.
  const std::string texts[] = {
      "",
      "not json",
      R"({"rules": [{"pattern": "cut off", "color": "red"})",
      R"([{"pattern": "a bare list", "color": "red"}])",
      R"({"rules": 5})",
      R"({"rules": {"pattern": "not a list", "color": "red"}})",
  };
  for (const auto& text : texts) {
    write(text);
    EXPECT_TRUE(LoadHighlighters().empty()) << text;
  }
  fs::remove(dir_ / "tavlo" / "highlighters.json");
  fs::create_directory(dir_ / "tavlo" / "highlighters.json");
  EXPECT_TRUE(LoadHighlighters().empty()) << "a folder in its place";
}

TEST_F(HighlightersFile, ThePageSavesAndReadsThemThroughTheBridge) {
  // A full Application supplies the bridge table, and every bound method is moved into a
  // standalone bridge.
  auto app = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
  webview::Bridge bridge;
  for (auto& [name, b] : app->bridgeTable()) bridge.Bind(name, std::move(b));
  // Builds the JSON request the page would send and returns the script the bridge answers with.
  // That script resolves or rejects the promise stored in window._rpc under the given id.
  const auto reply = [&](int id, const std::string& method, const std::string& params) {
    return *bridge.HandleMessage(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" +
                                 params + "}");
  };
  // params is the argument array, here holding one list of rules. The pink rule is normalised away
  // before saving, so the reply resolves with null.
  EXPECT_EQ(reply(1, "SaveHighlighters",
                  R"([[{"pattern":"ERROR","regex":false,"matchCase":true,"color":"red","enabled":true},)"
                  R"({"pattern":"x","regex":false,"matchCase":false,"color":"pink","enabled":true}]])"),
            "window._rpc[1].resolve(null); window._rpc[1] = undefined");
  EXPECT_EQ(
      reply(2, "GetHighlighters", "[]"),
      R"(window._rpc[2].resolve([{"pattern":"ERROR","regex":false,"matchCase":true,"color":"red","enabled":true}]);)"
      " window._rpc[2] = undefined");
  // Something else than a list of rules is refused, and the stored rules stay.
  EXPECT_NE(reply(3, "SaveHighlighters", R"([{"pattern":"ERROR"}])").find("reject"), std::string::npos);
  // The store still holds the one rule saved by the first call.
  EXPECT_EQ(LoadHighlighters().size(), 1u);
}

}  // namespace
}  // namespace tavlo::app
