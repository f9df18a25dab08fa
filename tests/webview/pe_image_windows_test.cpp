/*
 * Tests the PE reader on the test DLL's bytes. Parse reads the headers into an Image. LayOut
 * copies the file into a view of sizeOfImage bytes, so an RVA is a plain index into it. Imports,
 * FindExport, Relocate and TlsCallbacks then read that view, so the order is always Parse, then
 * LayOut, then the table readers. The malformed-input tests damage one field in a fresh copy of a
 * good file or view, then check that the reader reports an error whose message contains an
 * expected substring.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "pe_fixture_windows.h"
#include "webview/pe_image.h"

namespace tavlo::webview::pe {
namespace {

using fixture::TestDll;

// Copies value's bytes to offset at through memcpy, so the offset need not be aligned. The caller
// must keep at + sizeof(T) within bytes.
template <typename T>
void Put(std::vector<std::byte>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}
// Reads a T from offset at through memcpy, so the offset need not be aligned. Same bounds
// precondition as Put.
template <typename T>
T Get(std::span<const std::byte> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Offsets of the test DLL's headers, read the way the format defines them.
struct Layout {
  // Byte offsets into the file of the COFF file header, the optional header and the section table.
  std::size_t coff, opt, sectionTable;
  // The word at 0x3c gives the offset of the 4-byte PE signature, and the COFF header follows it.
  // The COFF header is 20 bytes, and its field at 16 gives the optional header's size, which the
  // section table follows. Example: a value of 0x80 gives coff 0x84 and opt 0x98.
  explicit Layout(const std::vector<std::byte>& dll)
      : coff(Get<std::uint32_t>(dll, 0x3c) + 4),
        opt(coff + 20),
        sectionTable(opt + Get<std::uint16_t>(dll, coff + 16)) {}
};

// The view is zero-filled at sizeOfImage bytes before LayOut copies the headers and sections into
// it by RVA.
std::vector<std::byte> LaidOut(const Image& image, const std::vector<std::byte>& file) {
  std::vector<std::byte> view(image.sizeOfImage);
  LayOut(image, file, view);
  return view;
}

TEST(PeImage, ReadsTheTestDll) {
  const auto dll = TestDll();
  ASSERT_GT(dll.size(), 1024u);
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_NE(image->entryPoint, 0u);
  // The test DLL is built to carry exports, imports, base relocations, TLS and an exception table,
  // so each of these directories must be non-empty.
  for (auto dir : {kExportDirectory, kImportDirectory, kBaseRelocationDirectory, kTlsDirectory, kExceptionDirectory}) {
    EXPECT_NE(image->directories[dir].size, 0u) << "directory " << dir;
  }
  auto text = std::find_if(image->sections.begin(), image->sections.end(), [](auto& s) { return s.name == ".text"; });
  ASSERT_NE(text, image->sections.end());
  EXPECT_TRUE(text->characteristics & kSectionExecute);
}

TEST(PeImage, ListsImportsByNameAndByOrdinal) {
  const auto dll = TestDll();
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok());
  const auto view = LaidOut(*image, dll);
  auto modules = Imports(*image, view);
  ASSERT_TRUE(modules.ok()) << modules.error().message();
  bool byName = false, byOrdinal = false;
  for (const auto& m : *modules) {
    for (const auto& p : m.procedures) {
      EXPECT_LT(p.slotRva, image->sizeOfImage);
      if (!p.byOrdinal && p.name == "GetCurrentProcessId") byName = true;
      // The test DLL imports from ws2_32 by ordinal only, so that entry has no name to match. The
      // module name is compared without regard to case.
      if (p.byOrdinal && p.ordinal == 9 && _stricmp(m.name.c_str(), "ws2_32.dll") == 0) byOrdinal = true;
    }
  }
  EXPECT_TRUE(byName);
  EXPECT_TRUE(byOrdinal);
}

TEST(PeImage, FindsExportsByName) {
  const auto dll = TestDll();
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok());
  const auto view = LaidOut(*image, dll);
  auto e = FindExport(*image, view, "RelocatedValue");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_TRUE(e->forwarder.empty());
  EXPECT_LT(e->rva, image->sizeOfImage);
  // Export lookup is case-sensitive, and the error message names the requested spelling.
  EXPECT_EQ(FindExport(*image, view, "relocatedvalue").error().message(), "relocatedvalue is not exported");
}

TEST(PeImage, RelocationMovesAddressesOnlyWhenTheBaseMoves) {
  const auto dll = TestDll();
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok());
  auto view = LaidOut(*image, dll);
  const auto original = view;
  // Relocate returns an Error that is false on success. Relocating to the base the image already
  // assumes leaves every byte unchanged.
  ASSERT_FALSE(Relocate(*image, view, image->preferredBase));
  EXPECT_EQ(view, original);

  ASSERT_FALSE(Relocate(*image, view, image->preferredBase + 0x10000000));
  EXPECT_NE(view, original);
  // Moving back restores every byte: each patched address moved by exactly
  // the same amount.
  Image moved = *image;
  // The copy claims the view now sits at the moved base, so relocating it to the original base
  // applies the opposite delta.
  moved.preferredBase += 0x10000000;
  ASSERT_FALSE(Relocate(moved, view, image->preferredBase));
  EXPECT_EQ(view, original);

  Image stripped = *image;
  stripped.relocationsStripped = true;
  // An image marked as having its relocations stripped refuses any new base with a "cannot move"
  // error.
  EXPECT_NE(Relocate(stripped, view, image->preferredBase + 0x10000).message().find("cannot move"), std::string::npos);
}

TEST(PeImage, TlsCallbacksAreInsideTheImage) {
  const auto dll = TestDll();
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok());
  auto view = LaidOut(*image, dll);
  auto callbacks = TlsCallbacks(*image, view, image->preferredBase);
  ASSERT_TRUE(callbacks.ok()) << callbacks.error().message();
  // mingw-w64's own start-up callbacks and the test DLL's.
  EXPECT_GE(callbacks->size(), 2u);
  // The returned values are RVAs, which is why each one must fall below sizeOfImage.
  for (auto rva : *callbacks) EXPECT_LT(rva, image->sizeOfImage);
  // The table holds addresses: read at the wrong base, they lie outside.
  EXPECT_FALSE(TlsCallbacks(*image, view, image->preferredBase + 0x10000000).ok());
}

// Each case damages the test DLL's file and names the error Parse must give.
struct FileDamage {
  // Names the case in failure messages.
  const char* what;
  // Edits a copy of the file, using offsets from the undamaged file's Layout.
  std::function<void(std::vector<std::byte>&, const Layout&)> damage;
  // A substring the Parse error must contain.
  const char* error;
};

TEST(PeImage, MalformedFilesGiveErrors) {
  const std::vector<FileDamage> cases = {
      {"empty", [](auto& b, auto&) { b.clear(); }, "truncated DOS header (0 bytes)"},
      {"cut inside the DOS header", [](auto& b, auto&) { b.resize(32); }, "truncated DOS header"},
      {"no MZ", [](auto& b, auto&) { Put<std::uint16_t>(b, 0, 0x4d5a); }, "no MZ signature"},
      {"PE header past the end", [](auto& b, auto&) { Put<std::uint32_t>(b, 0x3c, 0x7ffffff0); },
       "truncated PE header"},
      {"cut inside the PE header", [](auto& b, const Layout& l) { b.resize(l.coff + 10); }, "truncated PE header"},
      {"no PE signature", [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.coff - 4, 0x4551); },
       "no PE signature"},
      {"32-bit x86", [](auto& b, const Layout& l) { Put<std::uint16_t>(b, l.coff, 0x14c); }, "not an x64 image"},
      {"an executable", [](auto& b, const Layout& l) { Put<std::uint16_t>(b, l.coff + 18, 0x0022); }, "not a DLL"},
      {"cut inside the optional header", [](auto& b, const Layout& l) { b.resize(l.opt + 100); },
       "truncated optional header"},
      {"PE32 magic", [](auto& b, const Layout& l) { Put<std::uint16_t>(b, l.opt, 0x10b); }, "not a 64-bit image"},
      {"huge image size", [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.opt + 56, 0xfffff000); },
       "implausible image size"},
      {"headers larger than the image",
       [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.opt + 60, static_cast<std::uint32_t>(b.size() + 1)); },
       "headers of"},
      {"import directory past the image",
       [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.opt + 112 + 8, 0x7ffff000); },
       "data directory 1 (RVA 0x7ffff000"},
      {"relocation directory overrunning the image",
       [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.opt + 112 + 5 * 8 + 4, 0xfffffff0); },
       "data directory 5"},
      {"cut inside the section table", [](auto& b, const Layout& l) { b.resize(l.sectionTable + 50); },
       "truncated section table"},
      {"section data past the end",
       [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.sectionTable + 20, 0x7ffffff0); }, "outside the file"},
      {"section past the image",
       [](auto& b, const Layout& l) { Put<std::uint32_t>(b, l.sectionTable + 12, 0x7ffff000); }, "outside the image"},
      {"cut in half", [](auto& b, auto&) { b.resize(b.size() / 2); }, "outside the file"},
  };
  const auto good = TestDll();
  // The Layout is computed once from the good file, so cases that cut the file still use the
  // intact offsets.
  const Layout layout(good);
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so damage never accumulates. ASSERT_FALSE stops the
    // whole loop at the first case that parses.
    auto bytes = good;
    c.damage(bytes, layout);
    auto image = Parse(bytes);
    ASSERT_FALSE(image.ok()) << c.what;
    EXPECT_NE(image.error().message().find(c.error), std::string::npos) << c.what << ": " << image.error().message();
  }
}

// Each case damages the laid-out view of a well-formed image.
struct ViewDamage {
  // Names the case in failure messages.
  const char* what;
  // Edits a copy of the laid-out view, with offsets taken from the Image's directories.
  std::function<void(std::vector<std::byte>&, const Image&)> damage;
  // Runs one table reader on the damaged view and returns its Error.
  std::function<Error(const Image&, std::vector<std::byte>&)> read;
  const char* error;
};

// Asks for a base other than the preferred one, so the relocation blocks are actually walked and
// their damage is seen.
Error RelocateElsewhere(const Image& image, std::vector<std::byte>& view) {
  return Relocate(image, view, image.preferredBase + 0x10000);
}
// Keeps only the Error from the result, so every reader fits the signature of ViewDamage::read.
Error ReadImports(const Image& image, std::vector<std::byte>& view) {
  return Imports(image, view).error();
}
Error ReadExport(const Image& image, std::vector<std::byte>& view) {
  return FindExport(image, view, "RelocatedValue").error();
}

TEST(PeImage, MalformedTablesGiveErrors) {
  const std::vector<ViewDamage> cases = {
      {"relocation block smaller than its header",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kBaseRelocationDirectory].rva + 4, 3); },
       RelocateElsewhere, "impossible size 3"},
      {"relocation block longer than the table",
       [](auto& v, const Image& i) {
         // Sets the first block's size field to the whole table's size plus 8, so the block claims
         // to run past the table's end.
         Put<std::uint32_t>(v, i.directories[kBaseRelocationDirectory].rva + 4,
                            i.directories[kBaseRelocationDirectory].size + 8);
       },
       RelocateElsewhere, "impossible size"},
      {"relocation target past the image",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kBaseRelocationDirectory].rva, 0x7ffff000); },
       RelocateElsewhere, "outside the image"},
      {"unknown relocation type",
       [](auto& v, const Image& i) { Put<std::uint16_t>(v, i.directories[kBaseRelocationDirectory].rva + 8, 0x5010); },
       RelocateElsewhere, "type 5"},
      {"import module name past the image",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kImportDirectory].rva + 12, 0x7ffff000); },
       ReadImports, "module name outside the image"},
      {"import table past the image",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kImportDirectory].rva, 0x7ffff000); },
       ReadImports, "runs outside the image"},
      {"imported name past the image",
       [](auto& v, const Image& i) {
         // The first import descriptor's first field is the RVA of its lookup table.
         const auto table = Get<std::uint32_t>(v, i.directories[kImportDirectory].rva);
         // The top bit of a 64-bit lookup entry marks an ordinal import. 0x7ffff000 leaves that
         // bit clear, so the entry reads as the RVA of a name beyond the image.
         Put<std::uint64_t>(v, table, 0x7ffff000);
       },
       ReadImports, "procedure name outside the image"},
      {"export names past the image",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kExportDirectory].rva + 32, 0x7ffff000); },
       ReadExport, "export name table outside the image"},
      {"export address past the image",
       [](auto& v, const Image& i) { Put<std::uint32_t>(v, i.directories[kExportDirectory].rva + 28, 0x7ffff000); },
       ReadExport, "has no address"},
  };
  const auto dll = TestDll();
  auto image = Parse(dll);
  ASSERT_TRUE(image.ok());
  // The good view is laid out once, and each case damages its own copy.
  const auto good = LaidOut(*image, dll);
  for (const auto& c : cases) {
    auto view = good;
    c.damage(view, *image);
    const Error err = c.read(*image, view);
    // An Error converts to true when it holds a failure, so a reader that succeeds on damaged
    // input fails the test.
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err.message().find(c.error), std::string::npos) << c.what << ": " << err.message();
  }
}

}  // namespace
}  // namespace tavlo::webview::pe
