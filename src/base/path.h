// Path rules. Paths are UTF-8 byte strings with `/` as the separator; names are
// compared exactly (Linux names are case-sensitive). On Windows `\` separates
// too (the functions that build a path write `/`, which Windows accepts), and
// a path's root may be a drive (`C:/`) or a share (`//server/share`); `..`
// stops at either.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::path {

// Lexical clean: repeated `/` collapsed, `.` elements dropped, `..` resolved
// against the element before it (and dropped at the root), no trailing `/`.
// The empty path cleans to ".". Symbolic links are not looked at.
std::string Clean(std::string_view p);

// The absolute, cleaned form of p, relative to the current directory.
Result<std::string> Abs(std::string_view p);

// The extension: scanning back from the end, the text from the first `.` met
// to the end; the scan stops with no extension at a `/` or a `\`.
std::string_view Ext(std::string_view p);

// The last element of p after trailing `/` are removed ("." for empty, "/"
// for the root).
std::string Base(std::string_view p);

// Everything but the last element, cleaned.
std::string Dir(std::string_view p);

// Joins elements with `/` and cleans the result.
std::string Join(std::string_view a, std::string_view b);

bool IsAbs(std::string_view p);

// ASCII case-insensitive equality, for extensions and similar tags.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tavlo::path
