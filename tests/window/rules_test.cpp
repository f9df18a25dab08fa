// Decisions of the dialogs, the context menu and the find key that need no
// display.
#include <gtest/gtest.h>

#include "window/context_menu.h"
#include "window/dialogs.h"
#include "window/find_key.h"
#include "window/title.h"

namespace tavlo::window {
namespace {

// Each case pairs a typed path with a default extension. The extension is appended only when the
// final path component contains no dot, so an existing extension, a trailing dot or a leading-dot
// name stays as typed, and a dot in a directory name does not count.
TEST(SaveDialogs, TypedNameWithoutExtensionGetsTheDefault) {
  struct Case {
    std::string typed, ext, want;
  };
  const Case cases[] = {
      {"/d/notes", "md", "/d/notes.md"},     {"/d/notes.txt", "md", "/d/notes.txt"}, {"/d/notes.", "md", "/d/notes."},
      {"/d.x/notes", "md", "/d.x/notes.md"}, {"/d/report", "pdf", "/d/report.pdf"},  {"/d/report", "", "/d/report"},
      {"/d/.hidden", "md", "/d/.hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(withDefaultExtension(c.typed, c.ext), c.want) << c.typed;
}

TEST(SaveDialogs, EachEntryPointHasItsTitleFiltersAndDefaultExtension) {
  // A suggested name is passed in, but the open dialog's suggested field stays empty, so the name
  // only matters when saving.
  const DialogOptions open = markdownDialog(false, "ignored.md");
  EXPECT_FALSE(open.save);
  EXPECT_EQ(open.title, "Open document");
  EXPECT_EQ(open.suggested, "");
  ASSERT_EQ(open.filters.size(), 2u);
  EXPECT_EQ(open.filters[0].name, "Supported documents (*.md;*.markdown;*.log)");
  EXPECT_EQ(open.filters[1].name, "All files (*.*)");

  const DialogOptions md = markdownDialog(true, "document.md");
  EXPECT_TRUE(md.save);
  EXPECT_EQ(md.title, "Save Markdown file");
  EXPECT_EQ(md.defaultExtension, "md");
  EXPECT_EQ(md.suggested, "document.md");

  // The log dialog has an empty default extension, so a typed name such as syslog is kept exactly
  // as typed.
  const DialogOptions log = logDialog("/var/log/app.log");
  EXPECT_EQ(log.title, "Save log file");
  EXPECT_EQ(log.defaultExtension, "");
  EXPECT_EQ(withDefaultExtension("/var/log/syslog", log.defaultExtension), "/var/log/syslog");
  ASSERT_EQ(log.filters.size(), 2u);
  EXPECT_EQ(log.filters[0].name, "Log files (*.log)");

  EXPECT_EQ(linkDialog("report.pdf").title, "Save link as");
  EXPECT_EQ(linkDialog("report.pdf").defaultExtension, "pdf");
  EXPECT_EQ(linkDialog("download").defaultExtension, "");
  // The link dialog takes its default extension from the text after the last dot of the name:
  // archive.tar.gz gives gz, and a name with no dot gives none.
  EXPECT_EQ(linkDialog("archive.tar.gz").defaultExtension, "gz");
  ASSERT_EQ(linkDialog("x").filters.size(), 1u);
}

// Matching ignores letter case but needs the extension to be the whole final suffix, so a bare md,
// .md.bak or .mdx fails. The all-files filter admits a name with no extension at all.
TEST(SaveDialogs, FiltersIgnoreLetterCase) {
  const FileFilter docs = markdownDialog(false, "").filters[0];
  for (const char* name : {"a.md", "A.MD", "b.Markdown", "c.LOG"}) EXPECT_TRUE(FilterAdmits(docs, name)) << name;
  for (const char* name : {"a.txt", "md", "a.md.bak", "a.mdx"}) EXPECT_FALSE(FilterAdmits(docs, name)) << name;
  EXPECT_TRUE(FilterAdmits(markdownDialog(false, "").filters[1], "anything"));
}

// Flattens a menu into strings so a whole menu compares in one expectation: a separator becomes
// "-" and a disabled item gets a "~" prefix.
std::vector<std::string> labels(const std::vector<contextMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.separator ? "-" : (i.enabled ? "" : "~") + i.label);
  return out;
}

// Link items come first, then a separator, then the edit items. Cut and Paste appear only for
// editable targets, while Copy and Select All always appear. Save link is enabled only with
// CanSaveLink, but Copy link needs just Link. Paste needs both Editable and CanPaste.
TEST(ContextMenu, ItemsFollowTheTarget) {
  struct Case {
    ContextMenuOptions o;
    std::vector<std::string> want;  // "~" marks a greyed item, "-" a separator
  };
  const Case cases[] = {
      {{}, {"~Copy", "~Select All"}},
      {{.HasSelection = true, .CanSelectAll = true}, {"Copy", "Select All"}},
      {{.Editable = true}, {"~Cut", "~Copy", "~Paste", "~Select All"}},
      {{.Editable = true, .CanPaste = true}, {"~Cut", "~Copy", "Paste", "~Select All"}},
      {{.Editable = true, .HasSelection = true, .CanSelectAll = true}, {"Cut", "Copy", "~Paste", "Select All"}},
      {{.Link = true}, {"~Save link as\u2026", "Copy link", "-", "~Copy", "~Select All"}},
      {{.Editable = true,
        .HasSelection = true,
        .CanSelectAll = true,
        .Link = true,
        .CanSaveLink = true,
        .CanPaste = true},
       {"Save link as\u2026", "Copy link", "-", "Cut", "Copy", "Paste", "Select All"}},
      // The paste flag means nothing where nothing can be typed.
      {{.CanPaste = true}, {"~Copy", "~Select All"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(contextMenuItems(c.o)), c.want);
}

// Words follow menu order, and the separator maps to an empty word. Ids 0 and 7 also give an empty
// word.
TEST(ContextMenu, WordsAndIdentifiers) {
  const ContextMenuOptions all{.Editable = true, .Link = true};
  std::vector<std::string> words;
  for (const auto& item : contextMenuItems(all)) words.push_back(contextMenuWord(item.id));
  EXPECT_EQ(words, (std::vector<std::string>{"saveLink", "copyLink", "", "cut", "copy", "paste", "selectAll"}));
  EXPECT_EQ(contextMenuWord(0), "");
  EXPECT_EQ(contextMenuWord(7), "");
}

// Decode returns false for both inputs here, yet it still sets the flags it reads. canPaste from
// the page is dropped, and flags the JSON omits stay false.
TEST(ContextMenu, ThePageCannotClaimThatPastingIsPossible) {
  ContextMenuOptions o;
  ASSERT_FALSE(Decode(json::Value{{"editable", true}, {"canPaste", true}, {"link", true}}, o));
  EXPECT_TRUE(o.Editable);
  EXPECT_TRUE(o.Link);
  EXPECT_FALSE(o.CanPaste);
  EXPECT_FALSE(o.HasSelection);
  EXPECT_FALSE(o.Dark);
  ASSERT_FALSE(Decode(json::Value{{"dark", true}}, o));
  EXPECT_TRUE(o.Dark);
}

// With the third argument true, the key's symbols decide whatever its code: 30 and 41 match with
// f/F, while the F position fails with g/G. With it false, only kEvdevKeycodeF matches.
TEST(FindKey, MatchesThePhysicalKeyOnAnyLayout) {
  const uint32_t latin[] = {'f', 'F'};
  const uint32_t cyrillicAndLatin[] = {0x6c1 /* Cyrillic_a */, 0x6e1 /* Cyrillic_A */, 'f', 'F'};
  const uint32_t cyrillic[] = {0x6c1, 0x6e1};
  const uint32_t other[] = {'g', 'G'};
  EXPECT_TRUE(IsPhysicalF(41, latin, true));
  EXPECT_TRUE(IsPhysicalF(41, cyrillicAndLatin, true));
  // Only a Cyrillic layout installed: the key position decides.
  EXPECT_TRUE(IsPhysicalF(kEvdevKeycodeF, cyrillic, false));
  EXPECT_FALSE(IsPhysicalF(42, cyrillic, false));
  // A layout that puts f elsewhere (Dvorak): the key that types f is it.
  EXPECT_FALSE(IsPhysicalF(kEvdevKeycodeF, other, true));
  EXPECT_TRUE(IsPhysicalF(30, latin, true));
}

}  // namespace
}  // namespace tavlo::window

namespace tavlo::window {
namespace {

// Titles are trimmed, a newline becomes a space, and blank input falls back to Tavlo. The result
// is capped at 256 bytes.
TEST(WindowTitle, FollowsThePageWithinBounds) {
  struct Case {
    std::string page, want;
  };
  const std::string longName(300, 'a');
  // Here 255 bytes of x plus the two-byte é make 257 bytes. Keeping only é's first byte would
  // split it, so the expected title drops é and has 255 bytes.
  const std::string accents = std::string(255, 'x') + "\xC3\xA9";  // "é" straddles the limit
  const Case cases[] = {
      {"notes.md \xE2\x80\x94 Tavlo", "notes.md \xE2\x80\x94 Tavlo"},
      {"", "Tavlo"},
      {"   ", "Tavlo"},
      {"\n\t", "Tavlo"},
      {"two\nlines.md", "two lines.md"},
      {"  padded  ", "padded"},
      {longName, std::string(256, 'a')},
      {accents, std::string(255, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowTitleFor(c.page), c.want) << c.page;
}

}  // namespace
}  // namespace tavlo::window
