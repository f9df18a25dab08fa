// The upgrade itself: download, verify, unpack beside the installation, swap
// the installation folder in one step, restart. Progress goes to a callback
// so that the same steps run with or without a window.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "logger/logger.h"
#include "updater/program/release.h"

namespace tavlo::release {

struct UpgradeOptions {
  std::string installDir;  // the folder that holds the application and updater/
  std::string restartCommand;
  PublicKey key{};
  int parentPid = 0;  // the host that handed over; waited for before the swap
  logger::Logger log;
  std::function<void(double fraction, const std::string& text)> progress;
};

// Fetches a URL into memory (manifests) or into a file (archives).
Result<std::string> fetchText(const std::string& url, const logger::Logger& log);
Error fetchFile(const std::string& url, const std::string& dest, const std::function<void(double)>& progress,
                const logger::Logger& log);

Result<Manifest> fetchVerifiedManifest(const std::string& configPath, const PublicKey& key, const logger::Logger& log);

// Waits until the application that handed over (process `pid`, running
// `appExe`) has ended, at most `limit`; any other process is not waited for.
void waitForApplication(int pid, const std::string& appExe, std::chrono::seconds limit, const logger::Logger& log);

// Starts the restart command detached: its first word names a program in
// `installDir`, the other words are its arguments.
Error restart(const std::string& installDir, const std::string& command, const logger::Logger& log);

// Every failure leaves the installation as it was.
Error runUpgrade(const std::string& configPath, const UpgradeOptions& o);

}  // namespace tavlo::release
