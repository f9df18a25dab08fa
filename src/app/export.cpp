/*
 * Helpers around export: parsing the page's format name, proposing a file name, describing the
 * save dialog, and writing the result. A printed PDF is read from the printer's file, which is
 * then removed, checked for the PDF signature, and written to the destination through the same
 * replace path as HTML.
 */
#include "app/export.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/path.h"
#include "base/quote.h"
#include "base/replace_file.h"

namespace tavlo::app {

namespace {

std::string_view extensionFor(ExportFormat format) {
  return format == ExportFormat::Html ? "html" : "pdf";
}

}  // namespace

Result<ExportFormat> ParseExportFormat(std::string_view name) {
  if (name == "html") return ExportFormat::Html;
  if (name == "pdf") return ExportFormat::Pdf;
  return Errorf("unknown export format {}", Quote(name));
}

std::string ExportSuggestion(std::string_view documentPath, ExportFormat format) {
  std::string name = path::Base(documentPath);
  // An empty path, or one whose base is "." or "/", is named "document".
  if (documentPath.empty() || name == "." || name == "/") name = "document";
  // Only a Markdown extension goes: "notes.v2" keeps its dot and gains one.
  const std::string_view ext = path::Ext(name);
  // The match ignores case: "Notes.MARKDOWN" becomes "Notes.pdf".
  if (path::EqualFold(ext, ".md") || path::EqualFold(ext, ".markdown")) name.resize(name.size() - ext.size());
  // Covers a name that stripping the extension left empty.
  if (name.empty()) name = "document";
  name += '.';
  name += extensionFor(format);
  // An untitled name without a folder gets a bare file name.
  if (documentPath.find('/') == std::string_view::npos) return name;
  // "dir/notes.md" exported as HTML gives "dir/notes.html".
  return path::Join(path::Dir(documentPath), name);
}

window::DialogOptions exportDialog(ExportFormat format, const std::string& suggested) {
  window::DialogOptions o;
  o.save = true;
  if (format == ExportFormat::Html) {
    o.title = "Export as HTML";
    o.filters = {{"HTML files (*.html;*.htm)", {"html", "htm"}}, {"All files (*.*)", {}}};
  } else {
    o.title = "Export as PDF";
    o.filters = {{"PDF files (*.pdf)", {"pdf"}}, {"All files (*.*)", {}}};
  }
  o.defaultExtension = std::string(extensionFor(format));
  o.suggested = suggested;
  return o;
}

Error WriteExportedFile(std::string_view p, std::string_view content) {
  Result<std::string> abs = path::Abs(p);
  if (!abs) return abs.error().Wrap("resolve path");
  // A non-empty failure means the old file, if any, is still there.
  if (fsx::ReplaceFailure failure = fsx::ReplaceFileContents(*abs, content, 0644)) {
    return Errorf("write {}: {}", Quote(*abs), failure.Cause());
  }
  return {};
}

Error PlacePrintedPdf(const std::string& printed, const std::string& destination) {
  std::string data;
  {
    std::ifstream in(printed, std::ios::binary);
    // A missing or unreadable file leaves data empty, which fails the signature check below.
    if (in) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  (void)std::remove(printed.c_str());
  // The print backend reports success for jobs it silently dropped; what
  // counts is a file that is a PDF.
  if (!data.starts_with("%PDF-")) return Error("print to PDF: the printer wrote no PDF");
  return WriteExportedFile(destination, data);
}

}  // namespace tavlo::app
