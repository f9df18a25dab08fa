#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "logstore/log_encoding.h"
#include "logstore/log_entry.h"
#include "logstore/log_store.h"
#include "logstore/log_text.h"

namespace tavlo {
namespace {

constexpr int64_t kLineScan = 262144;      // bytes scanned per line read
constexpr int64_t kLineFirstRead = 65536;  // first step of a line scan
constexpr int64_t kAlignMax = 16384;       // longest move back by alignment
constexpr int64_t kLineText = 16384;       // text kept of one line
constexpr size_t kMaxLines = 120;          // lines per chunk
constexpr int64_t kWindowBefore = 524288;  // window start before the offset
constexpr int64_t kWindowSize = 2097152;

// The entry of an open handle, locked and refreshed: what every reader starts
// with. One lock covers the refresh and the read, so the read sees exactly the
// state the refresh produced.
struct lockedEntry {
  std::shared_ptr<logEntry> e;
  std::unique_lock<std::mutex> lock;
};

Result<lockedEntry> openForRead(LogStore& store, uint64_t handle, int64_t offset) {
  Result<std::shared_ptr<logEntry>> found = store.entry(handle);
  if (!found) return found.error();
  lockedEntry le{*found, std::unique_lock((*found)->mu)};
  if (Result<LogInfo> st = le.e->refresh(); !st) return st.error();
  if (!le.e->file) return Error("log handle is closed");
  if (offset < 0) return Error("negative log offset");
  return le;
}

// Per-thread scratch space for the readers. Fresh buffers of this size on
// every call come straight from mmap and cost a page fault per 4 KiB, which
// is most of a read's time; these stay mapped (at most 2.5 MiB per reading
// thread).
char* scratch(int slot, int64_t n) {
  thread_local std::vector<char> buffers[3];
  std::vector<char>& b = buffers[slot];
  if (b.size() < size_t(n)) b.resize(size_t(n));
  return b.data();
}

}  // namespace

Result<LogChunk> LogStore::Read(uint64_t handle, int64_t offset, bool align) {
  Result<lockedEntry> le = openForRead(*this, handle, offset);
  if (!le) return le.error();
  logEntry& e = *le->e;
  if (e.encoding != logEncoding::utf8) return readEncodedLines(e, offset, align);

  const int64_t size = e.info.Size;
  offset = std::min(offset, size);
  LogChunk chunk;
  chunk.Next = offset;
  chunk.Size = size;
  chunk.Revision = e.info.Revision;
  if (offset == size) return chunk;

  // The byte before offset tells whether the first line is partial; the
  // alignment read below already holds it.
  int before = -1;
  if (align && offset > 0) {
    // Only an LF within kAlignMax + 1 bytes before offset moves it, and the
    // last LF of the whole look-back lies there whenever one does, so the
    // rest of the look-back never needs reading.
    const int64_t back = std::min(offset, kAlignMax + 1);
    char* buf = scratch(0, back);
    Result<size_t> got = e.readLogicalAt(buf, size_t(back), offset - back);
    if (!got) return got.error();
    const char* lf = lastLogLF(buf, *got);
    if (lf) {
      offset = offset - back + (lf - buf) + 1;
      before = '\n';
    } else if (int64_t(*got) == back) {
      before = static_cast<unsigned char>(buf[back - 1]);
    }
  }
  if (offset > 0 && before < 0) {
    char b = 0;
    Result<size_t> got = e.readLogicalAt(&b, 1, offset - 1);
    if (!got) return got.error();
    if (*got == 1) before = static_cast<unsigned char>(b);
  }
  const bool partial = offset > 0 && before >= 0 && before != '\n';

  // Scan up to kLineScan bytes, but read them in two steps: 120 ordinary
  // lines fit in the first step, and on an edited log every piece touched
  // costs a positional read. The rest is read only when a line runs past
  // what is there, so the lines found are exactly those of a full read.
  const int64_t want = std::min(size - offset, kLineScan);
  char* buf = scratch(1, want);
  int64_t have = std::min(want, kLineFirstRead);
  Result<size_t> got = e.readLogicalAt(buf, size_t(have), offset);
  if (!got) return got.error();
  bool complete = int64_t(*got) < have || have == want;  // a short read ends the scan
  have = int64_t(*got);
  int64_t avail = have;
  const char* p = buf;

  chunk.Lines.reserve(std::min<size_t>(kMaxLines, 32));
  while (avail > 0 && chunk.Lines.size() < kMaxLines) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(avail)));
    if (!lf && !complete) {
      Result<size_t> more = e.readLogicalAt(buf + have, size_t(want - have), offset + avail);
      if (!more) return more.error();
      complete = true;
      have += int64_t(*more);
      avail += int64_t(*more);
      continue;
    }
    // An incomplete short line is left for the next call, which will see it
    // whole; a long one is returned in pieces so that every call advances.
    if (!lf && offset + avail < size && avail < kLineText) break;
    const int64_t d = lf ? lf - p + 1 : avail;
    int64_t t = d;
    if (lf) t--;
    if (t > 0 && p[t - 1] == '\r') t--;
    LogLine line;
    line.Offset = offset;
    line.Next = offset + d;
    line.Truncated = (chunk.Lines.empty() && partial) || t > kLineText || (!lf && line.Next < size);
    line.Text = shownLogText(std::string_view(p, size_t(std::min(t, kLineText))));
    chunk.Lines.push_back(std::move(line));
    offset += d;
    p += d;
    avail -= d;
  }
  chunk.Next = offset;
  return chunk;
}

