// File choices: the system's open and save dialogs, owned by the application
// window so that they are modal to it. The dialogs only return a path;
// reading and writing is the callers' business.
//
// Every entry point has exactly one of three outcomes: an error (path empty,
// not cancelled), cancelled (path empty), or a chosen path. Each call leaves
// trace lines through the caller's DialogLogFunc when one is given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavlo::window {

// Receives one finished trace line.
using DialogLogFunc = std::function<void(const std::string& line)>;

struct DialogResult {
  std::string path;
  bool cancelled = false;
  Error error;
};

// owner is the top-level GtkWindow* (or null).
DialogResult SelectMarkdownFile(void* owner, const DialogLogFunc& log);
DialogResult SaveMarkdownFile(void* owner, const std::string& suggested, const DialogLogFunc& log);
DialogResult SaveLogFile(void* owner, const std::string& suggested, const DialogLogFunc& log);
DialogResult SaveLinkFile(void* owner, const std::string& suggested, const DialogLogFunc& log);

// One entry of a dialog's type list: what the user reads and the extensions
// it admits (without the dot, compared without regard to letter case; empty
// admits everything).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Everything one dialog needs, decided before the system is asked.
struct DialogOptions {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  std::string defaultExtension;  // without the dot; added to a typed name without one
  std::string suggested;
};

DialogOptions markdownDialog(bool save, const std::string& suggested);
DialogOptions logDialog(const std::string& suggested);
DialogOptions linkDialog(const std::string& suggested);

// The extension after the last dot of the last path element, without the dot;
// empty when there is none.
std::string extensionOf(std::string_view path);

// The name the save dialog finally returns: a last element without a dot gets
// ".<defaultExtension>"; a name ending in a dot counts as having one.
std::string withDefaultExtension(std::string_view path, std::string_view defaultExtension);

// Whether a file name passes a filter.
bool FilterAdmits(const FileFilter& filter, std::string_view name);

// Shows the dialog these options describe, on the calling (window) thread.
DialogResult fileDialog(void* owner, const DialogOptions& options, const DialogLogFunc& log);

}  // namespace tavlo::window
