// Compiled, never run: proves that WebView2.h builds with mingw-w64 through
// webview2_shims.h and that the interfaces and methods the host relies on
// are declared as it will call them. A new SDK that renames or reshapes one
// of them breaks the build here rather than in the host.
#include <type_traits>

#include "webview/webview2_loader.h"
#include "webview/webview2_shims.h"

namespace {

// The loader's function pointer type is the one WebView2.h declares.
static_assert(std::is_same_v<tavlo::webview::CreateCoreWebView2EnvironmentWithOptionsFn,
                             decltype(&::CreateCoreWebView2EnvironmentWithOptions)>);
static_assert(std::is_same_v<tavlo::webview::GetAvailableCoreWebView2BrowserVersionStringFn,
                             decltype(&::GetAvailableCoreWebView2BrowserVersionString)>);
static_assert(std::is_same_v<tavlo::webview::CompareBrowserVersionsFn, decltype(&::CompareBrowserVersions)>);

// Handler objects are plain COM classes: the interface is abstract and
// derives from IUnknown.
static_assert(std::is_abstract_v<ICoreWebView2WebMessageReceivedEventHandler>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>);
static_assert(std::is_base_of_v<IUnknown, ICoreWebView2WebResourceRequestedEventHandler>);
static_assert(sizeof(EventRegistrationToken) == 8);

// Every call the host makes, as a member pointer of the published signature.
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2Environment::*kCreateController)(
    HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) =
    &ICoreWebView2Environment::CreateCoreWebView2Controller;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2Environment::*kCreateResponse)(
    IStream*, int, LPCWSTR, LPCWSTR,
    ICoreWebView2WebResourceResponse**) = &ICoreWebView2Environment::CreateWebResourceResponse;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2Controller::*kGetWebView)(ICoreWebView2**) =
    &ICoreWebView2Controller::get_CoreWebView2;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2Controller::*kPutBounds)(RECT) =
    &ICoreWebView2Controller::put_Bounds;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2::*kAddMessage)(
    ICoreWebView2WebMessageReceivedEventHandler*, EventRegistrationToken*) = &ICoreWebView2::add_WebMessageReceived;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2::*kPostJson)(LPCWSTR) =
    &ICoreWebView2::PostWebMessageAsJson;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2::*kAddResource)(
    ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*) = &ICoreWebView2::add_WebResourceRequested;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2::*kAddFilter)(
    LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) = &ICoreWebView2::AddWebResourceRequestedFilter;
[[maybe_unused]] constexpr HRESULT (STDMETHODCALLTYPE ICoreWebView2::*kNavigate)(LPCWSTR) = &ICoreWebView2::Navigate;

// The IIDs QueryInterface compares against are usable constants.
[[maybe_unused]] const IID* const kIids[] = {&IID_ICoreWebView2, &IID_ICoreWebView2Controller,
                                             &IID_ICoreWebView2Environment,
                                             &IID_ICoreWebView2WebMessageReceivedEventHandler};

}  // namespace