Result<LogChunk> LogStore::ReadBefore(uint64_t handle, int64_t offset) {
  Result<lockedEntry> le = openForRead(*this, handle, offset);
  if (!le) return le.error();
  logEntry& e = *le->e;
  if (e.encoding != logEncoding::utf8) return readEncodedLinesBefore(e, offset);

  const int64_t end = std::min(offset, e.info.Size);
  LogChunk chunk;
  chunk.Next = end;
  chunk.Size = e.info.Size;
  chunk.Revision = e.info.Revision;
  if (end == 0) return chunk;

  // The look-back covers [start, end), but only its tail is read at first:
  // 120 ordinary lines fit there. The part before `loaded` is read when a
  // line reaches into it, so the lines are exactly those of a full read.
  const int64_t start = std::max<int64_t>(0, end - kLineScan);
  const int64_t len = end - start;
  char* b = scratch(0, len);  // b[i] is the byte at start + i
  int64_t loaded = std::max<int64_t>(0, len - kLineFirstRead);
  auto load = [&](int64_t from, int64_t to) -> Error {
    Result<size_t> got = e.readLogicalAt(b + from, size_t(to - from), start + from);
    if (!got) return got.error();
    if (int64_t(*got) < to - from) return Error("log changed while reading");
    return {};
  };
  auto loadAll = [&]() -> Error {
    if (loaded == 0) return {};
    Error err = load(0, loaded);
    loaded = 0;
    return err;
  };
  if (Error err = load(loaded, len)) return err;

  int64_t index = len;
  while (index > 0 && chunk.Lines.size() < kMaxLines) {
    int64_t end2 = index;
    if (b[end2 - 1] == '\n') end2--;
    if (end2 > 0 && end2 - 1 < loaded) {
      if (Error err = loadAll()) return err;
    }
    if (end2 > 0 && b[end2 - 1] == '\r') end2--;
    const char* lf = end2 > loaded ? lastLogLF(b + loaded, size_t(end2 - loaded)) : nullptr;
    if (!lf && loaded > 0) {
      if (Error err = loadAll()) return err;
      lf = end2 > 0 ? lastLogLF(b, size_t(end2)) : nullptr;
    }
    const int64_t lineStart = lf ? lf - b + 1 : 0;
    const bool isLong = end2 - lineStart > kLineText;
    const int64_t a = isLong ? end2 - kLineText : lineStart;
    // Without an LF in the look-back the line may have begun before it.
    const bool clipped = !lf && start > 0;
    LogLine line;
    line.Offset = start + a;
    line.Next = start + index;
    line.Text = shownLogText(std::string_view(b + a, size_t(end2 - a)));
    line.Truncated = isLong || clipped;
    chunk.Lines.push_back(std::move(line));
    if (clipped || isLong || a == 0) break;
    index = a;
  }
  std::reverse(chunk.Lines.begin(), chunk.Lines.end());
  return chunk;
}

