/*
 * Tests the export helpers: the suggested file name, the save dialog for each format, parsing of
 * the format name, and how a finished export reaches its destination. ExportDir gives each fixture
 * test an empty folder named after the process. Its others() lists leftover names, so a test can
 * prove that no temporary file stayed behind. WriteExportedFile is expected to replace a file
 * whole, keep its mode and leave the old content when it fails. PlacePrintedPdf moves a printed
 * file into place only when it is a PDF.
 */
#include "app/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

class ExportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavlo-export-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Write permission is restored first, because a test may leave the folder read-only and
    // remove_all would then fail.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(const std::string& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  // Names in the folder other than those given: left-over temporary files.
  std::vector<std::string> others(std::initializer_list<std::string> expected) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) found.push_back(name);
    }
    return found;
  }
  fs::path dir_;
};

TEST(ExportSuggestion, ReplacesOnlyAMarkdownExtension) {
  struct Case {
    const char* document;
    ExportFormat format;
    const char* want;
  };
  // Only a Markdown extension is replaced, in any letter case. Any other extension is kept and the
  // new one appended. A name that is empty, or is only an extension, falls back to document.
  const Case cases[] = {
      {"/home/u/notes/report.md", ExportFormat::Html, "/home/u/notes/report.html"},
      {"/home/u/notes/report.MARKDOWN", ExportFormat::Pdf, "/home/u/notes/report.pdf"},
      {"/home/u/plan.v2", ExportFormat::Pdf, "/home/u/plan.v2.pdf"},
      {"/home/u/.md", ExportFormat::Html, "/home/u/document.html"},
      {"Untitled-3", ExportFormat::Html, "Untitled-3.html"},
      {"", ExportFormat::Pdf, "document.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportSuggestion(c.document, c.format), c.want) << c.document;
}

TEST(ExportDialog, FiltersAndDefaultExtensionFollowTheFormat) {
  const window::DialogOptions html = exportDialog(ExportFormat::Html, "/d/a.html");
  EXPECT_TRUE(html.save);
  EXPECT_EQ(html.title, "Export as HTML");
  EXPECT_EQ(html.defaultExtension, "html");
  ASSERT_FALSE(html.filters.empty());
  // The filter ignores letter case and also admits htm.
  EXPECT_TRUE(window::FilterAdmits(html.filters[0], "a.HTM"));
  EXPECT_FALSE(window::FilterAdmits(html.filters[0], "a.pdf"));
  // A name typed without an extension gets the format's.
  EXPECT_EQ(window::withDefaultExtension("/d/report", html.defaultExtension), "/d/report.html");

  const window::DialogOptions pdf = exportDialog(ExportFormat::Pdf, "/d/a.pdf");
  EXPECT_EQ(pdf.title, "Export as PDF");
  EXPECT_EQ(window::withDefaultExtension("/d/report", pdf.defaultExtension), "/d/report.pdf");
  EXPECT_TRUE(window::FilterAdmits(pdf.filters[0], "x.PDF"));
  EXPECT_FALSE(window::FilterAdmits(pdf.filters[0], "x.html"));
}

TEST(ExportFormat, OnlyTheTwoKnownNames) {
  EXPECT_EQ(ParseExportFormat("html").value(), ExportFormat::Html);
  EXPECT_EQ(ParseExportFormat("pdf").value(), ExportFormat::Pdf);
  // Only the lower-case names parse; anything else yields an error that quotes the given text.
  EXPECT_EQ(ParseExportFormat("PDF").error().message(), R"(unknown export format "PDF")");
}

TEST_F(ExportDir, WritingReplacesAnExistingFileAndKeepsItsMode) {
  const std::string p = at("out.html");
  write(p, "old content that is longer than the new");
  ASSERT_EQ(chmod(p.c_str(), 0600), 0);
  // WriteExportedFile returns an Error that tests false on success.
  ASSERT_FALSE(WriteExportedFile(p, "<!DOCTYPE html>new"));
  EXPECT_EQ(read(p), "<!DOCTYPE html>new");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The permission bits survive the replacement, and no temporary file is left beside it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(others({"out.html"}).empty());
}

TEST_F(ExportDir, AFailedWriteSaysWhereAndWhyAndLeavesTheOldFile) {
  // Root ignores the folder's permission bits, so the failure this test needs would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string p = at("out.html");
  write(p, "old");
  // With only read and search rights, the old file stays readable but nothing can be created or
  // renamed in the folder.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const Error e = WriteExportedFile(p, "new");
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write \"" + p + "\": Permission denied");
  EXPECT_EQ(read(p), "old");
}

TEST_F(ExportDir, AMissingFolderIsNamedInTheError) {
  const std::string p = at("gone/out.html");
  const Error e = WriteExportedFile(p, "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write \"" + p + "\": No such file or directory");
  // The missing folder is reported, not created.
  EXPECT_FALSE(fs::exists(at("gone")));
}

TEST_F(ExportDir, AFolderAtTheDestinationIsRefused) {
  fs::create_directories(at("taken.html"));
  const Error e = WriteExportedFile(at("taken.html"), "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write \"" + at("taken.html") + "\": Is a directory");
}

TEST_F(ExportDir, APrintedPdfIsMovedIntoPlace) {
  const std::string printed = at("printed.tmp");
  write(printed, "%PDF-1.5\nbody\n%%EOF\n");
  write(at("out.pdf"), "older export");
  // A valid printed file replaces the older export, and the temporary file no longer exists
  // afterwards.
  ASSERT_FALSE(PlacePrintedPdf(printed, at("out.pdf")));
  EXPECT_EQ(read(at("out.pdf")), "%PDF-1.5\nbody\n%%EOF\n");
  EXPECT_FALSE(fs::exists(printed));
  EXPECT_TRUE(others({"out.pdf"}).empty());
}

TEST_F(ExportDir, WhatIsNotAPdfNeverReplacesTheDestination) {
  struct Case {
    const char* name;
    std::optional<std::string> printed;  // nothing: the printer wrote no file
  };
  // All three share one error: no file at all, an empty file, and content that is not a PDF.
  const Case cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"not a PDF", "<html>"}};
  for (const Case& c : cases) {
    const std::string printed = at("printed.tmp");
    if (c.printed) write(printed, *c.printed);
    write(at("out.pdf"), "older export");
    const Error e = PlacePrintedPdf(printed, at("out.pdf"));
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.message(), "print to PDF: the printer wrote no PDF") << c.name;
    EXPECT_EQ(read(at("out.pdf")), "older export") << c.name;
    // Even on failure the temporary print file is removed, and the older export stays untouched.
    EXPECT_FALSE(fs::exists(printed)) << c.name;
  }
}

}  // namespace
}  // namespace tavlo::app
