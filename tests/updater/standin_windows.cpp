// A stand-in for the updater program and for other running instances of the
// application, for the Windows tests (Windows runs no shell scripts).
//
// `updater_standin sleep` sleeps for a minute: an instance to be found and
// ended. Otherwise it follows script.txt beside itself, one step a line;
// files are named relative to the working folder, the updater folder, so
// "..\args" lands in the application folder as the test expects:
//   out TEXT / err TEXT   write TEXT (\n, \r, \t understood) to stdout / stderr
//   record                ..\cwd, ..\stdin ("eof" at once?) and, last, ..\args
//   other                 ..\other: "alive" or "gone" for the pid in ..\other.pid
//   grandchild            starts `sleep` with the same output; its pid to ..\grandchild
//   hang                  sleeps for a minute
//   exit N                ends with exit code N
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <shellapi.h>  // needs windows.h before it
// clang-format on

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring selfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

// Written whole under a temporary name, then moved into place: a test that
// waits for the file never reads half of it.
void writeText(const std::wstring& name, const std::string& text) {
  const std::wstring tmp = name + L".tmp";
  { std::ofstream(std::filesystem::path(tmp), std::ios::binary | std::ios::trunc) << text; }
  MoveFileExW(tmp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

void put(DWORD stream, const std::string& text) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

void record() {
  std::vector<wchar_t> cwd(32768);
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  writeText(L"..\\cwd", utf8(std::wstring(cwd.begin(), cwd.end())) + "\n");
  char c;
  DWORD got = 0;
  const bool eof = !ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) || got == 0;
  writeText(L"..\\stdin", eof ? "eof\n" : "data\n");
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string args;
  for (int i = 1; i < argc; ++i) args += utf8(argv[i]) + "\n";
  LocalFree(argv);
  writeText(L"..\\args", args);
}

void other() {
  std::ifstream in(std::filesystem::path(L"..\\other.pid"));
  DWORD pid = 0;
  in >> pid;
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  const bool alive = h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  if (h) CloseHandle(h);
  writeText(L"..\\other", alive ? "alive\n" : "gone\n");
}

void grandchild() {
  const std::wstring self = selfPath();
  std::wstring cmd = L"\"" + self + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    writeText(L"..\\grandchild", "0\n");
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  writeText(L"..\\grandchild", std::to_string(pi.dwProcessId) + "\n");
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool sleeper = argc == 2 && std::wstring(argv[1]) == L"sleep";
  LocalFree(argv);
  if (sleeper) {
    Sleep(60000);
    return 0;
  }
  std::wstring script = selfPath();
  script = script.substr(0, script.find_last_of(L"\\/") + 1) + L"script.txt";
  std::ifstream in(std::filesystem::path(script), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string step = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (step == "out") {
      put(STD_OUTPUT_HANDLE, unescape(arg));
    } else if (step == "err") {
      put(STD_ERROR_HANDLE, unescape(arg));
    } else if (step == "record") {
      record();
    } else if (step == "other") {
      other();
    } else if (step == "grandchild") {
      grandchild();
    } else if (step == "hang") {
      Sleep(60000);
    } else if (step == "exit") {
      return std::stoi(arg);
    }
  }
  return 0;
}
