// What the store learns about a log file by reading a small, bounded part of
// it: whether it looks binary, and whether the bytes a handle's pieces refer
// to are still in place after the file changed on disk.
//
// An edited handle's pieces refer to [0, snapshotSize) of the file as it was
// when the handle was first edited. A program that appends to the log leaves
// those bytes alone and only adds more; one that rewrites or truncates it
// does not. Reading the whole prefix again to tell the two apart would cost
// time in proportion to the log, so only its last 64 KiB are compared, by a
// hash taken with the snapshot: appenders write at the end, and a rewrite
// that kept exactly those bytes while changing earlier ones is not what
// programs that write logs do.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "logstore/log_file.h"

namespace tavlo {

// How many bytes before the snapshot's end its hash covers.
inline constexpr int64_t kLogTailHashed = 65536;
// How many bytes from the start are searched for a NUL byte.
inline constexpr int64_t kLogBinaryProbe = 65536;

// A 64-bit FNV-1a hash of [max(0, size - kLogTailHashed), size) of file,
// followed by the count of bytes read, so that a file cut short meanwhile
// never hashes like the whole range.
Result<uint64_t> logTailHash(const LogFile& file, int64_t size);

// The same hash of [0, min(size, kLogTailHashed)): the start of a log,
// which a program that rewrites it changes and one that appends never does.
Result<uint64_t> logHeadHash(const LogFile& file, int64_t size);

// True when the first min(size, kLogBinaryProbe) bytes hold a NUL byte and
// do not start with a UTF-16 byte-order mark.
Result<bool> logLooksBinary(const LogFile& file, int64_t size);

// The snapshot of a log's bytes that pieces refer to: [0, size) of the file,
// last modified at modifiedNS, whose last bytes hash to tail.
struct logSnapshot {
  int64_t size = 0;
  int64_t modifiedNS = 0;
  uint64_t tail = 0;
};

// Whether file, whose attributes now are attrs, still holds the snapshot's
// bytes: unchanged (same size and time), or grown with the hashed tail of the
// old bytes in place. A smaller file, or one of the same size with another
// time, has been truncated or rewritten. The caller has made sure that file
// is the snapshot's file.
Result<bool> logSnapshotIntact(const LogFile& file, const FileAttrs& attrs, const logSnapshot& s);

}  // namespace tavlo
