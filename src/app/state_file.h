// The small JSON files kept beside settings.json (the session, marks,
// highlighter rules): found by name, read as "nothing" whenever they cannot
// be, and written whole through the crash-safe replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::app {

// `name` in the folder of settings.json.
Result<std::string> StateFilePath(std::string_view name);
// The parsed file; nothing when it is missing, unreadable or not JSON.
std::optional<json::Value> ReadStateFile(std::string_view name);
// Replaces the file with v (the folder is made when missing).
Error WriteStateFile(std::string_view name, const json::Value& v);

}  // namespace tavlo::app
