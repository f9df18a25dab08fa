// An in-memory module loader for Windows: runs a 64-bit DLL from a byte
// buffer without writing it to disk, so that the executable can carry the
// WebView2 loader library inside itself (webview2_loader.h).
//
// `MappedModule::Map` does what the system's loader does for a DLL, in this
// order: check the image (pe_image.h), reserve SizeOfImage bytes at the
// preferred base or wherever the system has room, lay the sections out,
// apply base relocations when the base moved, load the imported DLLs with
// LoadLibraryW and fill the import address table by name or ordinal with
// GetProcAddress, give each section its page protection, register the
// exception table (.pdata) so that exceptions unwind through the image, call
// the TLS callbacks and then DllMain with DLL_PROCESS_ATTACH. Destroying the
// module calls DllMain and the TLS callbacks with DLL_PROCESS_DETACH and
// undoes the rest.
//
// What the system would do and this does not: the module is not in the
// system's module list (GetModuleHandle and GetModuleFileName do not know it,
// resources cannot be found through its handle), DllMain and the TLS
// callbacks are not told of threads that start or end later, and the image's
// static thread-local storage (the TLS directory's data) gets no block of its
// own: the image's TLS index stays 0, so its code reads the program's own
// slot-0 block instead. A program built by mingw-w64 keeps 8 unused zero
// bytes there. The SDK's WebView2 loader has 8 bytes of such data, the epoch
// of MSVC's thread-safe statics; reading 0 there makes its function-local
// statics look initialised (to zero) rather than run their initialisers.
// That is why a loader on disk is preferred; it cannot be seen under Wine,
// where both copies answer alike (tests/webview).
//
// Map and the destructor are meant for one thread at a time; Procedure may be
// called from any thread once Map has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavlo::webview {

class MappedModule {
 public:
  // Maps the DLL held in image (which may be freed afterwards). Errors name
  // what failed: a malformed image, an import that could not be found, or
  // DllMain refusing to start.
  static Result<std::unique_ptr<MappedModule>> Map(std::span<const std::byte> image);
  ~MappedModule();

  MappedModule(const MappedModule&) = delete;
  MappedModule& operator=(const MappedModule&) = delete;

  // The address of an exported procedure; a forwarder leads to the DLL it
  // names, loaded from disk.
  Result<void*> Procedure(std::string_view name) const;

  // Where the image was laid out, and whether that is its preferred base.
  std::uintptr_t Base() const;
  bool Relocated() const;

  struct State;

 private:
  explicit MappedModule(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The system's text for a Win32 error code, without the trailing line break
// ("error 1234" when the system has none).
std::string SystemErrorText(unsigned long code);

}  // namespace tavlo::webview
