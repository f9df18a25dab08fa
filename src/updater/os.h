// What the updater's portable files ask of the operating system. Each
// platform answers in its process_<os>.cpp, beside the processes it starts
// and the instances it ends. Paths are UTF-8 with `/` separators on both;
// system errors read "<operation> <path>: <errno text>", as the rest of
// Tavlo reports them.
#pragma once

#include <string>

#include "base/error.h"

namespace tavlo::updater::os {

// The running executable as the system names it (links not yet resolved).
Result<std::string> executablePath();

// p with symbolic links (and, on Windows, junctions) resolved.
Result<std::string> resolveLinks(const std::string& p);

// Whether p exists as a folder; the error is "stat <p>: <text>".
Result<bool> isDirectory(const std::string& p);

// Deletes a file; one that is already gone is no failure.
Error removeFile(const std::string& p);

}  // namespace tavlo::updater::os
