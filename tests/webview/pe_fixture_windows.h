// The test DLL built beside the test program (pe_test_dll_windows.cpp), read
// as the bytes the in-memory loader maps.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace tavlo::webview::fixture {

// The folder of the running test program.
inline std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

inline std::vector<std::byte> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

inline std::vector<std::byte> TestDll() {
  return ReadFileBytes(ProgramFolder() / "pe_test.dll");
}

// Replaces the first occurrence of from by to (same length) in bytes; false
// when from does not occur.
inline bool Patch(std::vector<std::byte>& bytes, std::string_view from, std::string_view to) {
  auto* begin = reinterpret_cast<const char*>(bytes.data());
  std::string_view all(begin, bytes.size());
  const auto at = all.find(from);
  if (at == std::string_view::npos || from.size() != to.size()) return false;
  std::copy(to.begin(), to.end(), reinterpret_cast<char*>(bytes.data()) + at);
  return true;
}

}  // namespace tavlo::webview::fixture
