// The WebView2 loader: where the host gets CreateCoreWebView2EnvironmentWithOptions
// from, the function that finds the installed WebView2 runtime and starts
// creating the browser environment.
//
// Microsoft ships that function in WebView2Loader.dll. A copy of the SDK's
// x64 DLL is built into the executable (the build assembles the file's bytes
// into read-only data with `.incbin`; a byte array generated into C++ would
// compile far slower for the same bytes, and a resource would need the
// module's own handle to find it), so that tavlo.exe runs without any DLL
// beside it. A WebView2Loader.dll that the system finds by its normal search
// order (the executable's folder first) is still preferred: someone may put
// a newer loader there. The built-in copy is mapped from memory
// (pe_loader.h) at most once per process.
//
// A missing WebView2 runtime is not detected here: the loader's functions
// report it through their HRESULT or the environment-completed handler.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"
#include "webview/webview2_shims.h"

namespace tavlo::webview {

using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
using GetAvailableCoreWebView2BrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder,
                                                                                LPWSTR* versionInfo);
using CompareBrowserVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR version1, PCWSTR version2, int* result);

// The loader's procedures, and where they came from.
struct WebView2Loader {
  CreateCoreWebView2EnvironmentWithOptionsFn CreateCoreWebView2EnvironmentWithOptions = nullptr;
  // These two are null when a loader on disk lacks them (old loaders did).
  GetAvailableCoreWebView2BrowserVersionStringFn GetAvailableCoreWebView2BrowserVersionString = nullptr;
  CompareBrowserVersionsFn CompareBrowserVersions = nullptr;
  // The path of the DLL on disk, or "built-in image" for the mapped copy.
  std::string Origin;
};

// The library named diskName (the system adds ".dll") by the system's search
// order; failing that, the built-in image. When neither loads, the error is
// "Unable to load WebView2Loader.dll from disk: <why> -- or from memory: <why>".
// diskName exists for tests; the host always asks for "WebView2Loader".
Result<WebView2Loader> LoadWebView2Loader(const wchar_t* diskName = L"WebView2Loader");

// The bytes of the SDK's x64 WebView2Loader.dll held in the executable.
std::span<const std::byte> BuiltInWebView2LoaderImage();

// Loads the loader as LoadWebView2Loader does and calls its
// CreateCoreWebView2EnvironmentWithOptions: its HRESULT, or the error that no
// loader could be loaded. (Not named after the loader's function: with
// WebView2's types among the arguments, argument-dependent lookup would find
// WebView2.h's declaration as well and make every call ambiguous.)
Result<HRESULT> CreateEnvironment(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// "0x80070002 (The system cannot find the file specified.)": an HRESULT as the
// diagnostic log writes it.
std::string HresultText(HRESULT hr);

}  // namespace tavlo::webview
