/*
 * Builds the options for each kind of file dialog and the name rules that fileDialog applies.
 * These rules pull the extension out of a name, add a default extension to a name typed without
 * one, and test a name against a type filter.
 */
#include "window/dialogs.h"

#include "base/path.h"

namespace tavlo::window {

namespace {

FileFilter allFiles() {
  // An empty extension list makes FilterAdmits pass every name.
  return {"All files (*.*)", {}};
}

}  // namespace

DialogOptions markdownDialog(bool save, const std::string& suggested) {
  DialogOptions s;
  s.save = save;
  s.title = save ? "Save Markdown file" : "Open document";
  s.filters = {{"Supported documents (*.md;*.markdown;*.log)", {"md", "markdown", "log"}}, allFiles()};
  s.defaultExtension = "md";
  // An open dialog never pre-fills a name.
  s.suggested = save ? suggested : std::string();
  return s;
}

DialogOptions logDialog(const std::string& suggested) {
  DialogOptions s;
  s.save = true;
  s.title = "Save log file";
  s.filters = {{"Log files (*.log)", {"log"}}, allFiles()};
  // Logs go by any name (app.log.1, syslog): a name is saved as typed.
  s.defaultExtension = "";
  s.suggested = suggested;
  return s;
}

DialogOptions linkDialog(const std::string& suggested) {
  DialogOptions s;
  s.save = true;
  s.title = "Save link as";
  s.filters = {allFiles()};
  // A name typed without an extension keeps the link target's own.
  s.defaultExtension = extensionOf(suggested);
  s.suggested = suggested;
  return s;
}

std::string extensionOf(std::string_view p) {
  const std::string_view ext = path::Ext(p);
  return ext.empty() ? std::string() : std::string(ext.substr(1));
}

std::string withDefaultExtension(std::string_view p, std::string_view defaultExtension) {
  std::string out(p);
  if (defaultExtension.empty()) return out;
  const size_t slash = p.find_last_of('/');
  // Only the last element counts: "/a.b/notes" with "md" becomes "/a.b/notes.md", while "notes."
  // stays as typed.
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.find('.') == std::string_view::npos) {
    out += '.';
    out += defaultExtension;
  }
  return out;
}

bool FilterAdmits(const FileFilter& filter, std::string_view name) {
  if (filter.extensions.empty()) return true;
  const std::string ext = extensionOf(name);
  for (const auto& e : filter.extensions) {
    // The comparison ignores letter case, so "README.MD" passes an "md" filter.
    if (path::EqualFold(ext, e)) return true;
  }
  return false;
}

}  // namespace tavlo::window
