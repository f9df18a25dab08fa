/*
 * Tests for ResourceDataURL, which turns a reference written in a Markdown document into a base64
 * data URL of a local image file. Each fixture test lays out files in a fresh TempDir with the
 * document at docs/note.md. It then checks one thing against the exact result string or error
 * message: path resolution, refusal of non-local references, parse errors, file checks, the size
 * limit, or media-type rules. The last test checks parseReference and resourcePath directly.
 */
#include "files/resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/base64.h"
#include "temp_dir.h"

namespace tavlo::files {
namespace {

using namespace std::string_literals;
using testing::ChangeDir;
using testing::TempDir;

// The s suffix keeps the embedded zero bytes; a std::string built from a plain char pointer would
// end at the first \0.
const std::string kPNG = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;

// A document at <dir>/docs/note.md with an image beside it in img/.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // doc_ is the absolute path Put returns, so relative references resolve against dir_/docs.
    doc_ = dir_.Put("docs/note.md", "![a](img/a.png)\n");
    dir_.Put("docs/img/a.png", kPNG);
  }
  // Builds the expected success value, e.g. "data:image/png;base64," followed by the encoded
  // bytes.
  std::string dataURL(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + Base64(bytes);
  }

  // Built before SetUp and removed with its contents after each test, so every test starts from an
  // empty folder.
  TempDir dir_;
  std::string doc_;
};

// Each group of 3 input bytes becomes 4 characters, and a short tail is padded with '=': 1 byte
// gives two characters plus "==". The \xFB\xFF\xFE case checks the '+' and '/' alphabet.
TEST(Base64Encoding, MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xFE", "+//+"},
      {"\0\0"s, "AAA="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;
}

// Every reference below must reach a PNG with the same bytes. Escapes are decoded, so %2F becomes
// a separator and %252 becomes the literal "%2" of a%2.png. Query and fragment are dropped, and
// "../up.png" may leave the document folder.
TEST_F(ResourceTest, RelativeReferencesResolveAgainstTheDocumentFolder) {
  dir_.Put("docs/img/my pic.png", kPNG);
  dir_.Put("docs/img/\xE2\x82\xAC.png", kPNG);
  dir_.Put("docs/img/a[1].png", kPNG);
  // In C++ source "\\" is one backslash, so this file's name really contains a backslash.
  dir_.Put("docs/img\\b.png", kPNG);
  dir_.Put("docs/a%2.png", kPNG);
  dir_.Put("up.png", kPNG);
  const char* refs[] = {
      "img/a.png",      "./img/a.png",
      "/img/a.png",  // a root without a drive still means the document's folder
      "///img/a.png",   "img//../img/a.png", "img/a.png?v=2#top",    "img%2Fa.png",  "img/my%20pic.png",
      "img/my pic.png", "img/%E2%82%AC.png", "img/\xE2\x82\xAC.png", "img/a[1].png",
      "img\\b.png",  // a backslash is an ordinary name character here
      "a%252.png",      "../up.png",
  };
  for (const char* ref : refs) {
    Result<std::string> url = ResourceDataURL(doc_, ref);
    // ASSERT stops at the first failure, so *url on the next line is only read after a success.
    ASSERT_TRUE(url.ok()) << ref << ": " << url.error().message();
    EXPECT_EQ(*url, dataURL("image/png", kPNG)) << ref;
  }
}

TEST_F(ResourceTest, RelativeDocumentPathsResolveAgainstTheCurrentFolder) {
  // ChangeDir restores the old current directory when cd goes out of scope.
  ChangeDir cd(dir_.path());
  Result<std::string> url = ResourceDataURL("docs/note.md", "img/a.png");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, dataURL("image/png", kPNG));
}

// Each reference is tried with the saved document and with an empty one. The message is the same
// in both cases, while an empty document with a relative reference gets another message. So
// locality is checked before the document's folder is needed.
TEST_F(ResourceTest, OnlyLocalFileReferencesAreServed) {
  const std::string absolute = dir_ / "docs/img/a.png";
  const std::string refs[] = {
      "https://example.com/a.png",
      "http://localhost/a.png",
      "//host/a.png",
      "//:8080/a.png",
      "//user@/a.png",
      "//[::1]/a.png",
      "file:///C:/a.png",
      "file://" + absolute,
      "C:/pics/a.png",
      "C:\\pics\\a.png",
      "c:a.png",
      "data:image/png;base64,iVBORw0KGgo=",
      "mailto:someone@example.com",
      "",
      "#section",
      "?query",
      "//",
  };
  for (const std::string& ref : refs) {
    for (const std::string& doc : {doc_, std::string()}) {
      Result<std::string> url = ResourceDataURL(doc, ref);
      ASSERT_FALSE(url.ok()) << ref;
      EXPECT_EQ(url.error().message(), "only local filesystem resources are supported") << ref;
    }
  }
}

