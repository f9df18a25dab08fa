/*
 * Reads the updater configuration and the release manifest, checks manifest fields, compares
 * dotted version strings, and signs and verifies releases with libsodium. The signature is
 * detached and covers a fixed text built from the version and the SHA-256 hex, so signManifest and
 * verifyManifest must build that text the same way through signedMessage. sha256File produces the
 * same lowercase hex form that the manifest's sha256 field carries. The public key comes from a
 * byte slot linked into the program, and an all-zero slot counts as no key.
 */
#include "updater/program/release.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/errno_text.h"
#include "base/json.h"

extern "C" volatile const unsigned char tavloReleaseKeySlot[26 + 32];

namespace tavlo::release {

extern const char* kInstalledVersion;

namespace {

// Reads the whole file in binary mode, so the JSON parser sees the bytes unchanged.
Result<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open {}: {}", path, ErrnoText(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<std::string> stringField(const json::Value& v, const char* key) {
  auto it = v.find(key);
  // An empty string counts as missing, so no manifest or configuration field can be blank.
  if (it == v.end() || !it->is_string() || it->get<std::string>().empty()) {
    return Errorf("manifest: missing {}", key);
  }
  return it->get<std::string>();
}

}  // namespace

std::string_view installedVersion() {
  return kInstalledVersion;
}

// Writes two lowercase digits per byte, high nibble first; for example, the byte 0xA5 becomes
// "a5".
std::string toHex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool fromHex(std::string_view hex, unsigned char* out, size_t n) {
  // The length is checked first because sodium_hex2bin would also accept shorter input, and len ==
  // n then confirms every output byte was filled.
  if (hex.size() != 2 * n) return false;
  size_t len = 0;
  return sodium_hex2bin(out, n, hex.data(), hex.size(), nullptr, &len, nullptr) == 0 && len == n;
}

Result<std::string> readManifestURL(const std::string& configPath) {
  auto text = readText(configPath);
  if (!text) return text.error().Wrap("read updater configuration");
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) return Errorf("read updater configuration: {}: not a JSON object", configPath);
  auto url = stringField(*doc, "manifestUrl");
  // The field error is replaced with one that names the configuration file.
  if (!url) return Errorf("read updater configuration: {}: missing manifestUrl", configPath);
  return url;
}

Result<Manifest> parseManifest(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc || !doc->is_object()) return Error("manifest: not a JSON object");
  Manifest m;
  for (auto [field, key] : {std::pair{&m.Version, "version"}, std::pair{&m.URL, "url"}, std::pair{&m.SHA256, "sha256"},
                            std::pair{&m.Signature, "signature"}}) {
    auto v = stringField(*doc, key);
    if (!v) return v.error();
    *field = v.value();
  }
  // Comparing against "0" only tests that the version parses; any engaged result, even 0, passes.
  if (!compareVersions(m.Version, "0")) return Errorf("manifest: bad version {}", m.Version);
  unsigned char digest[32];
  // The decoded digest is thrown away; this only rejects anything that is not 64 hex digits.
  if (!fromHex(m.SHA256, digest, sizeof digest)) return Error("manifest: bad sha256");
  return m;
}

std::string manifestJSON(const Manifest& m) {
  json::Value v{{"version", m.Version}, {"url", m.URL}, {"sha256", m.SHA256}, {"signature", m.Signature}};
  return v.dump(2) + "\n";
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  // Strips one leading v or V and splits on dots; an empty, non-digit or over-nine-digit part
  // rejects the whole string, and the nine-digit limit keeps stoul from overflowing.
  auto parts = [](std::string_view s) -> std::optional<std::vector<unsigned long>> {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    std::vector<unsigned long> out;
    while (true) {
      size_t dot = s.find('.');
      std::string_view p = s.substr(0, dot);
      if (p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      out.push_back(std::stoul(std::string(p)));
      if (dot == std::string_view::npos) break;
      s.remove_prefix(dot + 1);
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  const size_t n = std::max(pa->size(), pb->size());
  // Shorter lists are padded with zeros, so "1.2" equals "1.2.0"; vectors then compare part by
  // part, so "v1.10" against "1.9" gives 1 because 10 > 9.
  pa->resize(n, 0);
  pb->resize(n, 0);
  if (*pa == *pb) return 0;
  return *pa > *pb ? 1 : -1;
}

std::string signedMessage(std::string_view version, std::string_view sha256Hex) {
  return "tavlo-release\n" + std::string(version) + "\n" + std::string(sha256Hex) + "\n";
}

Error verifyManifest(const Manifest& m, const PublicKey& key) {
  // Each entry point calls sodium_init, since it may be called before anything else starts
  // libsodium.
  if (sodium_init() < 0) return Error("verify release signature: libsodium cannot start");
  unsigned char sig[crypto_sign_BYTES];
  size_t len = 0;
  // The signature must be standard Base64 that decodes to exactly crypto_sign_BYTES bytes.
  if (sodium_base642bin(sig, sizeof sig, m.Signature.data(), m.Signature.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != sizeof sig) {
    return Error("verify release signature: signature is not 64 bytes of Base64");
  }
  const std::string msg = signedMessage(m.Version, m.SHA256);
  if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), key.data()) !=
      0) {
    return Error("verify release signature: signature does not match the release key");
  }
  return {};
}

Result<std::string> signManifest(std::string_view version, std::string_view sha256Hex, const SecretKey& key) {
  if (sodium_init() < 0) return Error("sign release: libsodium cannot start");
  unsigned char sig[crypto_sign_BYTES];
  const std::string msg = signedMessage(version, sha256Hex);
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), key.data());
  std::string b64(sodium_base64_ENCODED_LEN(sizeof sig, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
  // sodium_bin2base64 ends its output with a NUL inside the buffer, and this trims the string back
  // to the encoded text.
  b64.resize(std::strlen(b64.c_str()));
  return b64;
}

Result<std::string> sha256File(const std::string& path) {
  if (sodium_init() < 0) return Error("sha256: libsodium cannot start");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open {}: {}", path, ErrnoText(errno));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 16);
  // The last read may fill only part of the buffer and set eof; gcount still hashes those bytes,
  // and a later empty read adds nothing.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Errorf("read {}: {}", path, ErrnoText(errno));
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  return toHex(out, sizeof out);
}

std::optional<PublicKey> builtInReleaseKey() {
  PublicKey k{};
  bool any = false;
  for (size_t i = 0; i < k.size(); ++i) {
    // The key starts after kKeySlotMarkerSize bytes, and each byte goes through the volatile slot,
    // so it is read from memory at run time.
    k[i] = tavloReleaseKeySlot[kKeySlotMarkerSize + i];
    any = any || k[i] != 0;
  }
  if (!any) return std::nullopt;
  return k;
}

}  // namespace tavlo::release
