// What the path rules leave to the operating system: which characters
// separate elements and what a root looks like. Linux has one root, `/`.
// Windows has drive roots (`C:/`), shares (`//server/share/`), and two roots
// that are not absolute: `/` (the current drive's) and `C:` (drive C's
// current folder).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::path::os {

// p with every separator written as `/`.
std::string Slashes(std::string_view p);

// The length of p's root (0 for none); p has `/` separators only. A root
// that ends a path without a trailing `/` (`//server/share`) is whole.
size_t RootLength(std::string_view p);

// Whether `..` stops at the root (it does at all but `C:`).
bool RootStopsParents(std::string_view root);

// Whether a path with this root names the same file from any folder.
bool RootIsAbsolute(std::string_view root);

// The absolute form of p, which is not absolute, with `/` separators
// (not yet cleaned).
Result<std::string> Absolute(std::string_view p);

}  // namespace tavlo::path::os
