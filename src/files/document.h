// Markdown documents on disk: stateless read, write and probe operations, and
// the record that describes a log file in the same shape so the page can hand
// it to the log store. Everything runs synchronously on the caller's thread
// and keeps no state between calls.
//
// A document's kind is decided by its extension alone (see path::Ext): ".md"
// and ".markdown" are Markdown documents, compared without regard to ASCII
// letter case; every other file (app.log, app.log.1, notes.txt, README) is a
// log. Logs are never read whole here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tavlo::files {

// One document as exchanged with the page.
struct MarkdownFile {
  std::string path;        // absolute, cleaned
  std::string name;        // last element of path
  std::string content;     // whole file minus one leading UTF-8 BOM; empty for a log
  int64_t modifiedNs = 0;  // nanoseconds since 1970-01-01 UTC

  bool operator==(const MarkdownFile&) const = default;
};

// Whether a document still exists and when it last changed.
struct FileState {
  bool exists = false;
  int64_t modifiedNs = 0;  // 0 when !exists

  bool operator==(const FileState&) const = default;
};

// True for ".md", ".markdown" and ".log" in any letter case: the files that a
// link in a document opens inside the application rather than with the
// system's own program for them.
bool IsSupportedDocument(std::string_view path);

// True when the extension is ".md" or ".markdown" in any letter case.
bool IsMarkdownPath(std::string_view path);

// True for every path that is not a Markdown document's: whatever else is
// opened is opened as a log.
bool IsLogPath(std::string_view path);

// The largest Markdown document read or written, 256 MiB: far beyond any
// text a person edits, yet small enough that the editor and the preview,
// which hold several copies of it, stay within memory.
inline constexpr uint64_t kMaxDocumentBytes = uint64_t(256) << 20;

// Reads a Markdown document whole; a ".log" file is refused, callers choose
// by IsLogPath what they describe instead. Line endings and encoding are left alone;
// only a leading UTF-8 byte-order mark is dropped. Only regular files of at
// most kMaxDocumentBytes are read: a FIFO, a device or a folder is refused
// at once (without waiting for a writer), a larger file before any byte is
// read.
Result<MarkdownFile> Read(std::string_view path);

// Replaces the document's content (written beside it, then moved over it)
// and returns the document as it now reads from disk. A ".log" file is
// refused; a Markdown document may still be saved under any other name. Content above
// kMaxDocumentBytes, and a path naming anything but a regular file, are
// refused before anything is written.
Result<MarkdownFile> Write(std::string_view path, std::string_view content);

// Probes the path as given (not made absolute). A missing entry is not an
// error; a directory counts as existing.
Result<FileState> State(std::string_view path);

// The record of a regular file with empty content, without reading it.
Result<MarkdownFile> DescribeLog(std::string_view path);

// Bridge records: {"path","name","content","modifiedNs"} and
// {"exists","modifiedNs"}, every key always present.
json::Value ToJSON(const MarkdownFile& f);
json::Value ToJSON(const FileState& s);
// Decoders following json::DecodeRecord's rules; usable through json::F.
Error Decode(const json::Value& v, MarkdownFile& out);
Error Decode(const json::Value& v, FileState& out);

}  // namespace tavlo::files
