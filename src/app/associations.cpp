/*
 * Builds and installs the per-user freedesktop association files for one executable.
 * associationEntries lists what should exist: a desktop entry whose Exec line quotes the
 * executable, PNG icons per set and size, and one open-with list entry per MIME type.
 * writeAssociations resolves each entry against the data or config root from associationRoots,
 * reads the current file, and writes it only when the content would change. List entries are
 * merged into mimeapps.list by addOpenWithAssociation, a line-based edit that keeps every other
 * line. replaceFile does each write through a temporary file and a rename.
 */
#include "app/associations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/errno_text.h"
#include "base/path.h"
#include "base/quote.h"
#include "window/window.h"

namespace tavlo::app {

namespace {

constexpr std::string_view kDesktopId = "tavlo.desktop";
constexpr std::string_view kAddedGroup = "[Added Associations]";
constexpr std::string_view kMimeApps = "mimeapps.list";
// A set with more PNGs than sizes listed here has the extras dropped in associationEntries.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};  // the order of window::IconPNGs

// A whole file, or notExist; any other failure in error.
struct ReadResult {
  std::string bytes;
  bool notExist = false;
  // Zero with notExist false means bytes holds the whole file, which may be empty; a read failing
  // midway keeps the bytes read so far but sets this.
  int error = 0;
};

ReadResult readFile(const std::string& p) {
  ReadResult r;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR counts as absent too: a path component that is a plain file means the file cannot
    // exist, so it is created like a missing one.
    if (errno == ENOENT || errno == ENOTDIR) {
      r.notExist = true;
    } else {
      r.error = errno;
    }
    return r;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; the loop reads 64 KiB at a time until read returns 0.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

// Replaces the file in one step: a temporary file in the same folder, synced,
// renamed over the destination, and the folder synced.
Error replaceFile(const std::string& p, std::string_view bytes) {
  const std::string dir = path::Dir(p);
  // The hidden temporary name sits in the destination's own folder so the rename below replaces
  // the file in one step; mkostemp rewrites the XXXXXX in place, so tmp must stay writable.
  std::string tmp = path::Join(dir, "." + path::Base(p) + ".XXXXXX");
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Error(ErrnoText(errno)).Wrap("create temporary file in " + dir);
  // Used for every failure while the descriptor is open: the temporary file is closed and removed,
  // so no partial file is left beside the destination.
  auto fail = [&](int err, std::string_view what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error(ErrnoText(err)).Wrap(std::string(what) + " " + tmp);
  };
  size_t off = 0;
  // write may take fewer bytes than asked; the offset advances by what it took until all bytes are
  // out.
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, "write");
    off += static_cast<size_t>(n);
  }
  // mkostemp creates the file readable by the owner only; the replaced file gets the usual 0644.
  if (::fchmod(fd, 0644) != 0) return fail(errno, "chmod");
  // Syncing before the rename keeps the new name from pointing at data that never reached the
  // disk.
  if (::fsync(fd) != 0) return fail(errno, "sync");
  if (::close(fd) != 0) {
    // errno is saved first because unlink can overwrite it.
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(ErrnoText(err)).Wrap("close " + tmp);
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Error(ErrnoText(err)).Wrap("rename " + tmp + " " + p);
  }
  // Syncing the folder makes the rename itself durable; a failure here is not reported, as the
  // file is already in place.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// The carriage return is stripped only at the end, so a CRLF line compares like its LF form.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on ';' and trims each item; for "a.desktop; tavlo.desktop;" the items are "a.desktop" and
// "tavlo.desktop", and the walk ends when nothing follows the last ';'.
bool listHas(std::string_view list, std::string_view id) {
  while (!list.empty()) {
    const size_t semi = list.find(';');
    const std::string_view item = trim(list.substr(0, semi));
    if (item == id) return true;
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return false;
}

// Only the Exec line depends on exe, which is why this is the one path-bearing entry.
std::string desktopEntry(const std::string& exe) {
  std::string s = "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=Tavlo\n";
  s += "Comment=Markdown and log file editor\n";
  s += "Exec=" + desktopExecLine(exe) + "\n";
  s += "Icon=tavlo\n";
  s += "Terminal=false\n";
  s += "MimeType=text/markdown;text/x-log;\n";
  s += "Categories=Utility;TextEditor;\n";
  return s;
}

// A file entry is labelled by its relative path, a list entry by path and MIME type, for example
// "mimeapps.list text/markdown".
std::string entryLabel(const associationEntry& e) {
  return e.kind == associationEntry::File ? e.path : e.path + " " + e.name;
}

}  // namespace

std::string desktopExecLine(const std::string& exe) {
  // Inside the double quotes of an Exec argument, `"`, backquote, `$` and `\`
  // take a backslash; the string value rules then double every backslash, and
  // a literal `%` is written as `%%`.
  std::string quoted = "\"";
  // For exe /opt/a$b the result is "/opt/a\\$b" %f: the `$` gets one backslash by the Exec rule,
  // doubled by the string rule; a backslash in the path becomes four.
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += "\" %f";
  return quoted;
}

std::vector<associationEntry> associationEntries(const std::string& exe) {
  std::vector<associationEntry> out;
  // The desktop entry comes first, then the icons, then the list entries; this is the order
  // writeAssociations writes them in.
  out.push_back(
      {associationEntry::File, AssociationRoot::Data, "applications/tavlo.desktop", "", desktopEntry(exe), true});
  // Each icon set is paired with the theme name its files get; "tavlo" matches the desktop entry's
  // Icon key.
  const std::pair<int, std::string_view> sets[] = {
      {window::kApplicationIcon, "tavlo"}, {window::kMarkdownIcon, "tavlo-markdown"}, {window::kLogIcon, "tavlo-log"}};
  for (const auto& [set, name] : sets) {
    const auto pngs = window::IconPNGs(set);
    // With six PNGs the set yields icons/hicolor/16x16/apps/<name>.png through 256x256; fewer PNGs
    // yield only the first sizes.
    for (size_t i = 0; i < pngs.size() && i < std::size(kIconSizes); ++i) {
      out.push_back({associationEntry::File, AssociationRoot::Data,
                     fmt::format("icons/hicolor/{0}x{0}/apps/{1}.png", kIconSizes[i], name), "",
                     std::string(pngs[i].Data), false});
    }
  }
  for (std::string_view type : {"text/markdown", "text/x-log"}) {
    out.push_back({associationEntry::OpenWithList, AssociationRoot::Config, std::string(kMimeApps), std::string(type),
                   std::string(kDesktopId), false});
  }
  return out;
}

bool executableInDirectory(std::string_view file, std::string_view dir) {
  const std::string f = path::Clean(file);
  const std::string d = path::Clean(dir);
  if (!path::IsAbs(f) || !path::IsAbs(d)) return false;
  // Every absolute path except the root itself lies inside the root.
  if (d == "/") return f != "/";
  // The '/' check keeps a sibling prefix out: for dir /tmp, /tmp/x is inside, /tmpfoo/x is not,
  // and /tmp itself fails the length test.
  return f.size() > d.size() + 1 && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/';
}

std::string addOpenWithAssociation(std::string_view content, std::string_view mimeType, std::string_view desktopId) {
  // Walk the lines, remembering where the group starts and ends and where the
  // type's line is; edits are made on those positions only.
  size_t groupEnd = std::string_view::npos;  // offset after the group's last non-blank line
  bool inGroup = false;
  bool groupSeen = false;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t eol = content.find('\n', pos);
    const size_t next = eol == std::string_view::npos ? content.size() : eol + 1;
    const std::string_view line = content.substr(pos, (eol == std::string_view::npos ? content.size() : eol) - pos);
    const std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      // The walk stops at the header after the group, so only the first [Added Associations] group
      // is edited.
      if (inGroup) break;
      inGroup = t == kAddedGroup;
      if (inGroup) {
        groupSeen = true;
        groupEnd = next;
      }
    } else if (inGroup) {
      if (!t.empty()) groupEnd = next;
      const size_t eq = t.find('=');
      // The key is matched after trimming both sides of '=', so "text/markdown = a;" matches.
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == mimeType) {
        const std::string_view list = t.substr(eq + 1);
        if (listHas(list, desktopId)) return std::string(content);
        // Append to this line, keeping the list's trailing-semicolon form.
        std::string added = std::string(trim(line));
        // "text/markdown=a.desktop" becomes "text/markdown=a.desktop;tavlo.desktop;", and
        // "text/markdown=" becomes "text/markdown=tavlo.desktop;".
        if (!trim(list).empty() && added.back() != ';') added += ';';
        added += std::string(desktopId) + ";";
        std::string out(content.substr(0, pos));
        out += added;
        // A matched last line that had no newline gets one.
        out += eol == std::string_view::npos ? "\n" : "";
        out += content.substr(eol == std::string_view::npos ? content.size() : eol);
        return out;
      }
    }
    pos = next;
  }
  const std::string newLine = std::string(mimeType) + "=" + std::string(desktopId) + ";\n";
  std::string out(content);
  if (groupSeen) {
    // When the group's last line ends the content without a newline, one is added first so the new
    // line starts on its own.
    if (groupEnd > 0 && groupEnd <= out.size() && out[groupEnd - 1] != '\n') {
      out.insert(groupEnd, "\n");
      ++groupEnd;
    }
    out.insert(groupEnd, newLine);
    return out;
  }
  // With no group, a blank line separates the new group from existing text; empty content becomes
  // just "[Added Associations]\ntext/markdown=tavlo.desktop;\n".
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!out.empty()) out += '\n';
  out += std::string(kAddedGroup) + "\n" + newLine;
  return out;
}

