#include <gio/gio.h>

#include "files/system_mime.h"

namespace tavlo::files {

std::string SystemMediaType(std::string_view ext) {
  if (ext.empty()) return {};
  // Only the extension counts, as with a per-extension registry: a made-up
  // base name keeps other glob patterns of the real name out of the answer.
  const std::string name = "resource" + std::string(ext);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  std::string out;
  if (type && !uncertain) {
    gchar* mime = g_content_type_get_mime_type(type);
    if (mime) out = mime;
    g_free(mime);
  }
  g_free(type);
  return out;
}

}  // namespace tavlo::files
