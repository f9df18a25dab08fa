// Exporting a Markdown document to a file of another kind.
//
// The page assembles the document as one self-contained HTML file (styles,
// fonts and images inlined, diagrams as SVG, no script); the host asks where
// the file goes, then either writes that HTML as it is, or prints it to PDF
// through a browser view of its own that is never shown. Either way the
// destination is replaced the way documents are saved (temporary file beside
// it, then a rename), so a failure leaves the old file, or none, never a part.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "window/dialogs.h"

namespace tavlo::app {

enum class ExportFormat { Html, Pdf };

// "html" or "pdf", as the page names them.
Result<ExportFormat> ParseExportFormat(std::string_view name);

// What the save dialog proposes for a document at documentPath (or an
// untitled one named documentPath, without a folder): the same folder and
// name with the format's extension in place of a Markdown one.
std::string ExportSuggestion(std::string_view documentPath, ExportFormat format);

// The save dialog's title, filters and default extension for a format.
window::DialogOptions exportDialog(ExportFormat format, const std::string& suggested);

// Replaces the file at path with the exported HTML; errors read
// `write "<path>": <cause>`.
Error WriteExportedFile(std::string_view path, std::string_view content);

// Puts a printed PDF (a file the printer wrote) in place at destination and
// removes the printed file, whatever the outcome. A printed file that is
// missing, empty or not a PDF is an error.
Error PlacePrintedPdf(const std::string& printed, const std::string& destination);

// Prints the HTML into a PDF at destination with the locale's paper size,
// without any dialog, on the window thread; returns at once and calls done
// (on the window thread) when the file is in place or printing failed.
void PrintHtmlToPdf(const std::string& html, const std::string& destination, std::function<void(Error)> done);

}  // namespace tavlo::app
