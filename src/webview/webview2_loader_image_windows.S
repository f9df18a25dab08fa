/* The SDK's x64 WebView2Loader.dll as read-only data (webview2_loader.h).
   TAVLO_WEBVIEW2_LOADER_DLL is the file's path as a string, set by the build. */
    .section .rdata,"dr"
    .balign 16
    .globl tavlo_webview2_loader_image_start
    .globl tavlo_webview2_loader_image_end
tavlo_webview2_loader_image_start:
    .incbin TAVLO_WEBVIEW2_LOADER_DLL
tavlo_webview2_loader_image_end:
