// Releases as the updater program sees them: a manifest (version, archive
// address, SHA-256 of the archive, Ed25519 signature) fetched from the address
// in the updater's configuration file, and the archive it names.
//
// The signature covers the version and the archive's digest together
// (`signedMessage`), so neither can be swapped for another release's. The
// public key is built into the program (`builtInReleaseKey`); it lives in a
// marked slot that `release-tool set-key` can stamp into a built program.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavlo::release {

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

struct Manifest {
  std::string Version;
  std::string URL;
  std::string SHA256;     // lower-case hex
  std::string Signature;  // Base64 of the 64-byte Ed25519 signature
};

// The updater's configuration file beside it: {"manifestUrl": "..."}.
inline constexpr std::string_view kConfigName = "updater.json";
Result<std::string> readManifestURL(const std::string& configPath);

Result<Manifest> parseManifest(std::string_view json);
std::string manifestJSON(const Manifest& m);

// Dotted numbers, an optional leading "v": 1 when a is newer, -1 older, 0
// equal; nothing for a text that is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

std::string signedMessage(std::string_view version, std::string_view sha256Hex);

// Fails with the reason when the signature does not match the key.
Error verifyManifest(const Manifest& m, const PublicKey& key);
Result<std::string> signManifest(std::string_view version, std::string_view sha256Hex, const SecretKey& key);

Result<std::string> sha256File(const std::string& path);
std::string toHex(const unsigned char* p, size_t n);
bool fromHex(std::string_view hex, unsigned char* out, size_t n);

// The key stamped into this program; nothing when none was (all zero).
std::optional<PublicKey> builtInReleaseKey();
// Length of the marker that precedes the 32 key bytes in the program file.
// The marker's text is spelled only in the slot itself and in
// updater/key_slot.h, which this program never includes, so that it occurs
// exactly once in the program.
inline constexpr size_t kKeySlotMarkerSize = 26;

// The version of the installation this updater belongs to.
std::string_view installedVersion();

}  // namespace tavlo::release
