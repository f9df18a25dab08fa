/*
 * Tests the whole-file document API. Read and Write return a MarkdownFile with a cleaned absolute
 * path, the name, the content and a nanosecond modification time. State probes whether a path
 * exists, and DescribeLog describes a log without its content. Paths are classed by their last
 * extension, ignoring case: .md and .markdown are Markdown and everything else is a log, and .log
 * files are refused by Read and Write. Read keeps the stored bytes except for one leading UTF-8
 * byte order mark. Error messages quote the absolute path and the system's cause, and both record
 * types round-trip through JSON.
 */
#include "files/document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "temp_dir.h"

namespace tavlo::files {
namespace {

using testing::ChangeDir;
using testing::Slurp;
using testing::TempDir;

// Pins a file's modification time so expectations can be exact.
void setMTime(const std::string& p, int64_t sec, int64_t nsec) {
  // utimensat takes the access time first, then the modification time. Both get the same value,
  // and flag 0 follows symlinks.
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SupportedDocument, DecidedByTheLastExtensionIgnoringCase) {
  struct Case {
    const char* path;
    bool supported;  // opened from a link inside the application
    bool markdown;   // everything else is a log
  };
  // Only the text after the last dot counts, so a.md.bak and app.log.1 are unsupported. Names that
  // are all extension, such as .md and .log, are supported. IsLogPath holds for every non-Markdown
  // path, supported or not.
  const Case cases[] = {
      {"NOTES.MD", true, true},
      {"a.Markdown", true, true},
      {"/x/y/readme.md", true, true},
      {"server.LOG", true, false},
      {".log", true, false},
      {"a.md.bak", false, false},
      {"dir.md/file", false, false},
      {"dir.md\\file", false, false},
      {"README", false, false},
      {"notes.txt", false, false},
      {"a.mdown", false, false},
      {"", false, false},
      {"app.log.1", false, false},
      {"app.log.2024-12-01", false, false},
      {"run.OUT", false, false},
      {"/var/log/syslog", false, false},
      {".md", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedDocument(c.path), c.supported) << c.path;
    EXPECT_EQ(IsMarkdownPath(c.path), c.markdown) << c.path;
    EXPECT_EQ(IsLogPath(c.path), !c.markdown) << c.path;
  }
}

// Only a ".log" name is refused by the whole-file operations (LogPaths
// below): a Markdown document saved as notes.txt, which opens as a log from
// then on, is still written and read back like any other.
TEST(WriteDocument, AMarkdownDocumentMayBeSavedUnderAnyOtherName) {
  TempDir dir;
  for (const char* name : {"notes.txt", "README"}) {
    Result<MarkdownFile> w = Write(dir / name, "# Notes\n");
    ASSERT_TRUE(w.ok()) << name << ": " << w.error().message();
    EXPECT_EQ(w->content, "# Notes\n") << name;
    EXPECT_EQ(Slurp(dir / name), "# Notes\n") << name;
  }
}

TEST(ReadDocument, DropsOnlyOneLeadingUTF8ByteOrderMark) {
  struct Case {
    std::string bytes;
    std::string content;
  };
  // Only one BOM at offset 0 is dropped: a second BOM stays, a partial \xEF\xBB stays, and UTF-16
  // bytes pass through undecoded.
  const Case cases[] = {
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB", "\xEF\xBB"},
      {"\xEF\xBB\xBF# Title\n", "# Title\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {std::string("\xFF\xFEh\0i\0", 6), std::string("\xFF\xFEh\0i\0", 6)},  // UTF-16 is not decoded
      {"", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string p = dir.Put("doc.md", c.bytes);
    Result<MarkdownFile> f = Read(p);
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->content, c.content);
  }
}

TEST(ReadDocument, KeepsLineEndingsAndInvalidUTF8AndWritesThemBackUnchanged) {
  TempDir dir;
  // CRLF, a lone CR and invalid bytes such as \xC3 followed by '(' must survive a read and a write
  // byte for byte.
  const std::string bytes = "one\r\ntwo\rthree\n\xC3\x28 bad \xFF\r\n";
  const std::string p = dir.Put("crlf.md", bytes);
  Result<MarkdownFile> f = Read(p);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->content, bytes);

  const std::string copy = dir / "copy.md";
  Result<MarkdownFile> w = Write(copy, f->content);
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(Slurp(copy), bytes);
  EXPECT_EQ(w->content, bytes);
}

TEST(ReadDocument, ReturnsCleanAbsolutePathNameAndExactModificationTime) {
  TempDir dir;
  const std::string p = dir.Put("sub/Notes.md", "hello");
  // 1700000000 s and 123456789 ns give modifiedNs 1700000000123456789, which checks that
  // nanoseconds are kept.
  setMTime(p, 1700000000, 123456789);
  ChangeDir cd(dir.path());
  // Read resolves the relative path against the current folder and removes ".", ".." and the
  // doubled slash, ending at the absolute path Put returned.
  Result<MarkdownFile> f = Read("sub/./other/..//Notes.md");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->path, p);
  EXPECT_EQ(f->name, "Notes.md");
  EXPECT_EQ(f->content, "hello");
  EXPECT_EQ(f->modifiedNs, 1700000000123456789);
}

TEST(ReadDocument, ReportsTheQuotedAbsolutePathAndTheSystemCause) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.md");
  Result<MarkdownFile> missing = Read(dir / "missing.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "read \"" + dir.path() + "/missing.md\": No such file or directory");
  Result<MarkdownFile> folder = Read(dir / "folder.md");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read \"" + dir.path() + "/folder.md\": Is a directory");
}

