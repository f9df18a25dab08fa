/*
 * Keeps each window's unsaved journal in a locked folder of its own under the recovery root, and
 * takes over the folders of windows that have ended. Open makes and locks a fresh folder under a
 * temporary name and renames it into place. It then scans the sibling folders, locks each
 * abandoned one and loads its files into adopted_, where the newest copy of each name wins. Put,
 * Remove and KeepAside all end in forgetAdopted, which deletes the adopted copies of a name and
 * drops an adopted folder, with its lock, once its list of names is empty. The document and log
 * helpers turn journal entries to and from JSON and pick them back out of the adopted files by
 * name.
 */
#include "app/recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "base/errno_text.h"
#include "base/replace_file.h"

namespace tavlo {

// Beside LogEditRun, where json's decoder of a list of them looks for it.
Error Decode(const json::Value& v, LogEditRun& out) {
  return json::DecodeRecord(v, "app.logEditRun",
                            {json::F("inserted", out.Inserted), json::F("offset", out.Offset),
                             json::F("length", out.Length), json::F("text", out.Text)});
}

}  // namespace tavlo

namespace tavlo::app {

namespace fs = std::filesystem;

namespace {

// The lock file in every window folder; journalFiles skips it, so a folder that holds only its
// lock counts as empty.
constexpr std::string_view kLockName = "owner.lock";
// Folder names are a prefix plus randomHex: "w-" marks a folder that is already locked and named,
// ".new-" one that Open is still setting up.
constexpr std::string_view kOwnPrefix = "w-";
constexpr std::string_view kNewPrefix = ".new-";

// Sixteen lowercase hex digits from one 64-bit draw, lowest nibble first; the generator is seeded
// from two random_device words, the first shifted into the high half.
std::string randomHex() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint64_t v = gen(), i = 0; i < 16; ++i, v >>= 4) out += kDigits[v & 15];
  return out;
}

// The whole file as bytes; nullopt when it cannot be opened or the read fails partway, while an
// empty file gives an empty string.
std::optional<std::string> readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The journal files of a folder: everything but the lock and the crash-safe
// replace's temporary files.
std::vector<fs::directory_entry> journalFiles(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // An unreadable folder yields an empty list, since the iterator is then constructed at its
    // end.
    if (name == kLockName || !ValidJournalName(name) || !entry.is_regular_file(ec)) continue;
    out.push_back(entry);
  }
  return out;
}

Error fsError(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return Errorf("{} {}: {}", what, p.string(), ec.message());
}

}  // namespace

// Allows only ASCII letters, digits, '-', '_' and '.', so no name can hold a path separator; the
// leading-dot rule also rejects "." and "..". For example "doc-a1.json" passes and ".tmp" fails.
bool ValidJournalName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

Result<std::unique_ptr<RecoveryFolder>> RecoveryFolder::Open(const std::string& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fsError("create", root, ec);
  // Documents may be private: only their owner reads the journal.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);

  // The constructor is private, so Open is the only way to get one, and every instance has passed
  // the locking below.
  std::unique_ptr<RecoveryFolder> folder(new RecoveryFolder());
  // The folder gets its final name only once it is locked, so that no other
  // window can mistake it for one whose owner has gone.
  const std::string id = randomHex();
  const fs::path fresh = fs::path(root) / (std::string(kNewPrefix) + id);
  const fs::path own = fs::path(root) / (std::string(kOwnPrefix) + id);
  fs::create_directory(fresh, ec);
  if (ec) return fsError("create", fresh, ec);
  // The lock is taken while the folder still has its .new- name. A null lock without an error
  // means another holder, which for a just-made random name is reported as an error; in either
  // failure case the half-made folder is removed.
  auto lock = TryTakeLock((fresh / kLockName).string());
  if (!lock || !lock.value()) {
    fs::remove_all(fresh, ec);
    return lock ? Errorf("lock {}: held by another process", fresh.string()) : lock.error();
  }
  // Renaming keeps the lock, since it is held through the open lock file inside the folder; from
  // here on other windows see a locked w- folder.
  fs::rename(fresh, own, ec);
  if (ec) {
    Error e = fsError("rename", fresh, ec);
    fs::remove_all(fresh, ec);
    return e;
  }
  folder->root_ = root;
  folder->path_ = own.string();
  folder->lock_ = std::move(lock.value());

  // For each file name, the modification time of the copy that currently wins in adopted_, across
  // all abandoned folders.
  std::map<std::string, fs::file_time_type> newest;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path() == own || !entry.is_directory(ec)) continue;
    const bool unfinished = name.starts_with(kNewPrefix);
    if (!unfinished && !name.starts_with(kOwnPrefix)) continue;
    // A folder still being made by a window starting right now has no lock
    // yet: leave young unfinished ones alone.
    if (unfinished) {
      std::error_code timeError;
      const auto made = fs::last_write_time(entry.path(), timeError);
      // A folder whose age cannot be read is also skipped. Example: a .new- folder written 30
      // seconds ago is left alone, while one written 5 minutes ago is taken over like any
      // abandoned folder.
      if (timeError || fs::file_time_type::clock::now() - made < std::chrono::minutes(1)) continue;
    }
    // Taking the lock creates owner.lock when it is missing, so an unfinished folder that never
    // got one can still be claimed; holding it keeps any other starting window from adopting the
    // same folder.
    auto taken = TryTakeLock((entry.path() / kLockName).string());
    if (!taken || !taken.value()) continue;  // its window still runs (or it cannot be told)
    // Clears what the dead window's interrupted crash-safe replaces left behind before its files
    // are read.
    fsx::RemoveStaleTemps(entry.path().string(), fsx::kTempPrefix);
    adoptedFolder adopted{entry.path().string(), std::move(taken.value()), {}};
    for (const auto& file : journalFiles(entry.path())) {
      const std::string fileName = file.path().filename().string();
      auto content = readWhole(file.path());
      if (!content) {
        adopted.names.push_back(fileName);  // kept for a later start that can read it
        continue;
      }
      std::error_code timeError;
      // On error last_write_time reports the minimum time, so such a copy only wins when no
      // earlier folder had the name; on a tie the copy seen first stays.
      const auto written = fs::last_write_time(file.path(), timeError);
      // Every readable name is listed even when its copy loses to a newer one elsewhere, so the
      // losing file stays on disk until forgetAdopted clears that name from every folder.
      adopted.names.push_back(fileName);
      auto known = newest.find(fileName);
      if (known == newest.end() || written > known->second) {
        newest[fileName] = written;
        folder->adopted_[fileName] = std::move(*content);
      }
    }
    // A folder with no journal files left is deleted at once; its lock is released when adopted
    // goes out of scope at the end of this pass.
    if (adopted.names.empty()) {
      fs::remove_all(adopted.path, ec);
      continue;
    }
    folder->folders_.push_back(std::move(adopted));
  }
  return folder;
}

