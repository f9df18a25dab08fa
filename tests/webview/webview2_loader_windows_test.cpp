#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/sys_io_windows.h"
#include "pe_fixture_windows.h"
#include "webview/pe_image.h"
#include "webview/webview2_loader.h"

namespace tavlo::webview {
namespace {

TEST(WebView2Loader, BuiltInImageIsTheSdksX64Loader) {
  const auto image = BuiltInWebView2LoaderImage();
  ASSERT_GT(image.size(), 100000u);
  auto parsed = pe::Parse(image);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  std::vector<std::byte> view(parsed->sizeOfImage);
  pe::LayOut(*parsed, image, view);
  for (const char* name : {"CreateCoreWebView2EnvironmentWithOptions", "GetAvailableCoreWebView2BrowserVersionString",
                           "CompareBrowserVersions"}) {
    EXPECT_TRUE(pe::FindExport(*parsed, view, name).ok()) << name;
  }
}

// No loader on disk by that name: the built-in image is mapped, and its code
// runs. Without a WebView2 runtime (under Wine) asking for the browser's
// version fails with an HRESULT rather than a crash.
TEST(WebView2Loader, MapsTheBuiltInImageWhenNoneIsOnDisk) {
  auto loader = LoadWebView2Loader(L"tavlo-no-such-webview2-loader");
  ASSERT_TRUE(loader.ok()) << loader.error().message();
  EXPECT_EQ(loader->Origin, "built-in image");
  ASSERT_NE(loader->CreateCoreWebView2EnvironmentWithOptions, nullptr);
  ASSERT_NE(loader->GetAvailableCoreWebView2BrowserVersionString, nullptr);
  ASSERT_NE(loader->CompareBrowserVersions, nullptr);

  int order = 0;
  ASSERT_EQ(loader->CompareBrowserVersions(L"120.0.2210.91", L"120.0.2210.133", &order), S_OK);
  EXPECT_LT(order, 0);

  LPWSTR version = nullptr;
  const HRESULT hr = loader->GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  std::printf("GetAvailableCoreWebView2BrowserVersionString: %s\n", HresultText(hr).c_str());
  ::testing::Test::RecordProperty("BrowserVersionHresult", HresultText(hr));
  if (SUCCEEDED(hr) && version) {
    CoTaskMemFree(version);  // a machine with the runtime installed
  } else {
    EXPECT_TRUE(FAILED(hr) || version == nullptr);
  }
}

// The environment-completed handler, as plainly as COM allows: one object on
// the stack, no reference counting.
class EnvironmentCompleted : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
    invoked = true;
    this->result = result;
    if (environment) environment->Release();
    return S_OK;
  }
  bool invoked = false;
  HRESULT result = S_OK;
};

// Creating the environment through the mapped loader: without a runtime it
// fails, synchronously or through the handler, with an HRESULT the host can
// write to its diagnostic log.
TEST(WebView2Loader, CreatingAnEnvironmentReportsAnHresult) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  EnvironmentCompleted handler;
  auto hr = CreateEnvironment(nullptr, nullptr, nullptr, &handler);
  ASSERT_TRUE(hr.ok()) << hr.error().message();
  // A successful start reports its outcome later, through the window thread's messages.
  for (int i = 0; i < 100 && SUCCEEDED(*hr) && !handler.invoked; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  std::printf("CreateCoreWebView2EnvironmentWithOptions: %s; handler %s\n", HresultText(*hr).c_str(),
              handler.invoked ? HresultText(handler.result).c_str() : "not called");
  EXPECT_TRUE(FAILED(*hr) || handler.invoked);
  CoUninitialize();
}

// A WebView2Loader.dll beside the program wins over the built-in image.
TEST(WebView2Loader, PrefersALoaderBesideTheProgram) {
  const auto path = fixture::ProgramFolder() / "WebView2Loader.dll";
  {
    const auto image = BuiltInWebView2LoaderImage();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  auto loader = LoadWebView2Loader();
  ASSERT_TRUE(loader.ok()) << loader.error().message();
  EXPECT_NE(loader->Origin, "built-in image");
  EXPECT_EQ(std::filesystem::path(sysio::Wide(loader->Origin)).filename(), "WebView2Loader.dll") << loader->Origin;
  int order = 0;
  EXPECT_EQ(loader->CompareBrowserVersions(L"2.0", L"10.0", &order), S_OK);
  EXPECT_LT(order, 0);

  // The same library answers the same from disk as mapped from memory.
  auto mapped = LoadWebView2Loader(L"tavlo-no-such-webview2-loader");
  ASSERT_TRUE(mapped.ok()) << mapped.error().message();
  LPWSTR fromDisk = nullptr, fromMemory = nullptr;
  const HRESULT diskHr = loader->GetAvailableCoreWebView2BrowserVersionString(nullptr, &fromDisk);
  const HRESULT memoryHr = mapped->GetAvailableCoreWebView2BrowserVersionString(nullptr, &fromMemory);
  EXPECT_EQ(HresultText(diskHr), HresultText(memoryHr));
  CoTaskMemFree(fromDisk);
  CoTaskMemFree(fromMemory);

  // The file cannot go while the DLL is loaded, and each load counted once.
  for (int i = 0; i < 8; ++i) {
    HMODULE loaded = GetModuleHandleW(path.c_str());
    if (!loaded) break;
    FreeLibrary(loaded);
  }
  std::error_code err;
  EXPECT_TRUE(std::filesystem::remove(path, err)) << err.message();
}

TEST(WebView2Loader, HresultTextNamesTheCodeAndTheSystemsWords) {
  EXPECT_EQ(HresultText(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).rfind("0x80070002 (", 0), 0u);
  EXPECT_NE(HresultText(E_ACCESSDENIED).find("0x80070005"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::webview
