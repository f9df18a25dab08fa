/*
 * Tests the registration of desktop file associations. writeAssociations writes a desktop entry,
 * icons and open-with lists under throwaway data and config roots, and the tests check what a
 * first run writes, what a second run leaves alone and what gets repaired. TempRoots gives each
 * test its own pair of folders and snapshots inode numbers to prove that nothing was rewritten.
 * The helpers addOpenWithAssociation, desktopExecLine and executableInDirectory are checked case
 * by case. The last tests start this same binary as a child through
 * FileAssociationsChild.Register, so registerFileAssociations runs with real environment
 * variables.
 */
#include "app/associations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tavlo::app {
namespace {

namespace fs = std::filesystem;

// A temporary home with its own data and config folders.
class TempRoots {
 public:
  // The static counter keeps two TempRoots in one process apart, since they share the pid: pid
  // 4200 gives tavlo-assoc-test-4200-0, then -1. Only base_ is created here. The data and config
  // folders are left for the code under test, and the skip test relies on that when it checks that
  // they do not exist.
  TempRoots() {
    static int counter = 0;
    base_ = fs::temp_directory_path() /
            ("tavlo-assoc-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(base_);
    roots.data = (base_ / "data").string();
    roots.config = (base_ / "config").string();
  }
  // Removes the whole tree, including anything a child process wrote into it.
  ~TempRoots() { fs::remove_all(base_); }

  // A missing file opens nothing and yields an empty string, which the tests use to tell whether a
  // file is present.
  std::string read(const std::string& rel, AssociationRoot root = AssociationRoot::Data) const {
    std::ifstream in(fs::path(root == AssociationRoot::Data ? roots.data : roots.config) / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes only under the config root and creates parent folders, so a test can seed files such as
  // mimeapps.list before a run.
  void write(const std::string& rel, const std::string& content) const {
    const fs::path p = fs::path(roots.config) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  // Inode numbers of every file: a rewritten file (temporary + rename) gets a
  // new one, so unchanged numbers prove nothing was written.
  std::map<std::string, ino_t> inodes() const {
    std::map<std::string, ino_t> out;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      struct stat st {};
      // Folders are skipped and files are keyed by full path, so adding or removing a file also
      // changes the map.
      if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) out[e.path().string()] = st.st_ino;
    }
    return out;
  }

  AssociationRoots roots;

 private:
  fs::path base_;
};

// Records a failure without stopping the test and returns the relative paths that were written. On
// failure it returns an empty list, so the caller's comparisons still run.
std::vector<std::string> mustWrite(const std::string& exe, const AssociationRoots& roots) {
  auto r = writeAssociations(exe, roots);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r.value() : std::vector<std::string>{};
}

TEST(FileAssociations, FirstRunWritesEverythingAndSecondRunNothing) {
  TempRoots t;
  const auto first = mustWrite("/opt/tavlo/tavlo", t.roots);
  // One desktop entry, three icon sets in six sizes, two open-with lists.
  EXPECT_EQ(first.size(), 1u + 18u + 2u);
  EXPECT_EQ(first.front(), "applications/tavlo.desktop");

  const std::string desktop = t.read("applications/tavlo.desktop");
  // The executable path is quoted and followed by %f, the desktop-entry field code for a single
  // file.
  EXPECT_NE(desktop.find("\nExec=\"/opt/tavlo/tavlo\" %f\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nMimeType=text/markdown;text/x-log;\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nComment=Markdown and log file editor\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nIcon=tavlo\n"), std::string::npos);
  for (const char* icon : {"icons/hicolor/16x16/apps/tavlo.png", "icons/hicolor/256x256/apps/tavlo-markdown.png",
                           "icons/hicolor/48x48/apps/tavlo-log.png"}) {
    // substr(1, 3) skips the first byte of the PNG signature and compares the three letters after
    // it.
    EXPECT_EQ(t.read(icon).substr(1, 3), "PNG") << icon;
  }
  // Both MIME types go into the Added Associations group of mimeapps.list, which lies under the
  // config root, not the data root.
  EXPECT_EQ(t.read("mimeapps.list", AssociationRoot::Config),
            "[Added Associations]\ntext/markdown=tavlo.desktop;\ntext/x-log=tavlo.desktop;\n");

  const auto before = t.inodes();
  // The second run with the same path must report nothing and leave every inode as it was, so no
  // file is replaced, not even with identical content.
  EXPECT_TRUE(mustWrite("/opt/tavlo/tavlo", t.roots).empty());
  EXPECT_EQ(t.inodes(), before);
}

TEST(FileAssociations, MovedExecutableRewritesOnlyPathBearingEntries) {
  TempRoots t;
  mustWrite("/opt/tavlo/tavlo", t.roots);
  // Only the desktop entry carries the executable path, so moving the binary rewrites just that
  // file.
  const auto written = mustWrite("/home/u/apps/tavlo/tavlo", t.roots);
  EXPECT_EQ(written, std::vector<std::string>{"applications/tavlo.desktop"});
  EXPECT_NE(t.read("applications/tavlo.desktop").find("Exec=\"/home/u/apps/tavlo/tavlo\" %f"), std::string::npos);
}

TEST(FileAssociations, ChangedIconOrDamagedDesktopEntryIsRepaired) {
  TempRoots t;
  mustWrite("/opt/tavlo/tavlo", t.roots);
  // After one icon is overwritten and a key is appended to the desktop entry, the next run must
  // detect both by content and rewrite exactly these two, desktop entry first.
  std::ofstream(fs::path(t.roots.data) / "icons/hicolor/32x32/apps/tavlo-log.png") << "not a png";
  std::ofstream(fs::path(t.roots.data) / "applications/tavlo.desktop", std::ios::app) << "NoDisplay=true\n";
  EXPECT_EQ(mustWrite("/opt/tavlo/tavlo", t.roots),
            (std::vector<std::string>{"applications/tavlo.desktop", "icons/hicolor/32x32/apps/tavlo-log.png"}));
}

TEST(FileAssociations, KeepsTheUsersDefaultsAndOtherAssociations) {
  TempRoots t;
  const std::string existing =
      "[Default Applications]\n"
      "text/markdown=typora.desktop\n"
      "\n"
      "[Added Associations]\n"
      "text/markdown=typora.desktop;\n"
      "image/png=gimp.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "text/plain=foo.desktop;\n";
  // Seeds a default, an existing added association for text/markdown, and a removed association.
  t.write("mimeapps.list", existing);
  mustWrite("/opt/tavlo/tavlo", t.roots);
  // Only the Added Associations group changes. tavlo.desktop is appended to the existing
  // text/markdown list, the missing text/x-log key is added at the end of that group before its
  // blank separator line, and the other groups stay byte for byte.
  EXPECT_EQ(t.read("mimeapps.list", AssociationRoot::Config),
            "[Default Applications]\n"
            "text/markdown=typora.desktop\n"
            "\n"
            "[Added Associations]\n"
            "text/markdown=typora.desktop;tavlo.desktop;\n"
            "image/png=gimp.desktop;\n"
            "text/x-log=tavlo.desktop;\n"
            "\n"
            "[Removed Associations]\n"
            "text/plain=foo.desktop;\n");
}

TEST(FileAssociations, OpenWithListEdits) {
  struct Case {
    std::string in, want;
  };
  // Each case pairs an input file with the exact text that must come back. An input that already
  // lists the id in Added Associations is returned unchanged.
  const Case cases[] = {
      {"", "[Added Associations]\ntext/markdown=tavlo.desktop;\n"},
      {"[Added Associations]\ntext/markdown=a.desktop;tavlo.desktop;\n",
       "[Added Associations]\ntext/markdown=a.desktop;tavlo.desktop;\n"},
      // No trailing semicolon, no final line feed.
      {"[Added Associations]\ntext/markdown=a.desktop",
       "[Added Associations]\ntext/markdown=a.desktop;tavlo.desktop;\n"},
      // Listed with blanks around it counts as listed.
      {"[Added Associations]\ntext/markdown = a.desktop; tavlo.desktop\n",
       "[Added Associations]\ntext/markdown = a.desktop; tavlo.desktop\n"},
      // A longer id that merely contains ours is a different application.
      {"[Added Associations]\ntext/markdown=my-tavlo.desktop;\n",
       "[Added Associations]\ntext/markdown=my-tavlo.desktop;tavlo.desktop;\n"},
      // The same key in another group does not count.
      {"[Default Applications]\ntext/markdown=tavlo.desktop;\n",
       "[Default Applications]\ntext/markdown=tavlo.desktop;\n\n[Added Associations]\ntext/markdown=tavlo.desktop;\n"},
      {"[Added Associations]\nimage/png=g.desktop;",
       "[Added Associations]\nimage/png=g.desktop;\ntext/markdown=tavlo.desktop;\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addOpenWithAssociation(c.in, "text/markdown", "tavlo.desktop"), c.want) << c.in;
  }
}

TEST(FileAssociations, ExecLineQuoting) {
  // The path is wrapped in double quotes, so a space needs no escape.
  EXPECT_EQ(desktopExecLine("/opt/My Apps/tavlo"), "\"/opt/My Apps/tavlo\" %f");
  // In the resulting text, each of $, ` and " is preceded by two backslashes: the escape inside
  // the quoted argument is itself doubled by the key's string escaping.
  EXPECT_EQ(desktopExecLine("/opt/a$b`c\"d/tavlo"), "\"/opt/a\\\\$b\\\\`c\\\\\"d/tavlo\" %f");
  // A percent sign becomes %% so it is not read as a field code, and a single backslash becomes
  // four.
  EXPECT_EQ(desktopExecLine("/opt/100%/x\\y"), "\"/opt/100%%/x\\\\\\\\y\" %f");
}

TEST(FileAssociations, ExecutableInDirectory) {
  struct Case {
    const char* file;
    const char* dir;
    bool want;
  };
  // The cases expect component-wise containment. A sibling whose name merely starts with the
  // folder's name fails, as do the folder itself and a .. that climbs out of it. A trailing slash
  // on the folder and the root folder both work.
  const Case cases[] = {
      {"/tmp/x/tavlo", "/tmp", true},
      {"/tmp/tavlo", "/tmp/", true},
      {"/tmpfoo/tavlo", "/tmp", false},
      {"/tmp", "/tmp", false},
      {"/tmp/../opt/tavlo", "/tmp", false},
      {"/opt/tavlo", "/tmp", false},
      {"/a/b", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(executableInDirectory(c.file, c.dir), c.want) << c.file << " in " << c.dir;
}

TEST(FileAssociations, UnreadableEntryStopsTheWalkKeepingEarlierOnes) {
  TempRoots t;
  // A folder where an icon should be: it cannot be read as a file.
  fs::create_directories(fs::path(t.roots.data) / "icons/hicolor/32x32/apps/tavlo.png");
  // The error names the file and its folder separately, followed by the system's error text.
  auto r = writeAssociations("/opt/tavlo/tavlo", t.roots);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "read file association value \"tavlo.png\" in \"" + t.roots.data +
                                     "/icons/hicolor/32x32/apps\": Is a directory");
  // The desktop entry written before the failure stays on disk, while mimeapps.list is not
  // created.
  EXPECT_NE(t.read("applications/tavlo.desktop"), "");
  EXPECT_FALSE(fs::exists(fs::path(t.roots.config) / "mimeapps.list"));
}

// The whole start-up step in a real process: this test binary runs itself
// (or a copy of itself) with a temporary XDG_DATA_HOME and XDG_CONFIG_HOME.
TEST(FileAssociationsChild, Register) {
  // A normal run skips this test. Only runChild sets TAVLO_ASSOC_CHILD, so the body runs only
  // inside the spawned process.
  if (!std::getenv("TAVLO_ASSOC_CHILD")) GTEST_SKIP() << "runs only as a child of RegisterInProcess";
  auto r = registerFileAssociations();
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The parent searches the captured output for changed=1 or changed=0.
  std::printf("changed=%d\n", r.value() ? 1 : 0);
}

// tmpDir, when given, is the child's temporary folder: a build that itself
// lies in /tmp would otherwise be skipped as a copy run from there.
std::string runChild(const std::string& exe, const TempRoots& t, const std::string& tmpDir = "") {
  // Each value is passed to env inside single quotes so that spaces in paths survive the shell.
  const std::string tmp = tmpDir.empty() ? "" : "TMPDIR='" + tmpDir + "' ";
  const std::string cmd = "env TAVLO_ASSOC_CHILD=1 " + tmp + "XDG_DATA_HOME='" + t.roots.data + "' XDG_CONFIG_HOME='" +
                          t.roots.config + "' '" + exe + "' --gtest_filter=FileAssociationsChild.Register 2>&1";
  // popen runs the command through the shell, and 2>&1 merges stderr so a failing child's messages
  // show up in the assertion output.
  FILE* f = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // pclose returns the child's wait status, which is 0 only when the child's selected test passed
  // or was skipped.
  EXPECT_EQ(::pclose(f), 0) << out;
  return out;
}

TEST(FileAssociations, RegisterInProcess) {
  // The resolved path of the running test binary, which the child will register as the executable.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  TempRoots t;
  // This folder becomes the child's TMPDIR. Because the binary never lies inside it, a build tree
  // under /tmp is not mistaken for a copy run from the temporary folder.
  const std::string elsewhere = t.roots.config + "-tmp";
  fs::create_directories(elsewhere);
  // The first run registers and reports a change. The second run, with the same roots, finds
  // everything in place and reports none.
  EXPECT_NE(runChild(self.string(), t, elsewhere).find("changed=1"), std::string::npos);
  EXPECT_NE(t.read("applications/tavlo.desktop").find("Exec=\"" + self.string() + "\" %f"), std::string::npos);
  EXPECT_NE(runChild(self.string(), t, elsewhere).find("changed=0"), std::string::npos);
}

TEST(FileAssociations, SkippedInTheTemporaryFolderAndForTestExecutables) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  TempRoots t;
  // A copy placed in the temporary folder, directly inside base_ beside data and config.
  const fs::path inTemp = fs::path(t.roots.data).parent_path() / "tavlo";
  // A copy beside the real binary whose name ends in .test. The pid keeps parallel runs apart.
  const fs::path dotTest = self.parent_path() / ("associations-" + std::to_string(::getpid()) + ".test");
  for (const fs::path& copy : {inTemp, dotTest}) {
    fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
    // Each copy still exits successfully and prints changed=0, and neither root folder appears, so
    // nothing was written.
    EXPECT_NE(runChild(copy.string(), t).find("changed=0"), std::string::npos) << copy;
    EXPECT_FALSE(fs::exists(t.roots.data)) << copy;
    EXPECT_FALSE(fs::exists(t.roots.config)) << copy;
  }
  // Only the .test copy needs removing; the other lies inside base_ and is deleted with TempRoots.
  fs::remove(dotTest);
}

}  // namespace
}  // namespace tavlo::app