// Escape errors quote the '%' and at most the two characters after it, so "a%2.png" reports "%2."
// and a trailing '%' reports only "%". "1a:b.png" cannot be a scheme, since it starts with a
// digit. A relative path may not have a colon in its first segment.
TEST_F(ResourceTest, MalformedReferencesNameTheProblem) {
  const std::pair<std::string, std::string> cases[] = {
      {"img/%zz.png", "parse resource reference: invalid URL escape \"%zz\""},
      {"img/a%2.png", "parse resource reference: invalid URL escape \"%2.\""},
      {"img/a.png%", "parse resource reference: invalid URL escape \"%\""},
      {"img/a\tb.png", "parse resource reference: invalid control character in URL"},
      {"img/a.png\n", "parse resource reference: invalid control character in URL"},
      {"1a:b.png", "parse resource reference: invalid URI reference \"1a:b.png\""},
  };
  for (const auto& [ref, message] : cases) {
    Result<std::string> url = ResourceDataURL(doc_, ref);
    ASSERT_FALSE(url.ok()) << ref;
    EXPECT_EQ(url.error().message(), message) << ref;
  }
}

// A relative reference needs the document's folder, so an empty document path is refused.
TEST_F(ResourceTest, UnsavedDocumentsHaveNoFolderForRelativeReferences) {
  Result<std::string> url = ResourceDataURL("", "img/a.png");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message(), "save the document before using relative resources");
}

// Failures of stat carry the system error text. The decoded %00 gives "Invalid argument". A
// directory, "/" (which means the document folder), or a FIFO all get the size-limit message.
TEST_F(ResourceTest, MissingDirectoryAndSpecialFilesAreRefused) {
  std::filesystem::create_directory(dir_ / "docs/folder.png");
  ASSERT_EQ(::mkfifo((dir_ / "docs/pipe.png").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"img/missing.png", "stat resource: No such file or directory"},
      {"note.md/a.png", "stat resource: Not a directory"},
      {"img/a%00.png", "stat resource: Invalid argument"},
      {"folder.png", "resource is not a file or is larger than 25 MiB"},
      {"/", "resource is not a file or is larger than 25 MiB"},
      {"pipe.png", "resource is not a file or is larger than 25 MiB"},
  };
  for (const auto& [ref, message] : cases) {
    Result<std::string> url = ResourceDataURL(doc_, ref);
    ASSERT_FALSE(url.ok()) << ref;
    EXPECT_EQ(url.error().message(), message) << ref;
  }
  // Devices report no size at all but never end.
  Result<std::string> zero = ResourceDataURL(dir_.path() + "/doc.md", "../../../../../../../../dev/zero");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "resource is not a file or is larger than 25 MiB");
}

TEST_F(ResourceTest, SymbolicLinksToImagesAreFollowed) {
  // The link resolves to the real PNG, so the file check and read see the target.
  std::filesystem::create_symlink(dir_ / "docs/img/a.png", dir_ / "docs/link.png");
  Result<std::string> url = ResourceDataURL(doc_, "link.png");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, dataURL("image/png", kPNG));
}

TEST_F(ResourceTest, AcceptsExactly25MiB) {
  const std::string exact = dir_ / "docs/exact.png";
  const std::string over = dir_ / "docs/over.png";
  for (const auto& [p, size] : {std::pair{exact, kMaxResourceSize}, std::pair{over, kMaxResourceSize + 1}}) {
    // relative() turns the absolute path back into the name under dir_ that Put expects.
    // resize_file then extends the file with zero bytes up to size.
    dir_.Put(std::filesystem::relative(p, dir_.path()).string(), kPNG);
    std::filesystem::resize_file(p, size);
  }
  // 25 MiB is 25 * 1024 * 1024 = 26214400 bytes, and the limit is inclusive.
  ASSERT_EQ(kMaxResourceSize, 26214400u);

  Result<std::string> ok = ResourceDataURL(doc_, "exact.png");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  const std::string prefix = "data:image/png;base64,";
  // Base64 length is ceil(n / 3) * 4. Here (26214400 + 2) / 3 = 8738134, and times 4 gives
  // 34952536 characters after the prefix.
  EXPECT_EQ(ok->size(), prefix.size() + (kMaxResourceSize + 2) / 3 * 4);
  // Twenty characters encode the first 15 bytes. These all lie inside the 16-byte kPNG head, so
  // they do not depend on the zero padding.
  EXPECT_EQ(ok->substr(0, prefix.size() + 20), prefix + Base64(kPNG).substr(0, 20));

  Result<std::string> tooLarge = ResourceDataURL(doc_, "over.png");
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().message(), "resource is not a file or is larger than 25 MiB");
}

