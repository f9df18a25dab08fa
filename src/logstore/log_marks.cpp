#include "logstore/log_marks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "logstore/log_entry.h"
#include "logstore/log_lines.h"
#include "logstore/log_store.h"
#include "logstore/log_text.h"

namespace tavlo {
namespace {

// How far a toggle looks for the ends of the line it is on; a mark on a
// longer line lands on the start of the stretch looked at.
constexpr int64_t kMarkLineScan = 65536;

LogMarks marksOf(const logEntry& e) {
  return {e.info.Revision, e.marks};
}

Result<std::shared_ptr<logEntry>> openEntry(LogStore& store, uint64_t handle) {
  Result<std::shared_ptr<logEntry>> found = store.entry(handle);
  if (!found) return found.error();
  return *found;
}

}  // namespace

void moveLogMarks(logEntry& e, const logLineEdit& ed) {
  // The default record of an undo step without one moves nothing.
  if (ed.removed == 0 && ed.inserted == 0) return;
  const int64_t end = ed.start + ed.removed;
  for (int64_t& m : e.marks) {
    if (m < ed.start) continue;
    m = m >= end ? m + ed.inserted - ed.removed : ed.start;
  }
  e.marks.erase(std::unique(e.marks.begin(), e.marks.end()), e.marks.end());
}

Result<LogMarks> LogStore::Marks(uint64_t handle) {
  Result<std::shared_ptr<logEntry>> found = openEntry(*this, handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();
  return marksOf(e);
}

Result<LogMarks> LogStore::ToggleMark(uint64_t handle, int64_t offset) {
  if (offset < 0) return Error("negative log offset");
  Result<std::shared_ptr<logEntry>> found = openEntry(*this, handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();
  const int64_t size = e.info.Size;
  offset = std::min(offset, size);

  // The line holding offset: [start, lf], its line feed included, so that a
  // mark moved onto the line feed by an edit still counts as on the line.
  const int64_t back = std::min(offset, kMarkLineScan);
  const int64_t ahead = std::min(size - offset, kMarkLineScan);
  auto buf = std::make_unique_for_overwrite<char[]>(size_t(back + ahead));
  Result<size_t> got = e.readLogicalAt(buf.get(), size_t(back + ahead), offset - back);
  if (!got) return got.error();
  if (int64_t(*got) < back + ahead) return Error("unexpected EOF");
  const char* before = lastLogLF(buf.get(), size_t(back));
  const int64_t start = before ? offset - back + (before - buf.get()) + 1 : offset - back;
  const void* after = std::memchr(buf.get() + back, '\n', size_t(ahead));
  const int64_t last = after ? offset + (static_cast<const char*>(after) - (buf.get() + back)) : offset + ahead;

  auto from = std::lower_bound(e.marks.begin(), e.marks.end(), start);
  auto to = std::upper_bound(from, e.marks.end(), last);
  if (from != to) {
    e.marks.erase(from, to);
  } else {
    if (e.marks.size() >= kMaxLogMarks) return Error("a log holds at most 10000 marks");
    e.marks.insert(from, start);
  }
  return marksOf(e);
}

Result<LogMarks> LogStore::SetMarks(uint64_t handle, const std::vector<int64_t>& offsets) {
  Result<std::shared_ptr<logEntry>> found = openEntry(*this, handle);
  if (!found) return found.error();
  logEntry& e = **found;
  std::lock_guard lock(e.mu);
  if (Result<LogInfo> st = e.refresh(); !st) return st.error();
  std::vector<int64_t> marks;
  for (int64_t m : offsets)
    if (m >= 0 && m <= e.info.Size) marks.push_back(m);
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  if (marks.size() > kMaxLogMarks) marks.resize(kMaxLogMarks);
  e.marks = std::move(marks);
  return marksOf(e);
}

json::Value ToJSON(const LogMarks& v) {
  json::Value offsets = json::Value::array();
  for (int64_t m : v.Offsets) offsets.push_back(m);
  json::Value o = json::Value::object();
  o["revision"] = v.Revision;
  o["offsets"] = std::move(offsets);
  return o;
}

}  // namespace tavlo
