// Whole-file reads and in-place writes with the permission bits the settings
// file needs; the operating-system side of the settings module.
#pragma once

#include <string>

#include "base/error.h"

namespace tavlo::settings {

struct FileRead {
  std::string bytes;
  Error error;            // "open <path>: <system text>" or "read <path>: ..."
  bool notExist = false;  // the file or one of its folders is missing
};

FileRead readWholeFile(const std::string& path);

// The folder that holds each user's configuration: $XDG_CONFIG_HOME when it is
// set and absolute, else $HOME/.config on Linux; %APPDATA% (the roaming
// application data) on Windows.
Result<std::string> configFolder();

// Creates dir and every missing parent with the given permission bits.
Error makeDirectories(const std::string& dir, unsigned mode);

// Replaces the file's content so that a failure leaves the old or the new whole.
Error writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace tavlo::settings
