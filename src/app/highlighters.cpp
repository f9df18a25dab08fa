#include "app/highlighters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/replace_file.h"
#include "settings/settings.h"

namespace tavlo::app {

namespace {

bool drawable(const HighlighterRule& r) {
  return r.Pattern.size() <= kMaxHighlighterPatternBytes &&
         std::find(kHighlighterColors.begin(), kHighlighterColors.end(), r.Color) != kHighlighterColors.end();
}

}  // namespace

Error Decode(const json::Value& v, HighlighterRule& out) {
  return json::DecodeRecord(
      v, "app.highlighter",
      {json::F("pattern", out.Pattern), json::F("regex", out.Regex), json::F("matchCase", out.MatchCase),
       json::F("color", out.Color), json::F("enabled", out.Enabled)});
}

json::Value ToJSON(const HighlighterRule& r) {
  return json::Value{{"pattern", r.Pattern},
                     {"regex", r.Regex},
                     {"matchCase", r.MatchCase},
                     {"color", r.Color},
                     {"enabled", r.Enabled}};
}

std::vector<HighlighterRule> NormalizeHighlighters(const std::vector<HighlighterRule>& rules) {
  std::vector<HighlighterRule> out;
  for (const HighlighterRule& r : rules) {
    if (out.size() >= kMaxHighlighters) break;
    if (drawable(r)) out.push_back(r);
  }
  return out;
}

std::vector<HighlighterRule> DecodeHighlighters(const json::Value& v) {
  std::vector<HighlighterRule> out;
  if (!v.is_array()) return out;
  for (const json::Value& item : v) {
    HighlighterRule r;
    // Decode takes null for a record left as it is: only an object is a rule.
    if (item.is_object() && !Decode(item, r)) out.push_back(std::move(r));
  }
  return out;
}

Result<std::string> HighlightersPath() {
  auto settingsPath = settings::Path();
  if (!settingsPath.ok()) return settingsPath.error();
  return path::Join(path::Dir(settingsPath.value()), "highlighters.json");
}

std::vector<HighlighterRule> LoadHighlighters() {
  auto p = HighlightersPath();
  if (!p.ok()) return {};
  std::ifstream in(p.value(), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  auto v = json::Parse(text.str());
  if (!v.ok() || !v.value().is_object()) return {};
  json::Value rules;
  (void)json::DecodeRecord(v.value(), "app.highlighters", {json::F("rules", rules)});
  return NormalizeHighlighters(DecodeHighlighters(rules));
}

Error SaveHighlighters(const std::vector<HighlighterRule>& rules) {
  auto p = HighlightersPath();
  if (!p.ok()) return p.error();
  json::Value list = json::Value::array();
  for (const HighlighterRule& r : NormalizeHighlighters(rules)) list.push_back(ToJSON(r));
  auto text = json::Marshal(json::Value{{"rules", list}});
  if (!text.ok()) return text.error();
  if (::mkdir(path::Dir(p.value()).c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("create {}: {}", path::Dir(p.value()), ErrnoText(errno));
  }
  if (fsx::ReplaceFailure f = fsx::ReplaceFileContents(p.value(), text.value() + "\n", 0600)) {
    return Errorf("{} {}: {}", f.step, f.path, ErrnoText(f.code));
  }
  return {};
}

}  // namespace tavlo::app