RecoveryFolder::~RecoveryFolder() {
  std::error_code ec;
  // Runs before the members are destroyed, so lock_ is still held while the folder goes. A folder
  // that still has files stays, locked until lock_ goes, for a later start to adopt.
  if (!path_.empty() && journalFiles(path_).empty()) fs::remove_all(path_, ec);
}

Error RecoveryFolder::Put(std::string_view name, std::string_view content) {
  if (!ValidJournalName(name)) return Errorf("journal name {} is not allowed", std::string(name));
  const std::string target = (fs::path(path_) / std::string(name)).string();
  // Mode 0600 keeps the journal readable by its owner only.
  if (fsx::ReplaceFailure f = fsx::ReplaceFileContents(target, content, 0600)) {
    return Errorf("{} {}: {}", f.step, f.path, f.Cause());
  }
  // The adopted copies of the name are deleted only after the new copy is written, so a failed
  // write still leaves the old text recoverable.
  forgetAdopted(std::string(name));
  return {};
}

Error RecoveryFolder::Remove(std::string_view name) {
  if (!ValidJournalName(name)) return Errorf("journal name {} is not allowed", std::string(name));
  const fs::path target = fs::path(path_) / std::string(name);
  std::error_code ec;
  // A missing file is no error for fs::remove, so removing an absent name succeeds.
  fs::remove(target, ec);
  Error e;
  if (ec) e = fsError("remove", target, ec);
  // Adopted copies are forgotten even if the local removal failed, and that error is still
  // returned.
  forgetAdopted(std::string(name));
  return e;
}

Result<std::string> RecoveryFolder::KeepAside(std::string_view name) {
  auto known = adopted_.find(std::string(name));
  if (known == adopted_.end()) return Errorf("no kept file {}", std::string(name));
  // The kept folder has neither the w- nor the .new- prefix, so Open's scan never adopts it.
  const fs::path kept = fs::path(root_) / "kept";
  std::error_code ec;
  fs::create_directories(kept, ec);
  if (ec) return fsError("create", kept, ec);
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::string stem(name);
  if (stem.ends_with(".json")) stem.resize(stem.size() - 5);
  // Example: the name "doc-a1.json" at second 1234 becomes kept/doc-a1-1234.json; a name without
  // ".json" just gets the suffix added.
  const fs::path target = kept / (stem + "-" + std::to_string(stamp) + ".json");
  if (fsx::ReplaceFailure f = fsx::ReplaceFileContents(target.string(), known->second, 0600)) {
    return Errorf("{} {}: {}", f.step, f.path, f.Cause());
  }
  // The adopted copy is deleted only after the kept copy has been written.
  forgetAdopted(std::string(name));
  return target.string();
}

void RecoveryFolder::Clear() {
  std::error_code ec;
  // Errors are ignored here. The lock file is not among journalFiles, so this folder and its lock
  // remain.
  for (const auto& file : journalFiles(path_)) fs::remove(file.path(), ec);
  // Folders are deleted before folders_ is cleared, so each one stays locked until it is gone.
  for (const auto& folder : folders_) fs::remove_all(folder.path, ec);
  folders_.clear();
  adopted_.clear();
}