TEST(ReadDocument, QuotesPathsLikeGoStrings) {
  TempDir dir;
  // The path is say "hi"\.md. In the message each quote and the backslash gain a backslash, giving
  // say \"hi\"\\.md.
  Result<MarkdownFile> f = Read(dir / "say \"hi\"\\.md");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "read \"" + dir.path() + "/say \\\"hi\\\"\\\\.md\": No such file or directory");
}

TEST(LogPaths, AreNeitherReadWholeNorWritten) {
  TempDir dir;
  const std::string log = dir.Put("app.LOG", "line\n");
  Result<MarkdownFile> r = Read(log);
  ASSERT_FALSE(r.ok());
  // Log refusals carry no path and no system cause. The refused write leaves the log's bytes alone
  // and creates no new .log file.
  EXPECT_EQ(r.error().message(), "log files must use range reads");
  Result<MarkdownFile> w = Write(log, "replaced");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "log files are read-only");
  EXPECT_EQ(Slurp(log), "line\n");
  Result<MarkdownFile> created = Write(dir / "new.log", "x");
  ASSERT_FALSE(created.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "new.log"));
}

TEST(WriteDocument, CreatesAnOrdinaryFileAndReturnsItAsReadBack) {
  TempDir dir;
  // umask 022 makes the new file's 0644 mode predictable, and the old mask is restored right after
  // the write.
  const mode_t old = ::umask(022);
  Result<MarkdownFile> f = Write(dir / "new.md", "# New\n");
  ::umask(old);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->path, dir / "new.md");
  EXPECT_EQ(f->name, "new.md");
  EXPECT_EQ(f->content, "# New\n");
  struct stat st {};
  ASSERT_EQ(::stat(f->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // modifiedNs is the stat seconds times 1,000,000,000 plus the nanoseconds. State reports the
  // same value, so the two can be compared directly.
  EXPECT_EQ(f->modifiedNs, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  Result<FileState> s = State(f->path);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->modifiedNs, f->modifiedNs);
}

TEST(WriteDocument, ReplacesALongerFileWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string p = dir.Put("doc.md", "a much longer original text\n");
  // Mode 0640 is set first so the test can show that the replacement keeps the old permission
  // bits.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  Result<MarkdownFile> f = Write(p, "short");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(Slurp(p), "short");
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u) << "the file keeps its permission bits";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) entries++;
  // One entry means the temporary file used for the replace is gone.
  EXPECT_EQ(entries, 1u);
}

TEST(WriteDocument, StoresALeadingByteOrderMarkButReturnsContentWithout) {
  TempDir dir;
  Result<MarkdownFile> f = Write(dir / "bom.md", "\xEF\xBB\xBFtext");
  ASSERT_TRUE(f.ok()) << f.error().message();
  // The BOM is written to disk as given, but the returned content drops it, as Read would.
  EXPECT_EQ(Slurp(dir / "bom.md"), "\xEF\xBB\xBFtext");
  EXPECT_EQ(f->content, "text");
}

TEST(WriteDocument, EmptyContentGivesAnEmptyFile) {
  TempDir dir;
  const std::string p = dir.Put("doc.md", "old");
  Result<MarkdownFile> f = Write(p, "");
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->content, "");
  EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

TEST(WriteDocument, ReportsTheQuotedAbsolutePathAndTheSystemCause) {
  TempDir dir;
  Result<MarkdownFile> f = Write(dir / "no/such/folder/a.md", "x");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "write \"" + dir.path() + "/no/such/folder/a.md\": No such file or directory");
}

TEST(WriteDocument, RefusesAPathWithANulInsteadOfWritingAShorterOne) {
  TempDir dir;
  // A C call would see only the part before the NUL, "a.md". The save must fail with EINVAL's text
  // instead of writing that shorter path.
  const std::string p = dir / "a.md" + std::string(1, '\0') + ".md";
  Result<MarkdownFile> f = Write(p, "x");
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().message().find("Invalid argument"), std::string::npos) << f.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "a.md"));
}