Result<AssociationRoots> associationRoots() {
  auto fromEnv = [](const char* var, const char* fallback) -> Result<std::string> {
    const char* v = std::getenv(var);
    // A variable is used only when set, non-empty and absolute; otherwise $HOME plus the fallback
    // is used.
    if (v && *v && path::IsAbs(v)) return path::Clean(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Errorf("${} and $HOME are not defined", var);
    return path::Join(home, fallback);
  };
  auto data = fromEnv("XDG_DATA_HOME", ".local/share");
  // The data root is resolved before the config root, and the first failure is returned.
  if (!data) return data.error();
  auto config = fromEnv("XDG_CONFIG_HOME", ".config");
  if (!config) return config.error();
  return AssociationRoots{data.value(), config.value()};
}

Result<std::vector<std::string>> writeAssociations(const std::string& exe, const AssociationRoots& roots) {
  std::vector<std::string> written;
  for (const associationEntry& e : associationEntries(exe)) {
    const std::string file = path::Join(e.root == AssociationRoot::Data ? roots.data : roots.config, e.path);
    const std::string dir = path::Dir(file);
    // Error messages name a file entry by its base name and a list entry by its MIME type.
    const std::string valueName = e.kind == associationEntry::File ? path::Base(file) : e.name;
    std::error_code ec;
    // Folders that already exist are not an error here.
    std::filesystem::create_directories(dir, ec);
    if (ec) return Errorf("create file association key {}: {}", Quote(dir), ec.message());

    ReadResult current = readFile(file);
    if (current.error != 0) {
      return Errorf("read file association value {} in {}: {}", Quote(valueName), Quote(dir), ErrnoText(current.error));
    }
    std::string want;
    if (e.kind == associationEntry::File) {
      // A missing file is always written; an existing one only when its bytes differ.
      if (!current.notExist && current.bytes == e.value) continue;
      want = e.value;
    } else {
      // A missing mimeapps.list reads as empty bytes, so the merge creates the group from nothing.
      want = addOpenWithAssociation(current.bytes, e.name, e.value);
      if (!current.notExist && want == current.bytes) continue;
    }
    if (Error err = replaceFile(file, want)) {
      return Errorf("write file association value {} in {}: {}", Quote(valueName), Quote(dir), err.message());
    }
    // Labels are recorded only after a successful write, so on a later failure the caller's error
    // does not list these.
    written.push_back(entryLabel(e));
  }
  return written;
}

}  // namespace tavlo::app
