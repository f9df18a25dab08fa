#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tavlo::settings {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // Puts the saved value back, or unsets the variable if it had none, so later tests see the
  // environment as it was before the guard was made.
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive the guard; every caller here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// A private configuration folder: XDG_CONFIG_HOME points at a fresh temporary
// folder, so Load and Save work on <tmp>/tavlo/settings.json.
class SettingsFile : public ::testing::Test {
 protected:
  // Runs after the EnvGuard members were built, so they hold the caller's XDG_CONFIG_HOME and HOME
  // before this setenv replaces one of them.
  void SetUp() override {
    char tmpl[] = "/tmp/tavlo-settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    file_ = root_ + "/tavlo/settings.json";
  }
  // Only the folder is removed here; the environment is restored later, when the guards are
  // destroyed with the fixture.
  void TearDown() override { fs::remove_all(root_); }

  // Creates the tavlo folder first, since Load is given files in a folder that SetUp never makes.
  void write(std::string_view text) {
    fs::create_directories(root_ + "/tavlo");
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Loads `text` as the whole file.
  Result<Config> loadText(std::string_view text) {
    write(text);
    return Load();
  }

  // Declared as members so they capture the variables at construction and restore them at
  // destruction, after TearDown; tests that unset HOME stay contained.
  EnvGuard xdg_{"XDG_CONFIG_HOME"};
  EnvGuard home_{"HOME"};
  std::string root_;
  std::string file_;
};

// Exact bytes Save must produce for the defaults: two-space indentation, keys in declaration order
// and one final line feed.
constexpr std::string_view kDefaultFile = R"({
  "window": {
    "x": 0,
    "y": 0,
    "width": 0,
    "height": 0
  },
  "preferences": {
    "theme": "dark",
    "fontSize": 14,
    "wordWrap": true,
    "viewMode": "split",
    "previewSync": true,
    "previewZoom": 100,
    "split": 50,
    "autoReloadExternalChanges": false
  },
  "updater": {
    "enabled": true
  },
  "logs": {
    "log_level": {
      "active": "warning",
      "list": [
        "debug",
        "info",
        "warning",
        "error"
      ]
    },
    "store_days": 2
  }
}
)";

// Path resolution rules: an absolute XDG_CONFIG_HOME is used with its doubled and trailing slashes
// collapsed, an empty or relative one falls back to $HOME/.config, and an empty HOME counts as
// undefined.
TEST(SettingsPath, FollowsXdgConfigHomeThenHome) {
  EnvGuard xdg("XDG_CONFIG_HOME");
  EnvGuard home("HOME");
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string want;  // empty: error expected
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/tavlo/settings.json"},
      {"/cfg//x/", nullptr, "/cfg/x/tavlo/settings.json"},
      {nullptr, "/home/u", "/home/u/.config/tavlo/settings.json"},
      {"", "/home/u", "/home/u/.config/tavlo/settings.json"},
      // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
      {"relative/cfg", "/home/u", "/home/u/.config/tavlo/settings.json"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The ternaries are used only for their side effects, setting or unsetting each variable per
    // case.
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    Result<std::string> p = Path();
    const std::string label = std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)");
    // An empty want marks the error cases, the last two rows, where neither variable yields a
    // folder.
    if (c.want.empty()) {
      ASSERT_FALSE(p.ok()) << label;
      EXPECT_EQ(p.error().message(), "locate user configuration: $XDG_CONFIG_HOME and $HOME are not defined");
    } else {
      ASSERT_TRUE(p.ok()) << label << ": " << p.error().message();
      EXPECT_EQ(*p, c.want) << label;
    }
  }
}

// Both Load and Save must report the same locate error; the fixture's guards put both variables
// back afterwards.
TEST_F(SettingsFile, UnlocatableFolderFailsLoadAndSave) {
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  const std::string want = "locate user configuration: $XDG_CONFIG_HOME and $HOME are not defined";
  EXPECT_EQ(Load().error().message(), want);
  EXPECT_EQ(Save(Defaults()).message(), want);
}

