// The Win32 calls through which the Windows file layers read and write, with
// the fault plan of base/sys_io.h counting and failing them as it does the
// Linux system calls (Op::Open for CreateFileW, Read for ReadFile, Write for
// WriteFile, Sync for FlushFileBuffers, Rename for MoveFileExW).
//
// The layers above report errno values, on Windows as on Linux, so that
// messages and tests read the same: every wrapper that fails leaves the
// translated error in errno (a planned failure leaves its own), and Win32
// error codes never travel further than this file.
//
// Paths cross this boundary as UTF-8 with `/` or `\` and are handed to the
// system as UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::sysio {

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD, an unpaired surrogate too.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// A path for the wide Win32 calls: UTF-16 with `\` separators.
std::wstring WidePath(std::string_view utf8);

// The errno value closest to a Win32 error code (EIO for those with none).
int ErrnoOf(DWORD win32Error);

// CreateFileW that never locks anyone out: read, write and delete sharing
// always, so that a program writing a log keeps writing and may rename or
// delete it while Tavlo has it open. INVALID_HANDLE_VALUE and errno on
// failure.
HANDLE OpenFile(std::string_view path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL);
// Reads up to n bytes at the handle's position (got: how many; 0 at the end).
bool Read(HANDLE h, void* buf, size_t n, size_t* got);
// Reads up to n bytes at a 64-bit offset (0 bytes at or past the end). The
// handle's position moves, as Windows moves it for synchronous handles.
bool ReadAt(HANDLE h, void* buf, size_t n, std::uint64_t offset, size_t* got);
// Writes up to n bytes at the handle's position.
bool Write(HANDLE h, const void* buf, size_t n, size_t* wrote);
// FlushFileBuffers.
bool Sync(HANDLE h);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the
// call returns once the move is on disk.
bool Rename(std::string_view from, std::string_view to);

// Creates dir and every missing parent. Returns 0, or the errno of the
// failure with *failedAt set to the folder that could not be made (ENOTDIR
// when a file is in the way).
int MakeDirectories(std::string_view dir, std::string* failedAt);

// The file a handle is open on: the volume's serial number and the file's
// index, which together name one file the way a device and inode do.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool Identify(HANDLE h, FileIdentity* id);

}  // namespace tavlo::sysio
