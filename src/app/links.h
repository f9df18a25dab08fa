// Link commands: what a link of the preview points to, whether it may be
// followed, and how its target is opened or saved.
//
// Only web and mail links and links relative to a saved document are
// followed. A relative link names a local file beside the document; every
// other scheme and every absolute local path is refused with a message.
// Saving copies the target (a download for web links, a file copy for local
// ones) into a temporary file in the destination's folder and moves it over
// the destination in one step, so a failed save leaves nothing behind and
// never touches the destination.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::app {

// A link reference as parsed (RFC 3986 URI reference).
struct linkReference {
  std::string scheme;   // as written; empty for a relative reference
  std::string path;     // percent-decoded
  bool anchor = false;  // a fragment with an empty path: a place in the page
};

// What a link points to: the reference text itself for web and mail links,
// a local path for relative ones.
struct linkTarget {
  bool local = false;
  std::string value;
};

struct resolvedLink {
  linkReference ref;
  std::optional<linkTarget> target;  // none for an anchor
};

Result<resolvedLink> resolveLinkTarget(std::string_view documentPath, std::string_view reference);

// The file name offered when saving the link's target; "download" when the
// link names nothing usable.
std::string linkFileName(const linkReference& ref, const linkTarget& target);

// Time limits of a download: connecting, and a transfer that delivers
// nothing for stallSeconds.
struct downloadLimits {
  long connectSeconds = 30;
  long stallSeconds = 30;
};

// Copies the target to destination through a temporary file beside it. A set
// stop flag abandons the work with an error.
Error saveLinkTarget(const linkTarget& target, const std::string& destination, const downloadLimits& limits = {},
                     const std::atomic<bool>* stop = nullptr);

// Hands a web or mail link, or a local file, to the user's default program.
// owner is the window (a GtkWindow*) the launch belongs to, or null.
Error openShell(void* owner, const linkTarget& target);

}  // namespace tavlo::app
