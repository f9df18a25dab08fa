// Log reading over random bytes at random offsets. The input is a header
// (how often to repeat the body, up to three edits, offsets to read at) and
// a body; the log is the body repeated, so short inputs still reach the
// readers' limits on long lines and large windows. Every answer is checked
// against the bytes the content holds: lines lie inside the content, follow
// each other without gaps, and show exactly their bytes with each invalid
// byte as one U+FFFD; an editable window is exactly the bytes it covers, and
// any window maps back to them through its count of replaced bytes and its
// list of real U+FFFD characters. A NUL among the first 64 KiB makes the log
// read-only.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz_util.h"
#include "logstore/log_store.h"

namespace {

constexpr int64_t kLineText = 16384;

using tavlo::LogChunk;

// The bytes of s with every byte that does not start a valid sequence shown
// as U+FFFD; counts those bytes and notes the UTF-16 indexes of the U+FFFD
// characters that s really holds.
std::string shown(std::string_view s, int64_t* invalid = nullptr, std::vector<int64_t>* literal = nullptr) {
  std::string out;
  int64_t units = 0;
  while (!s.empty()) {
    const tavlo::utf8::Decoded d = tavlo::utf8::DecodeRune(s);
    if (d.rune == tavlo::utf8::kReplacement && d.size == 1) {
      out += "\xef\xbf\xbd";
      if (invalid) ++*invalid;
    } else {
      if (d.rune == tavlo::utf8::kReplacement && literal) literal->push_back(units);
      out.append(s.substr(0, size_t(d.size)));
    }
    units += d.rune >= 0x10000 ? 2 : 1;
    s.remove_prefix(size_t(d.size));
  }
  return out;
}

// What a line's Text must be: the bytes of [offset, next) without the LF and
// then a CR, cut to the kept length, shown.
std::string expectedText(const std::string& content, int64_t offset, int64_t next) {
  std::string_view s(content.data() + offset, size_t(next - offset));
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return shown(s.substr(0, size_t(kLineText)));
}

// How many bytes of the log a window's text stands for, as the page counts
// them: one per U+FFFD that replaced a byte, the UTF-8 length of the rest.
int64_t windowBytes(const tavlo::LogWindow& w) {
  if (w.InvalidBytes == 0) return int64_t(w.Text.size());  // every U+FFFD is real
  int64_t bytes = 0;
  int64_t units = 0;
  size_t next = 0;
  for (std::string_view rest = w.Text; !rest.empty();) {
    const tavlo::utf8::Decoded d = tavlo::utf8::DecodeRune(rest);
    const bool literal = next < w.LiteralFFFD.size() && w.LiteralFFFD[next] == units;
    if (literal) ++next;
    bytes += d.rune == tavlo::utf8::kReplacement && !literal ? 1 : d.size;
    units += d.rune >= 0x10000 ? 2 : 1;
    rest.remove_prefix(size_t(d.size));
  }
  return bytes;
}

void checkLines(const LogChunk& c, const std::string& content, const char* what) {
  const int64_t size = int64_t(content.size());
  FUZZ_CHECK(c.Size == size, "%s: size %lld, content %lld", what, (long long)c.Size, (long long)size);
  FUZZ_CHECK(c.Lines.size() <= 120, "%s: %zu lines", what, c.Lines.size());
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    const auto& l = c.Lines[i];
    FUZZ_CHECK(0 <= l.Offset && l.Offset < l.Next && l.Next <= size, "%s: line %zu spans [%lld, %lld) of %lld", what, i,
               (long long)l.Offset, (long long)l.Next, (long long)size);
    if (i > 0) {
      FUZZ_CHECK(c.Lines[i - 1].Next == l.Offset, "%s: gap before line %zu", what, i);
    }
    FUZZ_CHECK(tavlo::utf8::Valid(l.Text), "%s: line %zu is not valid UTF-8", what, i);
    FUZZ_CHECK(l.Text.size() <= size_t(kLineText) * 3, "%s: line %zu keeps %zu bytes", what, i, l.Text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlo::fuzz::Input in(data, size);
  // Most logs stay small, which keeps the run fast; the top bit of the count
  // asks for a long one (up to beyond the 2 MiB window).
  const uint16_t count = in.Take<uint16_t>();
  const uint32_t repeat = 1 + (count & 0x8000 ? count % 2048 : count % 16);
  const uint8_t ops = in.Take<uint8_t>();
  struct Edit {
    uint32_t start, length;
    std::string_view text;
  } edits[4];
  const int editCount = ops & 3;
  for (int i = 0; i < editCount; ++i) {
    edits[i].start = in.Take<uint32_t>();
    edits[i].length = in.Take<uint16_t>();
    edits[i].text = in.TakeBytes(64);
  }
  uint32_t offsets[3];
  for (auto& o : offsets) o = in.Take<uint32_t>();
  const std::string_view body = in.Rest();

  std::string content;
  if (!body.empty()) {
    const size_t times = std::min<size_t>(repeat, (size_t(5) << 19) / body.size() + 1);
    content.reserve(body.size() * times);
    for (size_t i = 0; i < times; ++i) content.append(body);
  }
  const std::string path = tavlo::fuzz::TempDir() + "/input.log";
  tavlo::fuzz::WriteFile(path, content);

  tavlo::LogStore store;
  tavlo::Result<tavlo::LogInfo> info = store.Open(path);
  FUZZ_CHECK(info.ok(), "open: %s", info.error().message().c_str());
  FUZZ_CHECK(info->Size == int64_t(content.size()), "open: size %lld", (long long)info->Size);
  const uint64_t h = info->Handle;
  // A UTF-16 byte-order mark makes the log UTF-16, whose NUL bytes are text;
  // the readers of other encodings have tests of their own, so such a log is
  // read here as UTF-8 again, which the model below describes.
  const bool utf16 =
      content.size() >= 2 && (content.compare(0, 2, "\xff\xfe") == 0 || content.compare(0, 2, "\xfe\xff") == 0);
  const bool binary = !utf16 && std::memchr(content.data(), 0, std::min<size_t>(content.size(), 65536)) != nullptr;
  FUZZ_CHECK(info->Binary == binary, "open: binary %d, NUL in the first 64 KiB %d", int(info->Binary), int(binary));
  FUZZ_CHECK((info->Encoding != "utf-8") == utf16, "open: encoding %s", info->Encoding.c_str());
  if (utf16) {
    tavlo::Result<tavlo::LogInfo> asUtf8 = store.SetEncoding(h, "utf-8");
    FUZZ_CHECK(asUtf8.ok(), "set encoding: %s", asUtf8.error().message().c_str());
  }

  // Edits change the content through the piece tree; the model follows.
  for (int i = 0; i < editCount; ++i) {
    const int64_t start = content.empty() ? 0 : int64_t(edits[i].start % (content.size() + 1));
    const int64_t end = std::min<int64_t>(int64_t(content.size()), start + edits[i].length % 4096);
    tavlo::Result<tavlo::LogInfo> r = store.Replace(h, start, end, edits[i].text);
    if (!tavlo::utf8::Valid(edits[i].text)) {
      FUZZ_CHECK(!r.ok(), "an edit with invalid UTF-8 was accepted");
      continue;
    }
    if (binary) {
      FUZZ_CHECK(!r.ok() && r.error().message() == "binary file is read-only", "an edit of a binary log: %s",
                 r.ok() ? "accepted" : r.error().message().c_str());
      continue;
    }
    FUZZ_CHECK(r.ok(), "replace [%lld, %lld): %s", (long long)start, (long long)end, r.error().message().c_str());
    content.replace(size_t(start), size_t(end - start), edits[i].text);
    FUZZ_CHECK(r->Size == int64_t(content.size()), "replace: size %lld, model %zu", (long long)r->Size, content.size());
  }

  const int64_t total = int64_t(content.size());
  for (int k = 0; k < 3; ++k) {
    // Mostly inside the content, sometimes past it.
    const int64_t offset = int64_t(offsets[k] % (uint64_t(total) + 2));
    const bool align = (ops >> (2 + k)) & 1;

    tavlo::Result<LogChunk> fwd = store.Read(h, offset, align);
    FUZZ_CHECK(fwd.ok(), "read at %lld: %s", (long long)offset, fwd.error().message().c_str());
    checkLines(*fwd, content, "read");
    const int64_t from = std::min(offset, total);
    if (fwd->Lines.empty()) {
      FUZZ_CHECK(from == total && fwd->Next == total, "read at %lld of %lld gave no lines, next %lld", (long long)from,
                 (long long)total, (long long)fwd->Next);
    } else {
      const auto& first = fwd->Lines.front();
      FUZZ_CHECK(first.Offset <= from && from - first.Offset <= kLineText, "read at %lld starts at %lld",
                 (long long)from, (long long)first.Offset);
      if (!align) FUZZ_CHECK(first.Offset == from, "read without alignment moved to %lld", (long long)first.Offset);
      FUZZ_CHECK(fwd->Next == fwd->Lines.back().Next, "read: next %lld after a line ending at %lld",
                 (long long)fwd->Next, (long long)fwd->Lines.back().Next);
      for (const auto& l : fwd->Lines) {
        FUZZ_CHECK(l.Text == expectedText(content, l.Offset, l.Next), "read: line at %lld shows other bytes",
                   (long long)l.Offset);
      }
    }

    tavlo::Result<LogChunk> back = store.ReadBefore(h, offset);
    FUZZ_CHECK(back.ok(), "read before %lld: %s", (long long)offset, back.error().message().c_str());
    checkLines(*back, content, "read before");
    FUZZ_CHECK(back->Next == from, "read before: next %lld, wanted %lld", (long long)back->Next, (long long)from);
    if (!back->Lines.empty()) {
      FUZZ_CHECK(back->Lines.back().Next == from, "read before %lld: last line ends at %lld", (long long)from,
                 (long long)back->Lines.back().Next);
      for (const auto& l : back->Lines) {
        // Offset lies inside a long line, where the kept tail begins.
        FUZZ_CHECK(l.Text == expectedText(content, l.Offset, l.Next), "read before: line at %lld shows other bytes",
                   (long long)l.Offset);
      }
    } else {
      FUZZ_CHECK(from == 0, "read before %lld gave no lines", (long long)from);
    }

    tavlo::Result<tavlo::LogWindow> w = store.ReadWindow(h, offset);
    FUZZ_CHECK(w.ok(), "window at %lld: %s", (long long)offset, w.error().message().c_str());
    FUZZ_CHECK(w->Size == total, "window: size %lld", (long long)w->Size);
    FUZZ_CHECK(w->Offset >= 0 && w->Offset <= from && from - w->Offset <= 524288 + 3, "window at %lld starts at %lld",
               (long long)from, (long long)w->Offset);
    FUZZ_CHECK(tavlo::utf8::Valid(w->Text), "window is not valid UTF-8");
    if (binary) FUZZ_CHECK(!w->Editable, "window of a binary log is editable");
    {
      const int64_t bytes = windowBytes(*w);
      FUZZ_CHECK(w->Offset + bytes <= total, "window maps past the content");
      int64_t invalid = 0;
      std::vector<int64_t> literal;
      const std::string want =
          shown(std::string_view(content).substr(size_t(w->Offset), size_t(bytes)), &invalid, &literal);
      if (invalid == 0) literal.clear();
      FUZZ_CHECK(w->Text == want, "window at %lld does not show its bytes", (long long)w->Offset);
      FUZZ_CHECK(w->InvalidBytes == invalid, "window: %lld invalid bytes, counted %lld", (long long)w->InvalidBytes,
                 (long long)invalid);
      FUZZ_CHECK(w->LiteralFFFD == literal, "window: real U+FFFD listed at other places");
      if (w->Editable) FUZZ_CHECK(invalid == 0, "an editable window replaced bytes");
    }
    if (w->Editable) {
      FUZZ_CHECK(w->Offset + int64_t(w->Text.size()) <= total, "window runs past the content");
      FUZZ_CHECK(content.compare(size_t(w->Offset), w->Text.size(), w->Text) == 0, "window at %lld shows other bytes",
                 (long long)w->Offset);
      FUZZ_CHECK(w->Text.size() <= 2097152, "window of %zu bytes", w->Text.size());
      const bool toEnd = w->Offset + int64_t(w->Text.size()) == total;
      FUZZ_CHECK(toEnd || w->Text.size() + 4 >= std::min<size_t>(2097152, size_t(total - w->Offset)),
                 "window of %zu bytes stops early", w->Text.size());
      if (!toEnd && !w->Text.empty()) FUZZ_CHECK(w->Text.back() != '\r', "window ends between CR and LF");
    }
  }
  FUZZ_CHECK(!store.Close(h), "close failed");
  return 0;
}
