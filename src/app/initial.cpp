#include "app/application.h"
#include "base/json.h"
#include "base/quote.h"

namespace tavlo::app {

Result<std::optional<files::MarkdownFile>> LoadInitial(const std::vector<std::string>& args) {
  using Initial = std::optional<files::MarkdownFile>;
  if (args.empty()) return Initial();
  // The updater restarts the application with this single argument.
  if (args.size() == 1 && args[0] == "start") return Initial();
  const std::string& p = args[0];
  if (!p.empty() && p[0] == '-') return Errorf("unknown option {}", Quote(p));
  // An empty argument names no file (it would describe the current folder).
  if (p.empty()) return Errorf("unsupported document: {}", Quote(p));
  // Markdown is read whole; any other file is a log, described without being read.
  auto doc = files::IsLogPath(p) ? files::DescribeLog(p) : files::Read(p);
  if (!doc.ok()) return doc.error();
  return Initial(std::move(doc.value()));
}

std::string StartFileScript(const std::optional<files::MarkdownFile>& initial) {
  if (!initial) return {};
  json::Value start = {{"path", initial->path}, {"name", initial->name}, {"log", files::IsLogPath(initial->path)}};
  // ASCII only, and a name that is not UTF-8 is shown with replacement
  // characters rather than refused: this only names the tab until the file is read.
  return "window.__tavloStartFile = " + start.dump(-1, ' ', true, json::Value::error_handler_t::replace) + ";";
}

}  // namespace tavlo::app