TEST(FileStateProbe, MissingIsNotAnError) {
  TempDir dir;
  const std::string file = dir.Put("file.md", "x");
  // A missing file, a missing folder, a path under a regular file (ENOTDIR) and the empty path all
  // report not existing with time 0.
  for (const std::string& p : {dir / "missing.md", dir / "nofolder/x.md", file + "/x.md", std::string()}) {
    Result<FileState> s = State(p);
    ASSERT_TRUE(s.ok()) << p << ": " << s.error().message();
    EXPECT_EQ(*s, (FileState{false, 0})) << p;
  }
}

TEST(FileStateProbe, ReportsFilesAndDirectoriesWithTheirTimes) {
  TempDir dir;
  const std::string file = dir.Put("file.md", "x");
  setMTime(file, 1600000000, 5);
  std::filesystem::create_directory(dir / "sub");
  setMTime(dir / "sub", 1500000000, 0);
  EXPECT_EQ(*State(file), (FileState{true, 1600000000000000005}));
  // Directories count as existing, with their own times.
  EXPECT_EQ(*State(dir / "sub"), (FileState{true, 1500000000000000000}));
  ChangeDir cd(dir.path());
  EXPECT_EQ(*State("file.md"), (FileState{true, 1600000000000000005})) << "relative to the current folder";
}

TEST(FileStateProbe, OtherFailuresNameThePathAsPassed) {
  // A single 4,300-character name exceeds the system limits, giving ENAMETOOLONG. The message
  // keeps the relative path as passed rather than making it absolute.
  Result<FileState> s = State("rel/" + std::string(300, 'x') + std::string(4000, 'y'));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("stat \"rel/xxx", 0), 0u) << s.error().message();
  EXPECT_NE(s.error().message().find("\": File name too long"), std::string::npos) << s.error().message();
}

TEST(DescribeLogFile, GivesTheRecordWithoutContent) {
  TempDir dir;
  const std::string p = dir.Put("logs/server.log", "a lot of lines\n");
  setMTime(p, 1650000000, 42);
  ChangeDir cd(dir.path());
  Result<MarkdownFile> f = DescribeLog("logs/../logs/server.log");
  ASSERT_TRUE(f.ok()) << f.error().message();
  // DescribeLog cleans a relative path the same way Read does, but leaves content empty.
  EXPECT_EQ(*f, (MarkdownFile{p, "server.log", "", 1650000000000000042}));
}

TEST(DescribeLogFile, RefusesDirectoriesAndFIFOsAndReportsMissingFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d.log");
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);

  Result<MarkdownFile> d = DescribeLog(dir / "d.log");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "not a regular file: \"" + dir.path() + "/d.log\"");
  Result<MarkdownFile> fifo = DescribeLog(dir / "pipe.log");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "not a regular file: \"" + dir.path() + "/pipe.log\"");
  Result<MarkdownFile> missing = DescribeLog(dir / "gone.log");
  ASSERT_FALSE(missing.ok());
  // These messages differ from Read's: a type refusal puts the cause first, and a missing file
  // gives "stat" with the path unquoted.
  EXPECT_EQ(missing.error().message(), "stat " + dir.path() + "/gone.log: No such file or directory");
}

TEST(DocumentJSON, HasEveryKeyInOrderEvenWhenEmpty) {
  Result<std::string> f = json::Marshal(ToJSON(MarkdownFile{"/d/a.md", "a.md", "<b>\xFF", -5}));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, R"({"path":"/d/a.md","name":"a.md","content":"\u003cb\u003e\ufffd","modifiedNs":-5})");
  EXPECT_EQ(*json::Marshal(ToJSON(MarkdownFile{})), R"({"path":"","name":"","content":"","modifiedNs":0})");
  EXPECT_EQ(*json::Marshal(ToJSON(FileState{true, 1700000000123456789})),
            R"({"exists":true,"modifiedNs":1700000000123456789})");
  EXPECT_EQ(*json::Marshal(ToJSON(FileState{})), R"({"exists":false,"modifiedNs":0})");
}

TEST(DocumentJSON, DecodesWhatItEncodes) {
  const MarkdownFile in{"/d/a.md", "a.md", "text\r\n", 1700000000123456789};
  MarkdownFile out;
  // Decode returns an Error that tests false on success.
  EXPECT_FALSE(Decode(ToJSON(in), out));
  EXPECT_EQ(out, in);

  FileState st;
  // The key "Exists", with a capital E, still sets the exists field.
  EXPECT_FALSE(Decode(*json::Parse(R"({"Exists":true,"modifiedNs":7})"), st));
  EXPECT_EQ(st, (FileState{true, 7}));

  MarkdownFile bad;
  Error e = Decode(*json::Parse(R"({"path":"/x.md","modifiedNs":"soon"})"), bad);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("MarkdownFile.modifiedNs"), std::string::npos) << e.message();
  // A bad field fails with its qualified name, yet fields decoded before it, such as path, keep
  // their values.
  EXPECT_EQ(bad.path, "/x.md");
}

}  // namespace
}  // namespace tavlo::files
