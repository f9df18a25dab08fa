/*
 * Tests image type detection: magic-byte sniffing at the start of the data, checking that the
 * first XML element is svg, normalising media type strings, and picking a type for a file. The
 * type comes from the file's extension, which decides over the content. The built-in table is
 * consulted before the system MIME database, and a non-image extension is refused.
 */
#include "files/image_type.h"

#include <gtest/gtest.h>

#include "files/system_mime.h"

namespace tavlo::files {
namespace {

using namespace std::string_literals;

TEST(ImageSniffing, RecognisesTheImageSignaturesOnlyAtTheStart) {
  // A signature must match in full at offset 0, so one byte short, a leading space or GIF88a give
  // "". WEBP needs WEBPVP after the four size bytes. The s suffix keeps embedded NULs in the
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"\0\0\x01\0"s, "image/x-icon"},
      {"\0\0\x02\0"s, "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"RIFF\xFF\xFF\xFF\xFFWEBPVP", "image/webp"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF88a", ""},
      {"RIFF\0\0\0\0WEBPV"s, ""},
      {"RIFF\0\0\0\0WAVEfmt "s, ""},
      {"\x89PNG\r\n\x1A", ""},
      {" \x89PNG\r\n\x1A\n", ""},
      {"\xFF\xD8", ""},
      {"\0\0\x03\0"s, ""},
      {"<svg/>", ""},
      {"", ""},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(sniffImageType(data), type) << data;
}

TEST(SVGCheck, LooksOnlyAtTheFirstElement) {
  // Only the first element counts, after an optional BOM, an XML declaration, comments, processing
  // instructions and a DOCTYPE. Its local name must be exactly lower-case svg, with any prefix,
  // and nothing after its start tag is checked. An unknown declared encoding is refused.
  const std::pair<std::string, bool> cases[] = {
      {"<svg/>", true},
      {"\xEF\xBB\xBF<svg></svg>", true},
      {"<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg xmlns=\"http://www.w3.org/2000/svg\">",
       true},
      {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", true},
      {"<x:svg/>", true},  // the prefix need not be declared
      {"<svg><unclosed", true},
      {"<svg>\xFF broken later", true},
      {"<html><svg/></html>", false},
      {"<SVG/>", false},
      {"<svgx/>", false},
      {"<svg:rect/>", false},
      {"<!-- unterminated <svg/>", false},
      {"<?xml version=\"1.0\"?><<svg/>", false},
      {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><svg/>", false},
      {"<!-- only a comment -->", false},
      {"", false},
      {"just text", false},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(isSVG(data), want) << data;
}

TEST(MediaTypes, ParametersAndCaseAreNormalised) {
  // Parameters after ';' and surrounding spaces are dropped and the type is lower-cased. A missing
  // part, an inner space or a second slash gives "".
  const std::pair<std::string, std::string> cases[] = {
      {"image/png", "image/png"},
      {"Image/PNG; charset=binary", "image/png"},
      {" image/png ", "image/png"},
      {"image/svg+xml", "image/svg+xml"},
      {"image", ""},
      {"image/", ""},
      {"/png", ""},
      {"ima ge/png", ""},
      {"image/png/x", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parseMediaType(in), out) << in;
}

TEST(MediaTypes, TheBuiltInTableWinsForItsOwnExtensions) {
  // .ico gives image/vnd.microsoft.icon although sniffing the same bytes alone gives image/x-icon.
  EXPECT_EQ(*imageMediaType("/d/a.ico", "\0\0\x01\0"s), "image/vnd.microsoft.icon");
  EXPECT_EQ(*imageMediaType("/d/a.pjp", "\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_EQ(*imageMediaType("/d/a.apng", "\x89PNG\r\n\x1A\n"), "image/apng");
  EXPECT_EQ(builtinImageType(".xbm"), "image/x-xbitmap");
  EXPECT_EQ(builtinImageType(".PNG"), "") << "callers lower-case first";
}

TEST(MediaTypes, TheSystemDatabaseAddsOtherImageExtensions) {
  const std::string ppm = SystemMediaType(".ppm");
  // SystemMediaType returns "" where there is no database, so the test is skipped.
  if (ppm.empty()) GTEST_SKIP() << "no shared MIME database on this machine";
  EXPECT_EQ(ppm, "image/x-portable-pixmap");
  // .PPM is lower-cased before lookup and finds the system type, and the PNG bytes do not override
  // it.
  EXPECT_EQ(*imageMediaType("/d/a.PPM", "\x89PNG\r\n\x1A\n"), "image/x-portable-pixmap");
  // A non-image extension is refused even when the bytes are a PNG signature.
  Result<std::string> text = imageMediaType("/d/a.txt", "\x89PNG\r\n\x1A\n");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "only image resources are supported");
  EXPECT_EQ(SystemMediaType(".no-such-extension-here"), "");
  EXPECT_EQ(SystemMediaType(""), "");
}

}  // namespace
}  // namespace tavlo::files
