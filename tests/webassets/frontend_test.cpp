/*
 * Tests the embedded frontend loader and its web resource handler against a small table of
 * embedded files. LoadFrom turns the table into a Frontend with a URL, a file count, a byte total,
 * a 16-character version and the files in walk order. HandleWebResource then maps request URIs on
 * the tavlo.local host to those files with a status, body, reason phrase and headers, or declines
 * a request it does not handle. ContentType picks a MIME type from the path's last extension.
 */
#include "webassets/frontend.h"

#include <gtest/gtest.h>

namespace tavlo::webassets {
namespace {

// The entries are not in walk order, so the order check below shows that LoadFrom sorts them. The
// upper-case WOFF2 and the extensionless blob exercise content types.
const EmbeddedFile kFiles[] = {
    {"dist/index.html", "<!doctype html>"},
    {"dist/assets/app.js", "console.log(1)"},
    {"dist/assets/style.css", "body{}"},
    {"dist/assets/font.WOFF2", "w"},
    {"dist/assets/blob", "b"},
};

// A failed load is reported through EXPECT_TRUE in the calling test.
Frontend load() {
  auto f = LoadFrom(kFiles);
  EXPECT_TRUE(f.ok());
  return f.value();
}

TEST(Load, DescribesTheTreeInWalkOrder) {
  Frontend f = load();
  EXPECT_EQ(f.URL, "https://tavlo.local/index.html");
  EXPECT_EQ(f.FileCount, 5);
  // The sum of the content lengths: 15 for the HTML, 14 for the script, 6 for the stylesheet and 1
  // each for the last two.
  EXPECT_EQ(f.TotalBytes, 15 + 14 + 6 + 1 + 1);
  ASSERT_EQ(f.Version.size(), 16u);
  std::vector<std::string_view> order;
  for (const auto& file : *f.Files) order.push_back(file.Path);
  EXPECT_EQ(order, (std::vector<std::string_view>{"dist/assets/app.js", "dist/assets/blob", "dist/assets/font.WOFF2",
                                                  "dist/assets/style.css", "dist/index.html"}));
}

TEST(Load, VersionIsTheShaOfPathsAndContentsInWalkOrder) {
  // SHA-256 of "dist/a/x1dist/b2": paths and contents with no separator.
  const EmbeddedFile files[] = {{"dist/b", "2"}, {"dist/a/x", "1"}};
  auto f = LoadFrom(files);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Version, "0829f5929802f3b7");
  // Changing one content byte must change the version.
  const EmbeddedFile changed[] = {{"dist/b", "3"}, {"dist/a/x", "1"}};
  EXPECT_NE(LoadFrom(changed)->Version, f->Version);
}

TEST(Load, DirectoryBeforeLongerSiblingNameWalksDepthFirst) {
  // A plain string comparison would put dist/a-b/x first, because '-' sorts before '/'. The walk
  // still visits directory a before a-b.
  const EmbeddedFile files[] = {{"dist/a-b/x", "1"}, {"dist/a/x", "2"}};
  auto f = LoadFrom(files);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f->Files)[0].Path, "dist/a/x");
}

TEST(Load, EmptyTreeFails) {
  // Empty input is an error, not an empty frontend.
  auto f = LoadFrom({});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "embedded frontend is empty");
}

struct Case {
  std::string uri;
  int status;  // 0: not handled
  std::string body;
  std::string type;
};

TEST(HandleWebResource, MapsPathsToFiles) {
  // Served: the bare host with or without a slash gives index.html, the scheme may be upper case,
  // query and fragment are dropped, and percent escapes are decoded. Not found: directories, ..,
  // encoded .., double slashes, ./ segments, an encoded backslash, wrong-case names and missing
  // files. Declined: a port, http, user info, another or upper-case host, a scheme without //,
  // text that is no URI, and an embedded NUL, which the explicit length 34 keeps inside the
  // string.
  const Case cases[] = {
      {"https://tavlo.local/", 200, "<!doctype html>", "text/html; charset=utf-8"},
      {"https://tavlo.local", 200, "<!doctype html>", "text/html; charset=utf-8"},
      {"https://tavlo.local/index.html", 200, "<!doctype html>", "text/html; charset=utf-8"},
      {"HTTPS://tavlo.local/assets/app.js?x=1#frag", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"https://tavlo.local/assets/app%2Ejs", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"https://tavlo.local/assets/style.css", 200, "body{}", "text/css; charset=utf-8"},
      {"https://tavlo.local/assets/font.WOFF2", 200, "w", "font/woff2"},
      {"https://tavlo.local/assets/blob", 200, "b", "application/octet-stream"},
      {"https://tavlo.local/assets/", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/assets", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/../index.html", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/%2E%2E/index.html", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local//index.html", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/assets/./app.js", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/assets%5Capp.js", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/INDEX.HTML", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local/missing.js", 404, "Not Found\n", "text/plain; charset=utf-8"},
      {"https://tavlo.local:443/index.html", 0, "", ""},
      {"http://tavlo.local/index.html", 0, "", ""},
      {"https://user@tavlo.local/index.html", 0, "", ""},
      {"https://other.local/index.html", 0, "", ""},
      {"https://TAVLO.local/index.html", 0, "", ""},
      {"https:tavlo.local/index.html", 0, "", ""},
      {"not a uri", 0, "", ""},
      {std::string("https://tavlo.local\0/assets/app.js", 34), 0, "", ""},
  };
  Frontend f = load();
  for (const auto& c : cases) {
    // Every URI gives ok(); a declined one holds no response.
    auto r = f.HandleWebResource({c.uri});
    ASSERT_TRUE(r.ok()) << c.uri;
    if (c.status == 0) {
      EXPECT_FALSE(r.value().has_value()) << c.uri;
      continue;
    }
    ASSERT_TRUE(r.value().has_value()) << c.uri;
    const auto& resp = *r.value();
    EXPECT_EQ(resp.StatusCode, c.status) << c.uri;
    EXPECT_EQ(resp.Content, c.body) << c.uri;
    EXPECT_EQ(resp.ReasonPhrase, c.status == 200 ? "OK" : "Not Found") << c.uri;
    // Every answered response, 404 included, carries nosniff and no-store.
    EXPECT_EQ(resp.Headers,
              "Content-Type: " + c.type + "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store")
        << c.uri;
  }
}

TEST(ContentType, UsesTheLastExtensionOfTheLastElement) {
  // A dot in a directory name is ignored, only the last extension counts, and letter case does not
  // matter.
  EXPECT_EQ(ContentType("dist/a.b/c"), "application/octet-stream");
  EXPECT_EQ(ContentType("dist/x.min.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentType("dist/image.svg"), "image/svg+xml");
}

}  // namespace
}  // namespace tavlo::webassets
