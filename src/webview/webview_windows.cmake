# The Windows side of the web view host, so far: the in-memory module loader
# and, when the WebView2 SDK is at hand, the WebView2 loader built on it.
# Included by CMakeLists.txt on Windows instead of the GTK/WebKit targets.

# Reading and mapping DLL images needs nothing but the system.
add_library(tavlo_webview STATIC pe_image.cpp pe_loader_windows.cpp)
target_link_libraries(tavlo_webview PUBLIC tavlo_base)

# scripts/webview2-sdk restores the SDK and scripts/build-windows hands its
# folder over; without it (NuGet out of reach, outside CI) the parts that
# compile against WebView2.h are left out.
set(TAVLO_WEBVIEW2_SDK "$ENV{TAVLO_WEBVIEW2_SDK}")
if(TAVLO_WEBVIEW2_SDK STREQUAL "" OR NOT EXISTS "${TAVLO_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(STATUS "WebView2 SDK not found: the WebView2 loader and its tests are not built")
  return()
endif()
set(webview2_dll "${TAVLO_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")

# WebView2.h includes the Windows SDK's EventToken.h, which mingw-w64 lacks;
# this stand-in leads to webview2_shims.h, where the struct is defined.
set(webview2_include ${CMAKE_CURRENT_BINARY_DIR}/webview2_include)
file(CONFIGURE OUTPUT ${webview2_include}/EventToken.h CONTENT
     "// Generated: WebView2.h's EventToken.h, provided by webview2_shims.h.\n#include \"webview/webview2_shims.h\"\n")

add_library(tavlo_webview2_loader STATIC webview2_loader_windows.cpp webview2_loader_image_windows.S
                                         webview2_compile_check_windows.cpp)
target_include_directories(tavlo_webview2_loader SYSTEM PUBLIC ${TAVLO_WEBVIEW2_SDK}/build/native/include
                                                               ${webview2_include})
set_source_files_properties(webview2_loader_image_windows.S PROPERTIES
  COMPILE_DEFINITIONS "TAVLO_WEBVIEW2_LOADER_DLL=\"${webview2_dll}\"" OBJECT_DEPENDS "${webview2_dll}")
target_link_libraries(tavlo_webview2_loader PUBLIC tavlo_webview ole32)
