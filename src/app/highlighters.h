// The user's highlighters: rules, pattern to colour, that colour whole lines
// of every log they match. Kept in highlighters.json beside settings.json,
// whose format stays as it is; the rules are the user's own work, but a file
// that cannot be read still means "no rules" rather than an error at start.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::app {

inline constexpr size_t kMaxHighlighters = 64;
inline constexpr size_t kMaxHighlighterPatternBytes = 1000;
// The colours the page can draw, by the names it uses.
inline constexpr std::array<std::string_view, 8> kHighlighterColors = {"red",  "orange", "yellow", "green",
                                                                       "teal", "blue",   "purple", "grey"};

struct HighlighterRule {
  std::string Pattern;
  bool Regex = false;
  bool MatchCase = false;
  std::string Color;
  // A rule written without the field is on: it was written to be used.
  bool Enabled = true;
  bool operator==(const HighlighterRule&) const = default;
};

Error Decode(const json::Value& v, HighlighterRule& out);
json::Value ToJSON(const HighlighterRule& r);

// Keeps, in order, the first kMaxHighlighters rules with a palette colour and
// a pattern within the size limit.
std::vector<HighlighterRule> NormalizeHighlighters(const std::vector<HighlighterRule>& rules);

// The rules of a JSON array, each entry decoded on its own: one that is not a
// rule (a string, a field of the wrong type) is dropped, the others kept.
// Anything but an array gives none.
std::vector<HighlighterRule> DecodeHighlighters(const json::Value& v);

// highlighters.json in the folder of settings.json.
Result<std::string> HighlightersPath();
// The stored rules, normalised; none when there is no file or it is unreadable.
std::vector<HighlighterRule> LoadHighlighters();
Error SaveHighlighters(const std::vector<HighlighterRule>& rules);

}  // namespace tavlo::app
