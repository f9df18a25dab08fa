/*
 * Loads the file set compiled into the executable. Every failure is wrapped as a read error except
 * the empty-set error, which is returned as is.
 */
#include "webassets/frontend.h"

namespace tavlo::embedded {
std::span<const webassets::EmbeddedFile> frontendFiles();
}

namespace tavlo::webassets {

Result<Frontend> Load() {
  auto loaded = LoadFrom(embedded::frontendFiles());
  if (!loaded.ok() && loaded.error().message() != "embedded frontend is empty") {
    return loaded.error().Wrap("read embedded frontend");
  }
  return loaded;
}

}  // namespace tavlo::webassets
