# Windows tests of the web view host: the in-memory module loader on a DLL
# built here for the purpose, and the WebView2 loader when the SDK is there.

# An import library that lists ws2_32's htons by ordinal only (9, the same in
# every Windows and in Wine), so the test DLL imports it by ordinal.
find_program(TAVLO_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(ordinal_def ${CMAKE_CURRENT_BINARY_DIR}/ws2_ordinal.def)
set(ordinal_lib ${CMAKE_CURRENT_BINARY_DIR}/libws2_ordinal.a)
file(CONFIGURE OUTPUT ${ordinal_def} CONTENT "LIBRARY ws2_32.dll\nEXPORTS\nhtons @9 NONAME\n")
add_custom_command(OUTPUT ${ordinal_lib} COMMAND ${TAVLO_DLLTOOL} -d ${ordinal_def} -l ${ordinal_lib}
                   DEPENDS ${ordinal_def} VERBATIM)
add_custom_target(ws2_ordinal_lib DEPENDS ${ordinal_lib})

add_library(pe_test_dll SHARED pe_test_dll_windows.cpp)
set_target_properties(pe_test_dll PROPERTIES PREFIX "" OUTPUT_NAME pe_test)
# Nothing from MinGW beside it: the DLL is mapped from memory and must find
# every import on the system.
target_link_options(pe_test_dll PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(pe_test_dll PRIVATE ${ordinal_lib})
add_dependencies(pe_test_dll ws2_ordinal_lib)

set(sources pe_image_windows_test.cpp pe_loader_windows_test.cpp)
set(libs tavlo_webview)
if(TARGET tavlo_webview2_loader)
  list(APPEND sources webview2_loader_windows_test.cpp)
  list(APPEND libs tavlo_webview2_loader)
endif()
tavlo_test(webview_test SOURCES ${sources} LIBS ${libs})
add_dependencies(webview_test pe_test_dll)