// A missing file is not an error, and Load must not create the tavlo folder while finding that
// out.
TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(*cfg, Defaults());
  EXPECT_FALSE(fs::exists(root_ + "/tavlo"));
}

TEST_F(SettingsFile, DefaultsAreTheDocumentedValues) {
  const Config d = Defaults();
  EXPECT_EQ(d.Window, WindowState{});
  EXPECT_EQ(d.Preferences.Theme, "dark");
  EXPECT_EQ(d.Preferences.FontSize, 14);
  EXPECT_TRUE(d.Preferences.WordWrap);
  EXPECT_EQ(d.Preferences.ViewMode, "split");
  EXPECT_TRUE(d.Preferences.PreviewSync);
  EXPECT_EQ(d.Preferences.PreviewZoom, 100);
  EXPECT_EQ(d.Preferences.Split, 50);
  EXPECT_FALSE(d.Preferences.AutoReloadExternalChanges);
  EXPECT_TRUE(d.Updater.Enabled);
  EXPECT_EQ(d.Logs.LogLevel.Active, "warning");
  EXPECT_EQ(d.Logs.LogLevel.List, (std::vector<std::string>{"debug", "info", "warning", "error"}));
  EXPECT_EQ(d.Logs.StoreDays, 2);
}

// Empty, blank or truncated input all give the same end-of-input message; other malformed text,
// including a top-level array, string or number, only has to carry the json prefix.
TEST_F(SettingsFile, EmptyOrCutOffFileIsAParseError) {
  for (std::string_view text : {"", "  \n", R"({"window": {"x": 1)"}) {
    Result<Config> cfg = loadText(text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().message(), "parse settings: unexpected end of JSON input") << text;
  }
  for (std::string_view text : {"{,}", "{} x", "[1]", "\"text\"", "12"}) {
    Result<Config> cfg = loadText(text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_TRUE(cfg.error().message().starts_with("parse settings: json: ")) << cfg.error().message();
  }
}

// A null document, an empty object and null sections all leave every default in place.
TEST_F(SettingsFile, NullOrEmptyDocumentGivesDefaults) {
  for (std::string_view text :
       {"null", "{}", " {} \n", R"({"window":null,"preferences":null,"updater":null,"logs":null})"}) {
    Result<Config> cfg = loadText(text);
    ASSERT_TRUE(cfg.ok()) << text << ": " << cfg.error().message();
    EXPECT_EQ(*cfg, Defaults()) << text;
  }
}

// Every case decodes one document and then checks either the error text or a
// property of the loaded record.
TEST_F(SettingsFile, DecodingRules) {
  // The error field decides the check: empty means the document must load and check must hold,
  // "json" and "*" check only a message prefix, and anything else must match exactly.
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // exact message; empty: must load
    std::function<bool(const Config&)> check;
  };
  // Wraps a fragment of key-value pairs in a preferences object, so prefs(R"("split":33.3)")
  // becomes {"preferences": {"split":33.3}}.
  const auto prefs = [](std::string body) { return R"({"preferences": {)" + body + "}}"; };
  const auto logs = [](std::string body) { return R"({"logs": {)" + body + "}}"; };
  // Cases run in array order but each loads a fresh file, so none depends on another.
  const Case cases[] = {
      {"present keys replace defaults, absent keep them", prefs(R"("theme":"light","fontSize":20)"), "",
       [](const Config& c) {
         return c.Preferences.Theme == "light" && c.Preferences.FontSize == 20 && c.Preferences.WordWrap &&
                c.Preferences.ViewMode == "split";
       }},
      {"null keeps the default", prefs(R"("fontSize":null,"wordWrap":null)"), "",
       [](const Config& c) { return c.Preferences.FontSize == 14 && c.Preferences.WordWrap; }},
      {"keys ignore letter case", R"({"PREFERENCES": {"FONTSIZE": 12, "viewmode": "editor"}, "Window": {"X": -5}})", "",
       [](const Config& c) {
         // Keys match whatever their letter case, across section names and field names, and a
         // negative window x is taken as is.
         return c.Preferences.FontSize == 12 && c.Preferences.ViewMode == "editor" && c.Window.X == -5;
       }},
      {"a case variant written later overrides", prefs(R"("fontSize":12,"FONTSIZE":13)"), "",
       [](const Config& c) { return c.Preferences.FontSize == 13; }},
      {"unknown keys are ignored", R"({"extra": [1, {"a": 2}], "preferences": {"other": true}})", "",
       [](const Config& c) { return c == Defaults(); }},
      {"font size bounds kept", prefs(R"("fontSize":10,"previewZoom":200)"), "",
       [](const Config& c) { return c.Preferences.FontSize == 10 && c.Preferences.PreviewZoom == 200; }},
      {"font size 32 and zoom 50 kept", prefs(R"("fontSize":32,"previewZoom":50)"), "",
       [](const Config& c) { return c.Preferences.FontSize == 32 && c.Preferences.PreviewZoom == 50; }},
      {"out of range corrected", prefs(R"("fontSize":9,"previewZoom":201,"split":24.9)"), "",
       [](const Config& c) {
         // Out-of-range values are reset to their defaults rather than clamped: fontSize 9 below
         // 10 gives 14, previewZoom 201 above 200 gives 100, split 24.9 below 25 gives 50.
         return c.Preferences.FontSize == 14 && c.Preferences.PreviewZoom == 100 && c.Preferences.Split == 50;
       }},
      {"out of range above corrected", prefs(R"("fontSize":33,"previewZoom":49,"split":75.1)"), "",
       [](const Config& c) {
         // The same resets from the other side: fontSize 33 above 32, previewZoom 49 below 50 and
         // split 75.1 above 75.
         return c.Preferences.FontSize == 14 && c.Preferences.PreviewZoom == 100 && c.Preferences.Split == 50;
       }},
      {"split inside range kept", prefs(R"("split":33.3)"), "",
       [](const Config& c) { return c.Preferences.Split == 33.3; }},
      {"theme and view mode compare case-sensitively", prefs(R"("theme":"Light","viewMode":"Preview")"), "",
       [](const Config& c) { return c.Preferences.Theme == "dark" && c.Preferences.ViewMode == "split"; }},
      {"window bounds may be negative", R"({"window":{"x":-1920,"y":-3,"width":800,"height":600}})", "",
       [](const Config& c) {
         return c.Window == WindowState{-1920, -3, 800, 600};
       }},
      {"level as a plain string keeps the default list", logs(R"("log_level":"  INFO \t")"), "",
       [](const Config& c) {
         // A plain string level is trimmed of spaces and tabs and lowered, so "  INFO \t" becomes
         // "info", and the list keeps its default.
         return c.Logs.LogLevel.Active == "info" && c.Logs.LogLevel.List == Defaults().Logs.LogLevel.List;
       }},
      {"level object without list keeps the default list", logs(R"("log_level":{"active":"error"})"), "",
       [](const Config& c) {
         return c.Logs.LogLevel.Active == "error" && c.Logs.LogLevel.List == Defaults().Logs.LogLevel.List;
       }},
      {"level list words trimmed and lowered, duplicates and order kept",
       logs(R"("log_level":{"Active":" Debug ","LIST":["ERROR"," debug","error"]})"), "",
       [](const Config& c) {
         // List words are trimmed and lowered one by one, while duplicates and their order are
         // kept; key case is ignored inside log_level too.
         return c.Logs.LogLevel.Active == "debug" &&
                c.Logs.LogLevel.List == std::vector<std::string>{"error", "debug", "error"};
       }},
      {"list null keeps the default list", logs(R"("log_level":{"active":"info","list":null})"), "",
       [](const Config& c) { return c.Logs.LogLevel.List == Defaults().Logs.LogLevel.List; }},
      {"store days has no upper bound", logs(R"("store_days":100000)"), "",
       [](const Config& c) { return c.Logs.StoreDays == 100000; }},

      {"fraction for an integer", prefs(R"("fontSize":14.5)"),
       "parse settings: json: cannot unmarshal number 14.5 into value of type int64 (field Preferences.fontSize) "
       "(field Config.preferences)",
       nullptr},
      {"exponent for an integer", prefs(R"("fontSize":1e1)"), "*", nullptr},
      {"integer as a string", prefs(R"("fontSize":"14")"), "*", nullptr},
      {"window out of 32-bit range", R"({"window":{"width":2147483648}})", "*", nullptr},
      {"boolean of the wrong kind", R"({"updater":{"enabled":"yes"}})", "*", nullptr},
      {"section of the wrong kind", R"({"preferences":[]})", "*", nullptr},
      {"split too large for a double", prefs(R"("split":1e400)"), "json", nullptr},
      {"level null", logs(R"("log_level":null)"),
       "parse settings: select setting must be a string or an object with active and list", nullptr},
      {"level number", logs(R"("log_level":3)"),
       "parse settings: select setting must be a string or an object with active and list", nullptr},
      {"level array", logs(R"("log_level":["info"])"),
       "parse settings: select setting must be a string or an object with active and list", nullptr},
      {"level object with an extra key", logs(R"("log_level":{"active":"info","colour":"red"})"),
       R"(parse settings: json: unknown field "colour")", nullptr},
      {"level wins over an earlier type error", R"({"window":{"x":"a"},"logs":{"log_level":true}})",
       "parse settings: select setting must be a string or an object with active and list", nullptr},
      {"store days zero", logs(R"("store_days":0)"), "logs.store_days must be greater than zero", nullptr},
      {"store days negative", logs(R"("store_days":-1)"), "logs.store_days must be greater than zero", nullptr},
      {"active not a level", logs(R"("log_level":"verbose")"),
       "logs.log_level.active must be debug, info, warning, or error", nullptr},
      {"warn is not a level", logs(R"("log_level":"warn")"),
       "logs.log_level.active must be debug, info, warning, or error", nullptr},
      {"empty list", logs(R"("log_level":{"active":"info","list":[]})"), "logs.log_level.list cannot be empty",
       nullptr},
      {"active missing from list", logs(R"("log_level":{"active":"debug","list":["info"]})"),
       "logs.log_level.active must be present in list", nullptr},
      {"unknown list word reported even when active is missing too",
       logs(R"("log_level":{"active":"debug","list":["info"," Trace\t"]})"),
       R"(logs.log_level.list contains unknown value "trace")", nullptr},
      {"store days checked before the level", logs(R"("store_days":0,"log_level":"nonsense")"),
       "logs.store_days must be greater than zero", nullptr},
  };
  // Each case rewrites the file through loadText, so the previous case's document never leaks into
  // the next.
  for (const auto& c : cases) {
    Result<Config> cfg = loadText(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message();
      EXPECT_TRUE(c.check(*cfg)) << c.name;
    } else {
      ASSERT_FALSE(cfg.ok()) << c.name;
      if (c.error == "json") {
        EXPECT_TRUE(cfg.error().message().starts_with("parse settings: json: "))
            << c.name << ": " << cfg.error().message();
      } else if (c.error == "*") {
        EXPECT_TRUE(cfg.error().message().starts_with("parse settings: json: cannot unmarshal"))
            << c.name << ": " << cfg.error().message();
      } else {
        EXPECT_EQ(cfg.error().message(), c.error) << c.name;
      }
    }
  }
}

