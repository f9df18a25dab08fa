#include "logstore/log_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavlo {
namespace {

constexpr uint64_t kFNVOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFNVPrime = 0x100000001b3ULL;

uint64_t fnv(uint64_t h, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kFNVPrime;
  }
  return h;
}

// Both probes read at most 64 KiB once per call; a buffer per thread keeps
// them from allocating on every refresh of a growing log.
std::vector<char>& probeBuffer() {
  thread_local std::vector<char> buf(size_t(std::max(kLogTailHashed, kLogBinaryProbe)));
  return buf;
}

// [from, size) of file, then the count read.
Result<uint64_t> hashRange(const LogFile& file, int64_t from, int64_t size) {
  std::vector<char>& buf = probeBuffer();
  Result<size_t> got = file.ReadAt(buf.data(), size_t(size - from), from);
  if (!got) return got.error();
  uint64_t h = fnv(kFNVOffset, reinterpret_cast<const unsigned char*>(buf.data()), *got);
  const uint64_t count = *got;
  unsigned char countBytes[sizeof count];
  std::memcpy(countBytes, &count, sizeof count);
  return fnv(h, countBytes, sizeof countBytes);
}

}  // namespace

Result<uint64_t> logTailHash(const LogFile& file, int64_t size) {
  return hashRange(file, std::max<int64_t>(0, size - kLogTailHashed), size);
}

Result<uint64_t> logHeadHash(const LogFile& file, int64_t size) {
  return hashRange(file, 0, std::min(size, kLogTailHashed));
}

Result<bool> logLooksBinary(const LogFile& file, int64_t size) {
  const int64_t n = std::min(size, kLogBinaryProbe);
  if (n <= 0) return false;
  std::vector<char>& buf = probeBuffer();
  Result<size_t> got = file.ReadAt(buf.data(), size_t(n), 0);
  if (!got) return got.error();
  // UTF-16 text holds NUL bytes all over; its byte-order mark says it is text.
  if (*got >= 2 && ((buf[0] == '\xFF' && buf[1] == '\xFE') || (buf[0] == '\xFE' && buf[1] == '\xFF'))) return false;
  return std::memchr(buf.data(), 0, *got) != nullptr;
}

Result<bool> logSnapshotIntact(const LogFile& file, const FileAttrs& attrs, const logSnapshot& s) {
  if (attrs.size < s.size) return false;
  if (attrs.size == s.size) return attrs.modifiedNS == s.modifiedNS;
  if (s.size == 0) return true;  // nothing the pieces refer to can have changed
  Result<uint64_t> h = logTailHash(file, s.size);
  if (!h) return h.error();
  return *h == s.tail;
}

}  // namespace tavlo
