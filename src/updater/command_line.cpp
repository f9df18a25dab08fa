#include "updater/updater.h"

namespace tavlo::updater {

namespace {

bool needsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// One argument after the first, as the C runtime and CommandLineToArgvW read
// it back: inside quotes, backslashes are literal unless a quote follows
// them, so those before a quote (or before the closing quote) are doubled.
void appendArgument(std::string& out, std::string_view arg) {
  if (!needsQuotes(arg)) {
    out += arg;
    return;
  }
  out += '"';
  size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program's name follows simpler rules: quotes only group, and a
  // backslash is always literal (no Windows path holds a quote).
  std::string out;
  if (needsQuotes(program)) {
    out += '"';
    out += program;
    out += '"';
  } else {
    out += program;
  }
  for (const auto& a : args) {
    out += ' ';
    appendArgument(out, a);
  }
  return out;
}

}  // namespace tavlo::updater