// The stray bytes decode to replacement characters: the theme no longer equals a known one and
// falls back to "dark", and the odd key is ignored as unknown.
TEST_F(SettingsFile, InvalidUtf8IsReadAsReplacementCharacters) {
  Result<Config> cfg = loadText("{\"preferences\":{\"theme\":\"li\xffght\"},\"x\xfe\":1}");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->Preferences.Theme, "dark");
}

// A folder where the file should be passes the open and fails at the read step with the system's
// EISDIR text.
TEST_F(SettingsFile, UnreadableFileIsAReadError) {
  fs::create_directories(file_);  // a folder where the file should be
  Result<Config> cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "read settings: read " + file_ + ": Is a directory");
}

// Besides the exact bytes, the file must be readable and writable by its owner only.
TEST_F(SettingsFile, SavedDefaultsAreByteExact) {
  ASSERT_TRUE(Save(Defaults()).ok());
  EXPECT_EQ(read(), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, SavedValuesAreByteExact) {
  Config cfg = Defaults();
  cfg.Window = {-1280, 40, 1600, 900};
  cfg.Preferences.Theme = "li<g>ht&\"";  // written as given, script-safe
  cfg.Preferences.Split = 33.3;
  cfg.Preferences.FontSize = 99;  // Save leaves preferences alone
  cfg.Updater.Enabled = false;
  cfg.Logs.LogLevel = {" ERROR ", {"Error", "info", "info"}};
  cfg.Logs.StoreDays = 30;
  ASSERT_TRUE(Save(cfg).ok());
  EXPECT_EQ(read(), R"({
  "window": {
    "x": -1280,
    "y": 40,
    "width": 1600,
    "height": 900
  },
  "preferences": {
    "theme": "li\u003cg\u003eht\u0026\"",
    "fontSize": 99,
    "wordWrap": true,
    "viewMode": "split",
    "previewSync": true,
    "previewZoom": 100,
    "split": 33.3,
    "autoReloadExternalChanges": false
  },
  "updater": {
    "enabled": false
  },
  "logs": {
    "log_level": {
      "active": "error",
      "list": [
        "error",
        "info",
        "info"
      ]
    },
    "store_days": 30
  }
}
)");
}

