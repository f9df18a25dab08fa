#include "files/document.h"

#include <cerrno>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/quote.h"
#include "files/file_io.h"

namespace tavlo::files {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The cause named when a document exceeds kMaxDocumentBytes.
const char* const kTooLarge = "document is larger than 256 MiB, the limit for Markdown documents";
static_assert(kMaxDocumentBytes == 256u << 20, "kTooLarge names the limit");

// Whole reads and writes are refused only where the name says "log"
// outright: a Markdown document saved under another name (notes.txt) keeps
// being written and read back as before.
bool hasLogExtension(std::string_view p) {
  return path::EqualFold(path::Ext(p), ".log");
}

}  // namespace

bool IsMarkdownPath(std::string_view p) {
  const std::string_view ext = path::Ext(p);
  return path::EqualFold(ext, ".md") || path::EqualFold(ext, ".markdown");
}

bool IsLogPath(std::string_view p) {
  return !IsMarkdownPath(p);
}

bool IsSupportedDocument(std::string_view p) {
  return IsMarkdownPath(p) || hasLogExtension(p);
}

Result<MarkdownFile> Read(std::string_view p) {
  if (hasLogExtension(p)) return Error("log files must use range reads");
  Result<std::string> abs = path::Abs(p);
  if (!abs) return abs.error().Wrap("resolve path");

  const std::string context = fmt::format("read {}", Quote(*abs));
  // Non-blocking, so that a FIFO without a writer is refused below instead
  // of holding the window thread until someone writes to it.
  Result<io::InputFile> file = io::InputFile::Open(*abs, /*nonBlocking=*/true);
  if (!file) return file.error().Wrap(context);
  // The open file rather than the path is asked, so the kind, the size and
  // the time always belong to the bytes read even if the path was replaced.
  Result<io::FileInfo> info = file->Info();
  if (!info) return info.error().Wrap(fmt::format("stat {}", Quote(*abs)));
  if (info->directory) return Error(ErrnoText(EISDIR)).Wrap(context);
  // A device such as /dev/zero never ends and a FIFO blocks or ends at the
  // writer's whim; neither is a document.
  if (!info->regular) return Error("not a regular file").Wrap(context);
  if (info->size > kMaxDocumentBytes) return Error(kTooLarge).Wrap(context);
  // Bounded as well, in case the file grows while it is read.
  Result<std::string> data = file->ReadAll(kMaxDocumentBytes);
  if (!data) return data.error().Wrap(context);
  if (data->size() > kMaxDocumentBytes) return Error(kTooLarge).Wrap(context);

  MarkdownFile out;
  out.content = std::move(*data);
  if (out.content.starts_with(kBOM)) out.content.erase(0, kBOM.size());
  out.name = path::Base(*abs);
  out.path = std::move(*abs);
  out.modifiedNs = info->modifiedNs;
  return out;
}

Result<MarkdownFile> Write(std::string_view p, std::string_view content) {
  if (hasLogExtension(p)) return Error("log files are read-only");
  Result<std::string> abs = path::Abs(p);
  if (!abs) return abs.error().Wrap("resolve path");
  // Refused before writing: the read-back would refuse it after the old
  // content was already gone.
  if (content.size() > kMaxDocumentBytes) return Error(kTooLarge).Wrap(fmt::format("write {}", Quote(*abs)));
  if (Error e = io::WriteWhole(*abs, content)) return e.Wrap(fmt::format("write {}", Quote(*abs)));
  return Read(*abs);
}

Result<FileState> State(std::string_view p) {
  io::StatResult st = io::Stat(p);
  if (st.error) {
    if (st.notExist) return FileState{};
    return st.error.Wrap(fmt::format("stat {}", Quote(p)));
  }
  return FileState{true, st.info.modifiedNs};
}

Result<MarkdownFile> DescribeLog(std::string_view p) {
  Result<std::string> abs = path::Abs(p);
  if (!abs) return abs.error();
  io::StatResult st = io::Stat(*abs);
  // Reported like a bare system error ("stat <path>: <cause>"), without
  // further context, because callers show it as it is.
  if (st.error) return st.error.Wrap("stat " + *abs);
  if (!st.info.regular) return Errorf("not a regular file: {}", Quote(*abs));
  MarkdownFile out;
  out.name = path::Base(*abs);
  out.path = std::move(*abs);
  out.modifiedNs = st.info.modifiedNs;
  return out;
}

json::Value ToJSON(const MarkdownFile& f) {
  json::Value v = json::Value::object();
  v["path"] = f.path;
  v["name"] = f.name;
  v["content"] = f.content;
  v["modifiedNs"] = f.modifiedNs;
  return v;
}

json::Value ToJSON(const FileState& s) {
  json::Value v = json::Value::object();
  v["exists"] = s.exists;
  v["modifiedNs"] = s.modifiedNs;
  return v;
}

Error Decode(const json::Value& v, MarkdownFile& out) {
  return json::DecodeRecord(v, "MarkdownFile",
                            {json::F("path", out.path), json::F("name", out.name), json::F("content", out.content),
                             json::F("modifiedNs", out.modifiedNs)});
}

Error Decode(const json::Value& v, FileState& out) {
  return json::DecodeRecord(v, "FileState", {json::F("exists", out.exists), json::F("modifiedNs", out.modifiedNs)});
}

}  // namespace tavlo::files
