/*
 * Tests MappedModule::Map, which loads the test DLL from a byte buffer rather than from disk.
 * ExpectWorking calls the DLL's exports, and each one shows that a loading step worked:
 * relocation, imports by name and by ordinal, DllMain, TLS callbacks, thread-local data and
 * exception unwinding. Resetting the owning pointer unloads the module, which must run the detach
 * notifications. Failures must come back as errors from Map.
 */
#include <gtest/gtest.h>

#include "pe_fixture_windows.h"
#include "webview/pe_image.h"
#include "webview/pe_loader.h"

namespace tavlo::webview {
namespace {

using fixture::Patch;
using fixture::TestDll;

// Looks up an export and casts it to the function type Fn. On failure it records a test failure
// and returns nullptr.
template <typename Fn>
Fn Get(const MappedModule& module, const char* name) {
  auto p = module.Procedure(name);
  EXPECT_TRUE(p.ok()) << name << ": " << p.error().message();
  return p.ok() ? reinterpret_cast<Fn>(*p) : nullptr;
}

// Calls every export of the test DLL and checks what each proves.
void ExpectWorking(const MappedModule& module) {
  // ASSERT_NE returns from ExpectWorking if the lookup fails, before the next line calls the
  // pointer.
  ASSERT_NE(Get<int (*)()>(module, "RelocatedValue"), nullptr);
  EXPECT_EQ(Get<int (*)()>(module, "RelocatedValue")(), 42) << "relocated pointer";
  EXPECT_EQ(Get<DWORD (*)()>(module, "ProcessId")(), GetCurrentProcessId()) << "import by name";
  EXPECT_EQ(Get<unsigned short (*)(unsigned short)>(module, "ByOrdinal")(0x1234), 0x3412) << "import by ordinal";
  EXPECT_EQ(Get<int (*)()>(module, "DllAttaches")(), 1) << "DllMain attached once";
  EXPECT_EQ(Get<int (*)()>(module, "TlsAttaches")(), 1) << "TLS callback attached once";
  auto perThread = Get<int (*)()>(module, "PerThreadValue");
  // perThread starts at 7 and each call increments it before returning, so 8 and then 9 show the
  // thread's TLS copy started from the image's initial value.
  EXPECT_EQ(perThread(), 8);
  EXPECT_EQ(perThread(), 9);
  EXPECT_EQ(Get<int (*)()>(module, "ThrowAndCatch")(), 1) << "exception unwound through the mapped image";
}

TEST(MappedModule, RunsADllFromMemoryAndDetachesIt) {
  const auto dll = TestDll();
  auto module = MappedModule::Map(dll);
  ASSERT_TRUE(module.ok()) << module.error().message();
  EXPECT_FALSE((*module)->Relocated());
  ExpectWorking(**module);
  EXPECT_EQ((*module)->Procedure("NoSuchExport").error().message(), "NoSuchExport is not exported");

  // The flag lives on the test's stack, so it outlives the module's memory. DllMain sets bit 1 and
  // the TLS callback sets bit 2 on detach.
  volatile LONG detached = 0;
  Get<void (*)(volatile LONG*)>(**module, "SetDetachFlag")(&detached);
  module->reset();
  EXPECT_EQ(detached, 3) << "1: DllMain detached, 2: TLS callback detached";
}

TEST(MappedModule, RelocatesWhenThePreferredBaseIsTaken) {
  const auto dll = TestDll();
  auto image = pe::Parse(dll);
  ASSERT_TRUE(image.ok());
  // Reserving the preferred range with no access forces Map to place the image elsewhere and apply
  // its relocations. The range is released only after the module is gone.
  void* taken =
      VirtualAlloc(reinterpret_cast<void*>(image->preferredBase), image->sizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(taken, nullptr) << "could not reserve the preferred base";
  auto module = MappedModule::Map(dll);
  ASSERT_TRUE(module.ok()) << module.error().message();
  EXPECT_TRUE((*module)->Relocated());
  EXPECT_NE((*module)->Base(), image->preferredBase);
  ExpectWorking(**module);
  module->reset();
  VirtualFree(taken, 0, MEM_RELEASE);
}

TEST(MappedModule, FailuresAreErrorsNotCrashes) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    std::size_t cut;  // 0: keep the whole file
    const char* error;
  };
  // Each patch swaps a name in the file for one of the same length that cannot be resolved. The
  // truncated case keeps only the first 4096 bytes.
  const Case cases[] = {
      {"truncated", nullptr, nullptr, 4096, "outside the file"},
      {"missing DLL", "ws2_32.dll", "ws2_3x.dll", 0, "load ws2_3x.dll: "},
      {"missing procedure", "GetCurrentProcessId", "GetCurrentProcessIx", 0, "find GetCurrentProcessIx in "},
  };
  for (const auto& c : cases) {
    auto dll = TestDll();
    if (c.from) {
      // The text to patch must be found, or the case would map an intact DLL.
      ASSERT_TRUE(Patch(dll, c.from, c.to)) << c.what;
    }
    if (c.cut) dll.resize(c.cut);
    auto module = MappedModule::Map(dll);
    ASSERT_FALSE(module.ok()) << c.what;
    EXPECT_NE(module.error().message().find(c.error), std::string::npos) << c.what << ": " << module.error().message();
  }
}

}  // namespace
}  // namespace tavlo::webview