// Drops name from adopted_ and deletes every adopted copy of it, one per folder that listed it; a
// copy that cannot be deleted stays listed. A folder whose list becomes empty is removed and
// erased, which releases its lock. For example, a folder listing only "doc-a1.json" is gone after
// forgetAdopted("doc-a1.json").
void RecoveryFolder::forgetAdopted(const std::string& name) {
  adopted_.erase(name);
  for (auto it = folders_.begin(); it != folders_.end();) {
    auto found = std::find(it->names.begin(), it->names.end(), name);
    if (found != it->names.end()) {
      std::error_code ec;
      fs::remove(fs::path(it->path) / name, ec);
      if (!ec) it->names.erase(found);
    }
    if (it->names.empty()) {
      std::error_code ec;
      fs::remove_all(it->path, ec);
      it = folders_.erase(it);  // and its lock with it, after the folder is gone
    } else {
      ++it;
    }
  }
}

// The keys mirror ToJSON below, so the two must change together.
Error Decode(const json::Value& v, RecoveredDocument& out) {
  return json::DecodeRecord(
      v, "app.recoveredDocument",
      {json::F("key", out.Key), json::F("path", out.Path), json::F("name", out.Name), json::F("text", out.Text),
       json::F("modifiedNs", out.ModifiedNS), json::F("device", out.Device), json::F("inode", out.Inode),
       json::F("line", out.Line), json::F("column", out.Column), json::F("tab", out.Tab),
       json::F("writtenMs", out.WrittenMS)});
}

json::Value ToJSON(const RecoveredDocument& d) {
  return json::Value{{"key", d.Key},           {"path", d.Path},     {"name", d.Name},
                     {"text", d.Text},         {"modifiedNs", d.ModifiedNS}, {"device", d.Device},
                     {"inode", d.Inode},       {"line", d.Line},     {"column", d.Column},
                     {"tab", d.Tab},           {"writtenMs", d.WrittenMS}};
}

// Accepts 1 to 64 ASCII letters, digits or '-', so the result, at most 73 bytes, always passes
// ValidJournalName. Example: the key "a1" gives "doc-a1.json".
Result<std::string> DocumentJournalName(std::string_view key) {
  const bool valid = !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return Error("recovery key must be 1 to 64 letters, digits or '-'");
  return "doc-" + std::string(key) + ".json";
}

std::vector<RecoveredDocument> RecoveredDocuments(const std::map<std::string, std::string>& files) {
  std::vector<RecoveredDocument> out;
  // Files are visited in name order, which the stable sort below keeps among entries with equal
  // Tab and WrittenMS.
  for (const auto& [name, content] : files) {
    if (!name.starts_with("doc-")) continue;
    auto v = json::Parse(content);
    if (!v || !v->is_object()) continue;
    RecoveredDocument d;
    // A non-empty Error means the record did not decode, and that file is skipped.
    if (Decode(*v, d)) continue;
    auto expected = DocumentJournalName(d.Key);
    // The name must match the stored key, so a file whose content names another key is not offered
    // under the wrong name.
    if (!expected || expected.value() != name) continue;
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const RecoveredDocument& a, const RecoveredDocument& b) {
    // Ordered by tab position, then by write time among equal positions.
    return std::tie(a.Tab, a.WrittenMS) < std::tie(b.Tab, b.WrittenMS);
  });
  return out;
}

std::string LogJournalName(std::string_view path) {
  // FNV-1a: the same name for the same path in every build.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "log-";
  // Sixteen hex digits, highest nibble first, so every name is "log-" plus 16 digits plus ".json".
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(h >> shift) & 15];
  return out + ".json";
}

Error Decode(const json::Value& v, LogEdits& out) {
  return json::DecodeRecord(
      v, "app.logEdits",
      {json::F("path", out.Path), json::F("device", out.Device), json::F("inode", out.Inode), json::F("size", out.Size),
       json::F("modifiedNs", out.ModifiedNS), json::F("head", out.Head), json::F("tail", out.Tail),
       json::F("runs", out.Runs)});
}

json::Value ToJSON(const LogEdits& e) {
  // Each run carries only what its kind uses: inserted runs their length and text, other runs the
  // offset and length they keep.
  json::Value runs = json::Value::array();
  for (const LogEditRun& r : e.Runs) {
    runs.push_back(r.Inserted ? json::Value{{"inserted", true}, {"length", r.Length}, {"text", r.Text}}
                              : json::Value{{"offset", r.Offset}, {"length", r.Length}});
  }
  return json::Value{{"path", e.Path},   {"device", e.Device}, {"inode", e.Inode},
                     {"size", e.Size},   {"modifiedNs", e.ModifiedNS}, {"head", e.Head},
                     {"tail", e.Tail},   {"runs", std::move(runs)}};
}

std::vector<std::string> RecoveredLogPaths(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, content] : files) {
    if (!name.starts_with("log-")) continue;
    auto v = json::Parse(content);
    LogEdits edits;
    // Requiring the name to equal the hash of the stored path skips files that hold a different
    // log's edits; the result follows file-name order, not path order.
    if (!v || Decode(*v, edits) || LogJournalName(edits.Path) != name) continue;
    out.push_back(edits.Path);
  }
  return out;
}

}  // namespace tavlo::app