// The type comes from the last extension, case-insensitively, and content only has to be some
// recognised image. A PNG named .jpg is served as image/jpeg, but SVG text under .png is refused.
// Unknown extensions fail before content is examined, with their own message.
TEST_F(ResourceTest, MediaTypeComesFromTheExtensionAndContentMustBeAnImage) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s;
  const std::string gif = "GIF89a\x01\0\x01\0\0\0\0;"s;
  const std::string webp = "RIFF\x1A\0\0\0WEBPVP8 \x0E\0\0\0"s;
  const std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- drawn by hand -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string type;  // "" when refused
    std::string error;
  };
  const Case cases[] = {
      {"a.jpg", jpeg, "image/jpeg", ""},
      {"a.JPEG", jpeg, "image/jpeg", ""},
      {"a.gif", gif, "image/gif", ""},
      {"a.webp", webp, "image/webp", ""},
      {"a.bmp", "BM\x3A\0\0\0"s, "image/bmp", ""},
      {"a.ico", "\0\0\x01\0\x01\0"s, "image/vnd.microsoft.icon", ""},
      {"a.svg", svg, "image/svg+xml", ""},
      {"png-named.jpg", kPNG, "image/jpeg", ""},
      {"a.svg.png", kPNG, "image/png", ""},
      {"text.png", "not an image\n", "", "resource content is not an image"},
      {"empty.png", "", "", "resource content is not an image"},
      {"svg-named.png", svg, "", "resource content is not an image"},
      {"a.avif",
       "\0\0\0\x1C"
       "ftypavif"s,
       "", "resource content is not an image"},
      {"a.tiff", "II*\0\x08\0\0\0"s, "", "resource content is not an image"},
      {"a.xbm", "#define a_width 1\n", "", "resource content is not an image"},
      {"a.txt", kPNG, "", "only image resources are supported"},
      {"noextension", kPNG, "", "only image resources are supported"},
      {"a.md", kPNG, "", "only image resources are supported"},
  };
  for (const Case& c : cases) {
    dir_.Put(std::string("docs/") + c.name, c.bytes);
    Result<std::string> url = ResourceDataURL(doc_, c.name);
    // An empty expected type marks a case that must be refused with c.error.
    if (c.type.empty()) {
      ASSERT_FALSE(url.ok()) << c.name;
      EXPECT_EQ(url.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(url.ok()) << c.name << ": " << url.error().message();
      EXPECT_EQ(*url, dataURL(c.type, c.bytes)) << c.name;
    }
  }
}

// parseReference accepts all these references. Refusal comes only from resourcePath, which rejects
// any scheme, any authority, or an empty path. It percent-decodes the path and drops the query and
// fragment.
TEST(ResourcePaths, OnlySchemeAndAuthorityFreeReferencesWithAPath) {
  struct Case {
    const char* ref;
    const char* path;  // nullptr when refused
  };
  const Case cases[] = {
      {"img/a.png", "img/a.png"}, {"/img/a.png", "/img/a.png"}, {"///a.png", "/a.png"},   {"a%20b.png", "a b.png"},
      {"a b.png", "a b.png"},     {"x.png?q#f", "x.png"},       {"a\\b.png", "a\\b.png"}, {"C:/a.png", nullptr},
      {"C:\\a.png", nullptr},     {"http://h/a.png", nullptr},  {"//h/a.png", nullptr},   {"", nullptr},
  };
  for (const Case& c : cases) {
    Result<ParsedReference> parsed = parseReference(c.ref);
    ASSERT_TRUE(parsed.ok()) << c.ref << ": " << parsed.error().message();
    Result<std::string> p = resourcePath(*parsed);
    if (c.path) {
      ASSERT_TRUE(p.ok()) << c.ref;
      EXPECT_EQ(*p, c.path) << c.ref;
    } else {
      EXPECT_FALSE(p.ok()) << c.ref;
    }
  }
  // A drive letter parses as the one-letter scheme "C", which is why such paths are refused.
  EXPECT_EQ(parseReference("C:\\a.png")->scheme, "C");
  // The authority keeps its user info and port, and a bracketed IPv6 host keeps its brackets.
  EXPECT_EQ(parseReference("//user@h:80/a")->authority, "user@h:80");
  EXPECT_EQ(parseReference("//[::1]/a")->authority, "[::1]");
}

}  // namespace
}  // namespace tavlo::files
