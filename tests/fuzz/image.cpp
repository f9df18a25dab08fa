// Image sniffing over file contents: any bytes under one of the names a
// document could point at. A type is granted only as an image/ type, only
// when the content confirms it, and the helpers agree with each other.
#include <string>

#include "files/image_type.h"
#include "fuzz_util.h"

namespace {

constexpr std::string_view kNames[] = {"a.png", "a.PNG",  "a.jpg", "a.gif",  "a.webp", "a.bmp",  "a.ico",
                                       "a.svg", "a.SvG",  "a.tif", "a.avif", "a.txt",  "a.html", "a",
                                       "a.",    "a.svgz", ".svg",  "a.xbm",  "a.jfif", "a.heic"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::fuzz::Input in(data, size);
  const uint8_t pick = in.Take<uint8_t>();
  std::string name(kNames[pick % std::size(kNames)]);
  // Past the fixed names, an extension of the input's own choosing.
  if (pick >= std::size(kNames)) name = "a." + std::string(in.TakeBytes(12));
  const std::string_view bytes = in.Rest();

  const std::string_view sniffed = tavlo::files::sniffImageType(bytes);
  FUZZ_CHECK(sniffed.empty() || sniffed.starts_with("image/"), "sniffed %.*s", int(sniffed.size()), sniffed.data());
  const bool svg = tavlo::files::isSVG(bytes);

  tavlo::Result<std::string> type = tavlo::files::imageMediaType(name, bytes);
  if (type.ok()) {
    FUZZ_CHECK(type->starts_with("image/"), "granted %s", type->c_str());
    FUZZ_CHECK(!sniffed.empty() || (*type == "image/svg+xml" && svg), "%s granted to unconfirmed content",
               type->c_str());
    FUZZ_CHECK(tavlo::files::parseMediaType(*type) == *type, "granted type %s is not in its plain form", type->c_str());
  }

  // The media type parser on the same bytes: its result is its own fixed point.
  const std::string parsed = tavlo::files::parseMediaType(bytes);
  if (!parsed.empty()) {
    FUZZ_CHECK(tavlo::files::parseMediaType(parsed) == parsed, "media type %s is not stable", parsed.c_str());
    FUZZ_CHECK(parsed.find('/') != std::string::npos, "media type %s has no slash", parsed.c_str());
  }
  return 0;
}
