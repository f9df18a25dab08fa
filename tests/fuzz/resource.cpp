// Image references as written in a Markdown document. Parsing refuses control
// characters and malformed escapes, a reference that names a local file gives
// a non-empty path, a plain relative path comes back unchanged, and a served
// resource is always an image data: URL. The full lookup runs only for paths
// that stay inside the fuzzer's own folder, so the run never depends on what
// else the disk holds.
#include "files/resource.h"

#include <string>

#include "base/path.h"
#include "fuzz_util.h"

namespace tf = tavlo::files;

namespace {

const std::string& documentPath() {
  static const std::string doc = [] {
    const std::string& dir = tavlo::fuzz::TempDir();
    std::filesystem::create_directories(dir + "/docs/img");
    tavlo::fuzz::WriteFile(dir + "/docs/note.md", "# note\n");
    tavlo::fuzz::WriteFile(dir + "/docs/img/a.png", std::string_view("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    tavlo::fuzz::WriteFile(dir + "/docs/b.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    tavlo::fuzz::WriteFile(dir + "/docs/c.png", "not an image");
    tavlo::fuzz::WriteFile(dir + "/docs/d e.gif", "GIF89a");
    return dir + "/docs/note.md";
  }();
  return doc;
}

bool plainRelative(std::string_view ref) {
  if (ref.empty() || ref.starts_with("//")) return false;
  for (const char c : ref) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '%' || c == '?' || c == '#' || c == ':') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  documentPath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view ref(reinterpret_cast<const char*>(data), size);

  tavlo::Result<tf::ParsedReference> parsed = tf::parseReference(ref);
  for (const char c : ref) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) FUZZ_CHECK(!parsed.ok(), "a control character was accepted");
  }
  if (plainRelative(ref)) {
    FUZZ_CHECK(parsed.ok(), "plain relative reference refused: %s", parsed.error().message().c_str());
    FUZZ_CHECK(parsed->scheme.empty() && parsed->authority.empty(), "plain reference has a scheme or host");
    FUZZ_CHECK(parsed->path == ref, "plain reference %.*s read as %s", int(ref.size()), ref.data(),
               parsed->path.c_str());
  }
  if (!parsed.ok()) return 0;

  tavlo::Result<std::string> rel = tf::resourcePath(*parsed);
  if (!rel.ok()) return 0;
  FUZZ_CHECK(!rel->empty() && parsed->scheme.empty() && parsed->authority.empty(), "path %s granted", rel->c_str());

  const std::string& doc = documentPath();
  tavlo::Result<std::string> abs = tavlo::path::Abs(tavlo::path::Join(tavlo::path::Dir(doc), *rel));
  if (!abs.ok() || !abs->starts_with(tavlo::fuzz::TempDir() + "/")) return 0;
  tavlo::Result<std::string> url = tf::ResourceDataURL(doc, ref);
  if (url.ok()) {
    FUZZ_CHECK(url->starts_with("data:image/") && url->find(";base64,") != std::string::npos, "served %.60s",
               url->c_str());
  }
  return 0;
}
