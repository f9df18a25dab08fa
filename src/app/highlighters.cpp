/*
 * Reads and writes the user's highlighter rules in a JSON state file. LoadHighlighters takes the
 * "rules" array of the stored object, DecodeHighlighters keeps each object entry that decodes, and
 * NormalizeHighlighters then filters them. SaveHighlighters runs the same filter before writing,
 * so loading and saving keep the same rules.
 */
#include "app/highlighters.h"

#include <algorithm>

#include "app/state_file.h"

namespace tavlo::app {

namespace {

// Colour names must match a palette entry exactly, so "Red" is dropped, and a pattern of 1001
// bytes is too long.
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
    // The cap counts kept rules, not rules seen: of 80 rules whose first 10 are undrawable and the
    // other 70 drawable, rules 11 to 74 are kept.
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
  return StateFilePath("highlighters.json");
}

std::vector<HighlighterRule> LoadHighlighters() {
  std::optional<json::Value> v = ReadStateFile("highlighters.json");
  if (!v || !v->is_object()) return {};
  json::Value rules;
  (void)json::DecodeRecord(*v, "app.highlighters", {json::F("rules", rules)});
  return NormalizeHighlighters(DecodeHighlighters(rules));
}

Error SaveHighlighters(const std::vector<HighlighterRule>& rules) {
  json::Value list = json::Value::array();
  for (const HighlighterRule& r : NormalizeHighlighters(rules)) list.push_back(ToJSON(r));
  return WriteStateFile("highlighters.json", json::Value{{"rules", list}});
}

}  // namespace tavlo::app