// The 4000 trailing spaces check that Save truncates: the shorter new file must end in exactly one
// line feed with no old bytes after it. fontSize 9 is written back as 14 because Load already
// normalized it.
TEST_F(SettingsFile, SaveTruncatesAndDropsUnknownKeys) {
  write(std::string(R"({"unknown": "x", "preferences": {"fontSize": 9, "theme": "light"}})") + std::string(4000, ' '));
  Result<Config> cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  ASSERT_TRUE(Save(*cfg).ok());
  const std::string text = read();
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_NE(text.find(R"("fontSize": 14,)"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  Result<Config> again = Load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *cfg);
  EXPECT_EQ(again->Preferences.Theme, "light");
}

// Log settings are validated before anything touches the disk, so neither the file nor the tavlo
// folder may appear after a refused save.
TEST_F(SettingsFile, InvalidLogsAreRefusedAndNothingIsWritten) {
  Config cfg = Defaults();
  cfg.Logs.LogLevel.List = {"info", "bogus"};
  EXPECT_EQ(Save(cfg).message(), R"(logs.log_level.list contains unknown value "bogus")");
  EXPECT_FALSE(fs::exists(file_));
  cfg = Defaults();
  cfg.Logs.StoreDays = 0;
  EXPECT_EQ(Save(cfg).message(), "logs.store_days must be greater than zero");
  EXPECT_FALSE(fs::exists(root_ + "/tavlo"));
}

// Three failures at three stages, each with its own message prefix: making the folder, opening the
// file and encoding the record.
TEST_F(SettingsFile, SaveFailuresCarryTheirContext) {
  // The configuration "folder" is a regular file: the folder cannot be made.
  const std::string blocker = root_ + "/blocker";
  std::ofstream(blocker) << "x";
  setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  Error e = Save(Defaults());
  EXPECT_TRUE(e.message().starts_with("create settings directory: mkdir " + blocker)) << e.message();

  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  // The folder now exists, but a directory sits in the file's place, so Save fails at its open
  // step.
  fs::create_directories(file_);
  e = Save(Defaults());
  EXPECT_EQ(e.message(), "write settings: open " + file_ + ": Is a directory");

  fs::remove_all(file_);
  Config cfg = Defaults();
  // Save does not normalize preferences, so a NaN split reaches the encoder, which refuses it
  // before any file is created.
  cfg.Preferences.Split = std::nan("");
  EXPECT_EQ(Save(cfg).message(), "encode settings: json: unsupported value: NaN");
  EXPECT_FALSE(fs::exists(file_));
}

// NormalizePreferences resets only strings and numbers that are outside their allowed sets or
// ranges; booleans are copied as given.
TEST(SettingsPreferences, NormalizeReplacesOnlyValuesOutsideTheirRange) {
  const Preferences d = Defaults().Preferences;
  Preferences zero;  // what a record with every key missing decodes to
  const Preferences n = NormalizePreferences(zero);
  EXPECT_EQ(n.Theme, "dark");
  EXPECT_EQ(n.FontSize, 14);
  EXPECT_EQ(n.ViewMode, "split");
  EXPECT_EQ(n.PreviewZoom, 100);
  EXPECT_EQ(n.Split, 50);
  EXPECT_FALSE(n.WordWrap) << "booleans pass through";
  EXPECT_FALSE(n.PreviewSync);

  // Edge values sit inside the ranges: fontSize 32, previewZoom 50, split 75 and then 25, with
  // "preview" and "editor" both accepted as view modes.
  Preferences edge{"light", 32, true, "preview", false, 50, 75, true};
  EXPECT_EQ(NormalizePreferences(edge), edge);
  edge.ViewMode = "editor";
  edge.Split = 25;
  EXPECT_EQ(NormalizePreferences(edge), edge);

  // NaN and infinity fall outside every range comparison, so split falls back to 50.
  Preferences odd = d;
  odd.Split = std::nan("");
  EXPECT_EQ(NormalizePreferences(odd).Split, 50);
  odd.Split = INFINITY;
  EXPECT_EQ(NormalizePreferences(odd).Split, 50);
}

// DecodeSelectSetting reads the raw JSON of a log_level value into an existing setting, replacing
// only the fields present and leaving the setting untouched on any error.
TEST(SettingsSelect, RawReaderForms) {
  const SelectSetting start{"warning", {"debug", "info", "warning", "error"}};
  struct Case {
    std::string raw;
    std::string error;
    SelectSetting want;
  };
  const Case cases[] = {
      {"", "empty select value", start},
      {" \n\t ", "empty select value", start},
      {R"(  "INFO"  )", "", {"INFO", start.List}},  // lowering is validation's job
      {R"({"active":"error"})", "", {"error", start.List}},
      {R"({"list":["info"]})", "", {"warning", {"info"}}},
      {R"({})", "", start},
      {"null", "select setting must be a string or an object with active and list", start},
      {"7", "select setting must be a string or an object with active and list", start},
      {"[\"info\"]", "select setting must be a string or an object with active and list", start},
      {"true", "select setting must be a string or an object with active and list", start},
      {R"({"active":"info","x":1})", R"(json: unknown field "x")", start},
      {R"({"active":1})", "*", start},
  };
  for (const auto& c : cases) {
    SelectSetting s = start;
    Error e = DecodeSelectSetting(c.raw, s);
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << c.raw << ": " << e.message();
    } else if (c.error == "*") {
      EXPECT_TRUE(e.message().starts_with("json: cannot unmarshal")) << c.raw << ": " << e.message();
    } else {
      EXPECT_EQ(e.message(), c.error) << c.raw;
    }
    // Checked for every case, so a failed decode must not leave a half-written value.
    EXPECT_EQ(s, c.want) << c.raw << " leaves the value unchanged on error";
  }
}

TEST(SettingsJson, PreferencesRoundTripWithPageKeys) {
  Preferences p{"light", 16, false, "editor", true, 125, 40.5, true};
  // ToJSON uses the camelCase keys the file uses, in field order; Marshal writes them compactly,
  // with no spaces.
  const json::Value v = ToJSON(p);
  EXPECT_EQ(*json::Marshal(v),
            R"({"theme":"light","fontSize":16,"wordWrap":false,"viewMode":"editor","previewSync":true,)"
            R"("previewZoom":125,"split":40.5,"autoReloadExternalChanges":true})");
  // Decoding into a default-built record must restore every field, including the fractional split
  // 40.5.
  Preferences back;
  ASSERT_TRUE(Decode(v, back).ok());
  EXPECT_EQ(back, p);

  // The whole Config must survive the same round trip through ToJSON and Decode.
  Config c = Defaults();
  Config decoded;
  ASSERT_TRUE(Decode(ToJSON(c), decoded).ok());
  EXPECT_EQ(decoded, c);
}

}  // namespace
}  // namespace tavlo::settings