Result<LogWindow> LogStore::ReadWindow(uint64_t handle, int64_t offset) {
  Result<lockedEntry> le = openForRead(*this, handle, offset);
  if (!le) return le.error();
  logEntry& e = *le->e;
  if (e.encoding != logEncoding::utf8) return readEncodedWindow(e, offset);
  const int64_t size = e.info.Size;

  int64_t start = std::min(offset, size);
  start = start <= kWindowBefore ? 0 : start - kWindowBefore;
  if (start > 0) {
    // Back to the start of the character that holds `start`. A character has
    // at most three continuation bytes, so looking further back could only
    // walk through invalid bytes, one read at a time.
    const int64_t k = std::min<int64_t>(3, start);
    char b[4] = {};
    Result<size_t> got = e.readLogicalAt(b, size_t(k + 1), start - k);
    if (!got) return got.error();
    int64_t i = k;
    while (i > 0 && int64_t(*got) > i && utf8::IsContinuation(static_cast<unsigned char>(b[i]))) i--;
    start -= k - i;
  }

  const int64_t n = std::min(size - start, kWindowSize);
  // Read into scratch space and build the result string once: each fresh
  // 2 MiB buffer costs hundreds of page faults.
  char* buf = scratch(2, n);
  Result<size_t> got = e.readLogicalAt(buf, size_t(n), start);
  if (!got) return got.error().Wrap("read log window");
  if (int64_t(*got) < n) return Error("read log window: unexpected EOF");
  const std::string_view text(buf, size_t(n));

  // Validity of a prefix text[0, m) for m near n, without validating the
  // whole window again for each candidate: a valid head that ends just before
  // a lead byte splits the text at a character boundary.
  size_t head = text.size() >= 8 ? text.size() - 8 : 0;
  for (int i = 0; i < 3 && head > 0 && utf8::IsContinuation(static_cast<unsigned char>(text[head])); ++i) head--;
  const bool boundary = head == 0 || !utf8::IsContinuation(static_cast<unsigned char>(text[head]));
  const bool headValid = boundary && validLogText(text.substr(0, head));
  auto validPrefix = [&](size_t m) {
    if (!boundary) return validLogText(text.substr(0, m));
    return headValid && validLogText(text.substr(head, m - head));
  };

  size_t len = text.size();
  if (start + n < size) {
    // Never end the window inside a character or between CR and LF: the
    // editor would otherwise write back a broken character or line break.
    for (int drops = 0; drops < 3 && len > 0 && !validPrefix(len); ++drops) len--;
    if (len > 0 && text[len - 1] == '\r') len--;
  }
  const bool valid = len >= head ? validPrefix(len) : validLogText(text.substr(0, len));

  LogWindow w;
  w.Offset = start;
  w.Editable = valid && !e.info.Binary && e.piecesIntact();
  if (valid) {
    w.Text = std::string(text.substr(0, len));
  } else {
    shownLogWindow shown = showLogWindow(text.substr(0, len));
    w.Text = std::move(shown.text);
    w.InvalidBytes = shown.invalidBytes;
    w.LiteralFFFD = std::move(shown.literalFFFD);
  }
  w.Size = size;
  w.Revision = e.info.Revision;
  return w;
}

}  // namespace tavlo
