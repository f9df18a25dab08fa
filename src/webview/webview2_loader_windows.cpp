/*
 * Finds the WebView2 loader's procedures, first in a WebView2Loader.dll the system loads from disk
 * and then in the built-in image mapped from memory, and hands them out as a WebView2Loader.
 * FromDisk tries again on every call, while FromMemory maps the image once and keeps that outcome,
 * success or error, for the rest of the process. CreateEnvironment goes through LoadWebView2Loader
 * each time, so a loader on disk wins whenever one can be loaded.
 */
#include <memory>
#include <mutex>

#include "base/sys_io_windows.h"
#include "webview/pe_loader.h"
#include "webview/webview2_loader.h"

// The SDK's WebView2Loader.dll, assembled in by webview2_loader_image_windows.S.
extern "C" {
extern const char tavlo_webview2_loader_image_start[];
extern const char tavlo_webview2_loader_image_end[];
}

namespace tavlo::webview {
namespace {

constexpr const char* kCreate = "CreateCoreWebView2EnvironmentWithOptions";
constexpr const char* kVersion = "GetAvailableCoreWebView2BrowserVersionString";
constexpr const char* kCompare = "CompareBrowserVersions";

// GetProcAddress's result as the procedure's real type (through void(*)(),
// the type GCC accepts any function pointer cast from).
template <typename Fn>
Fn As(FARPROC p) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

Result<WebView2Loader> FromDisk(const wchar_t* name) {
  HMODULE dll = LoadLibraryW(name);
  // A DLL the system cannot load ends here with the system's reason; LoadWebView2Loader then falls
  // back to the built-in image.
  if (!dll) return Error(SystemErrorText(GetLastError()));
  auto create = GetProcAddress(dll, kCreate);
  // Only this procedure is required from a disk loader, so the library is freed without it; the
  // other two may come back null from GetProcAddress.
  if (!create) {
    Error err = Errorf("{}: {}", kCreate, SystemErrorText(GetLastError()));
    FreeLibrary(dll);
    return err;
  }
  // The library stays loaded: the browser it creates calls back into it.
  WebView2Loader loader;
  loader.CreateCoreWebView2EnvironmentWithOptions = As<CreateCoreWebView2EnvironmentWithOptionsFn>(create);
  loader.GetAvailableCoreWebView2BrowserVersionString =
      As<GetAvailableCoreWebView2BrowserVersionStringFn>(GetProcAddress(dll, kVersion));
  loader.CompareBrowserVersions = As<CompareBrowserVersionsFn>(GetProcAddress(dll, kCompare));
  wchar_t path[MAX_PATH * 4];
  // GetModuleFileNameW returns 0 on failure, and the bare DLL name is then reported as the origin.
  const DWORD n = GetModuleFileNameW(dll, path, static_cast<DWORD>(std::size(path)));
  loader.Origin = n ? sysio::Utf8(std::wstring_view(path, n)) : "WebView2Loader.dll";
  return loader;
}

Result<WebView2Loader> FromMemory() {
  // Mapped once; the module is never unmapped, as a DLL the system loaded for
  // the browser would not be either.
  static std::once_flag once;
  // Holds the outcome of the single mapping attempt, so a failed map is never retried; each caller
  // gets a copy of it.
  static Result<WebView2Loader> loaded = Error("not mapped");
  std::call_once(once, [] {
    auto module = MappedModule::Map(BuiltInWebView2LoaderImage());
    if (!module) {
      loaded = module.error();
      return;
    }
    auto create = (*module)->Procedure(kCreate);
    auto version = (*module)->Procedure(kVersion);
    auto compare = (*module)->Procedure(kCompare);
    // All three procedures are required here: any one missing fails the built-in copy with that
    // procedure's own error.
    for (const auto* r : {&create, &version, &compare}) {
      if (!*r) {
        loaded = r->error();
        return;
      }
    }
    WebView2Loader loader;
    loader.CreateCoreWebView2EnvironmentWithOptions =
        reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(*create);
    loader.GetAvailableCoreWebView2BrowserVersionString =
        reinterpret_cast<GetAvailableCoreWebView2BrowserVersionStringFn>(*version);
    loader.CompareBrowserVersions = reinterpret_cast<CompareBrowserVersionsFn>(*compare);
    loader.Origin = "built-in image";
    loaded = std::move(loader);
    // Released only once every procedure was found, so the pointers stored above stay valid for
    // the whole process.
    static_cast<void>(module->release());  // lives as long as the process
  });
  return loaded;
}

}  // namespace

std::span<const std::byte> BuiltInWebView2LoaderImage() {
  // The size is end minus start, the bytes the assembly file placed between the two symbols.
  return {reinterpret_cast<const std::byte*>(tavlo_webview2_loader_image_start),
          static_cast<std::size_t>(tavlo_webview2_loader_image_end - tavlo_webview2_loader_image_start)};
}

Result<WebView2Loader> LoadWebView2Loader(const wchar_t* diskName) {
  auto disk = FromDisk(diskName);
  if (disk) return disk;
  auto memory = FromMemory();
  if (memory) return memory;
  // Both reasons are kept, so the message shows why the disk loader failed as well as why the
  // built-in copy did.
  return Errorf("Unable to load WebView2Loader.dll from disk: {} -- or from memory: {}", disk.error(), memory.error());
}

Result<HRESULT> CreateEnvironment(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  auto loader = LoadWebView2Loader();
  if (!loader) return loader.error();
  // A failing HRESULT from the loader still comes back as a value; an error result means only that
  // no loader could be loaded.
  return loader->CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder, userDataFolder, environmentOptions,
                                                          environmentCreatedHandler);
}

std::string HresultText(HRESULT hr) {
  // The HRESULT's bits as eight hex digits, E_ACCESSDENIED as 0x80070005 for example, followed by
  // the system's text for the same code.
  return fmt::format("0x{:08x} ({})", static_cast<unsigned long>(hr), SystemErrorText(static_cast<unsigned long>(hr)));
}

}  // namespace tavlo::webview
