// Log reading over random bytes at random offsets. The input is a header
// (how often to repeat the body, up to three edits, offsets to read at) and
// a body; the log is the body repeated, so short inputs still reach the
// readers' limits on long lines and large windows. Every answer is checked
// against the bytes the content holds: lines lie inside the content, follow
// each other without gaps, and show exactly their bytes when those are valid
// UTF-8; an editable window is exactly the bytes it covers.
#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "fuzz_util.h"
#include "logstore/log_store.h"

namespace {

constexpr int64_t kLineText = 16384;

using tavlo::LogChunk;

// What a line's Text must be when its bytes are valid UTF-8: the bytes of
// [offset, next) without the LF and then a CR, cut to the kept length.
std::string expectedText(const std::string& content, int64_t offset, int64_t next) {
  std::string_view s(content.data() + offset, size_t(next - offset));
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return std::string(s.substr(0, size_t(kLineText)));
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

  // Edits change the content through the piece tree; the model follows.
  for (int i = 0; i < editCount; ++i) {
    const int64_t start = content.empty() ? 0 : int64_t(edits[i].start % (content.size() + 1));
    const int64_t end = std::min<int64_t>(int64_t(content.size()), start + edits[i].length % 4096);
    tavlo::Result<tavlo::LogInfo> r = store.Replace(h, start, end, edits[i].text);
    if (!tavlo::utf8::Valid(edits[i].text)) {
      FUZZ_CHECK(!r.ok(), "an edit with invalid UTF-8 was accepted");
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
        const std::string want = expectedText(content, l.Offset, l.Next);
        if (tavlo::utf8::Valid(want)) {
          FUZZ_CHECK(l.Text == want, "read: line at %lld shows other bytes", (long long)l.Offset);
        }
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
        const std::string want = expectedText(content, l.Offset, l.Next);
        if (tavlo::utf8::Valid(want)) {
          FUZZ_CHECK(l.Text == want, "read before: line at %lld shows other bytes", (long long)l.Offset);
        }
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
