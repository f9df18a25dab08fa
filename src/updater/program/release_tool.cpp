// release-tool: the publisher's side of releases.
//
//   release-tool keygen <secret-key-file> <public-key-file>
//   release-tool public-key <secret-key-file>          prints the public key (hex)
//   release-tool set-key <program> <public-key-hex>    stamps the key into a built updater-md
//   release-tool manifest <secret-key-file> <version> <url> <archive>
//                                                      prints the signed manifest
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "updater/key_slot.h"
#include "updater/program/release.h"

namespace {

using namespace tavlo;

using updater::kReleaseKeySlotMarker;
static_assert(kReleaseKeySlotMarker.size() == release::kKeySlotMarkerSize);

// The status says that the tool failed; the text on standard error only says
// why, so a failed write of it is ignored.
int fail(const std::string& m) {
  (void)std::fprintf(stderr, "release-tool: %s\n", m.c_str());
  return 1;
}

bool readSecret(const std::string& file, release::SecretKey& key) {
  std::ifstream in(file);
  std::string hex;
  in >> hex;
  return release::fromHex(hex, key.data(), key.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "keygen" && argc == 4) {
    release::PublicKey pk;
    release::SecretKey sk;
    crypto_sign_keypair(pk.data(), sk.data());
    {
      std::ofstream out(argv[2]);
      out << release::toHex(sk.data(), sk.size()) << "\n";
      if (!out) return fail(std::string("write ") + argv[2]);
    }
    ::chmod(argv[2], 0600);
    std::ofstream(argv[3]) << release::toHex(pk.data(), pk.size()) << "\n";
    return 0;
  }
  if (cmd == "public-key" && argc == 3) {
    release::SecretKey sk;
    if (!readSecret(argv[2], sk)) return fail("bad secret key file");
    release::PublicKey pk;
    crypto_sign_ed25519_sk_to_pk(pk.data(), sk.data());
    std::printf("%s\n", release::toHex(pk.data(), pk.size()).c_str());
    return 0;
  }
  if (cmd == "set-key" && argc == 4) {
    release::PublicKey pk;
    if (!release::fromHex(argv[3], pk.data(), pk.size())) return fail("public key must be 64 hex digits");
    std::fstream f(argv[2], std::ios::in | std::ios::out | std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string bytes = ss.str();
    const size_t at = bytes.find(kReleaseKeySlotMarker);
    if (at == std::string::npos || bytes.find(kReleaseKeySlotMarker, at + 1) != std::string::npos) {
      return fail(std::string("no single key slot in ") + argv[2]);
    }
    f.clear();
    f.seekp(static_cast<std::streamoff>(at + kReleaseKeySlotMarker.size()));
    f.write(reinterpret_cast<const char*>(pk.data()), static_cast<std::streamsize>(pk.size()));
    if (!f) return fail(std::string("write ") + argv[2]);
    return 0;
  }
  if (cmd == "manifest" && argc == 6) {
    release::SecretKey sk;
    if (!readSecret(argv[2], sk)) return fail("bad secret key file");
    auto digest = release::sha256File(argv[5]);
    if (!digest) return fail(digest.error().message());
    auto sig = release::signManifest(argv[3], *digest, sk);
    if (!sig) return fail(sig.error().message());
    std::printf("%s", release::manifestJSON({argv[3], argv[4], *digest, *sig}).c_str());
    return 0;
  }
  return fail(
      "usage: keygen <secret> <public> | public-key <secret> | set-key <program> <hex> | manifest <secret> <version> "
      "<url> <archive>");
}
