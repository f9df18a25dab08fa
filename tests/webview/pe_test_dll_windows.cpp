// The DLL that the in-memory loader's tests map: small, but with each thing
// the loader must get right. Built by the tests' CMakeLists, never linked.
//
// - counterAddress holds an absolute address, which the linker lists in the
//   base relocations: its value is only right after relocation.
// - perThread is a thread-local variable and OnTls a TLS callback in the
//   image's TLS directory (.CRT$XLB is the callback table mingw-w64's start-up
//   code collects).
// - GetCurrentProcessId comes from kernel32 by name, htons from ws2_32 by
//   ordinal only (the tests' import library names no procedure).
// - DllMain and OnTls count attaches and report detaches to a flag the test
//   hands in, since the DLL's own memory is gone by the time a test could
//   look at it.
// - Throwing and catching inside the DLL needs its exception table to be
//   registered.

// winsock2.h brings windows.h with it (and must come first if both are named).
#include <winsock2.h>

#include <stdexcept>

namespace {

int counter = 41;
int* volatile counterAddress = &counter;
thread_local int perThread = 7;

int dllAttaches = 0;
int tlsAttaches = 0;
volatile LONG* detachFlag = nullptr;

void NTAPI OnTls(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++tlsAttaches;
  if (reason == DLL_PROCESS_DETACH && detachFlag) InterlockedOr(detachFlag, 2);
}

}  // namespace

extern "C" {

__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK tavloTestTlsCallback = OnTls;

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++dllAttaches;
  if (reason == DLL_PROCESS_DETACH && detachFlag) InterlockedOr(detachFlag, 1);
  return TRUE;
}

__declspec(dllexport) int RelocatedValue() {
  return *counterAddress + 1;
}
__declspec(dllexport) int PerThreadValue() {
  return ++perThread;
}
__declspec(dllexport) int DllAttaches() {
  return dllAttaches;
}
__declspec(dllexport) int TlsAttaches() {
  return tlsAttaches;
}
__declspec(dllexport) DWORD ProcessId() {
  return GetCurrentProcessId();
}
__declspec(dllexport) unsigned short ByOrdinal(unsigned short v) {
  return htons(v);
}
__declspec(dllexport) void SetDetachFlag(volatile LONG* flag) {
  detachFlag = flag;
}

__declspec(dllexport) int ThrowAndCatch() {
  try {
    throw std::runtime_error("inside the mapped DLL");
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

}  // extern "C"
