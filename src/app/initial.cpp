#include "app/application.h"
#include "base/json.h"
#include "files/file_io.h"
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

std::vector<std::string> FirstLines(std::string_view head, bool whole) {
  std::vector<std::string> lines;
  // UTF-16 and binary files are the viewer's to decode; it shows them a moment later.
  if (head.starts_with("\xff\xfe") || head.starts_with("\xfe\xff") || head.find('\0') != std::string_view::npos) {
    return lines;
  }
  if (head.starts_with("\xef\xbb\xbf")) head.remove_prefix(3);
  while (!head.empty() && lines.size() < kFirstLinesMax) {
    const size_t end = head.find('\n');
    // A line cut by the end of what was read is not shown in part.
    if (end == std::string_view::npos && !whole) break;
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kFirstLineBytes) {
      size_t cut = kFirstLineBytes;
      // Not inside a UTF-8 sequence.
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0U) == 0x80U) --cut;
      line = line.substr(0, cut);
    }
    lines.emplace_back(line);
  }
  return lines;
}

namespace {

// The start of a log, read without waiting on a FIFO and never more than a
// screenful needs; nothing when it cannot be read (the viewer will say why).
std::vector<std::string> ReadFirstLines(const std::string& path) {
  constexpr uint64_t kHeadBytes = uint64_t{32} * 1024;
  auto file = files::io::InputFile::Open(path, true);
  if (!file.ok()) return {};
  auto info = file.value().Info();
  if (!info.ok() || !info.value().regular) return {};
  auto head = file.value().ReadAll(kHeadBytes);
  if (!head.ok()) return {};
  const bool whole = head.value().size() <= kHeadBytes;
  if (!whole) head.value().resize(kHeadBytes);
  return FirstLines(head.value(), whole);
}

}  // namespace

std::string StartFileScript(const std::optional<files::MarkdownFile>& initial) {
  if (!initial) return {};
  const bool log = files::IsLogPath(initial->path);
  json::Value start = {{"path", initial->path}, {"name", initial->name}, {"log", log}};
  // A log's first lines are drawn with the first frame, before the viewer's
  // code is in: it takes most of a second longer to come.
  if (log) start["lines"] = ReadFirstLines(initial->path);
  // ASCII only, and a name that is not UTF-8 is shown with replacement
  // characters rather than refused: this only names the tab until the file is read.
  return "window.__tavloStartFile = " + start.dump(-1, ' ', true, json::Value::error_handler_t::replace) + ";";
}

}  // namespace tavlo::app
