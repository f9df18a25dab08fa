#include "webview/pe_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "base/sys_io_windows.h"
#include "webview/pe_image.h"

namespace tavlo::webview {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
using TlsCallback = void(NTAPI*)(PVOID, DWORD, PVOID);

struct MappedModule::State {
  pe::Image image;
  std::byte* base = nullptr;
  std::vector<HMODULE> imports;
  std::vector<std::uint32_t> tlsCallbacks;
  PRUNTIME_FUNCTION functionTable = nullptr;
  bool attached = false;

  std::span<std::byte> View() const { return {base, image.sizeOfImage}; }

  void Notify(DWORD reason) {
    for (auto rva : tlsCallbacks) reinterpret_cast<TlsCallback>(base + rva)(base, reason, nullptr);
  }

  ~State() {
    if (attached) {
      // The reverse of attaching: DllMain first, then the TLS callbacks.
      if (image.entryPoint) {
        reinterpret_cast<DllEntry>(base + image.entryPoint)(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_DETACH,
                                                            nullptr);
      }
      Notify(DLL_PROCESS_DETACH);
    }
    if (functionTable) RtlDeleteFunctionTable(functionTable);
    for (auto it = imports.rbegin(); it != imports.rend(); ++it) FreeLibrary(*it);
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
};

namespace {

DWORD Protection(std::uint32_t characteristics) {
  const bool x = characteristics & pe::kSectionExecute;
  const bool r = characteristics & pe::kSectionRead;
  const bool w = characteristics & pe::kSectionWrite;
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (w) return PAGE_READWRITE;
  return r ? PAGE_READONLY : PAGE_NOACCESS;
}

Error LastError(std::string_view what) {
  return Errorf("{}: {}", what, SystemErrorText(GetLastError()));
}

Error ResolveImports(MappedModule::State& m) {
  auto modules = pe::Imports(m.image, m.View());
  if (!modules) return modules.error();
  for (const auto& module : *modules) {
    HMODULE dll = LoadLibraryW(sysio::Wide(module.name).c_str());
    if (!dll) return LastError(fmt::format("load {}", module.name));
    m.imports.push_back(dll);
    for (const auto& p : module.procedures) {
      FARPROC address =
          p.byOrdinal ? GetProcAddress(dll, MAKEINTRESOURCEA(p.ordinal)) : GetProcAddress(dll, p.name.c_str());
      if (!address) {
        return p.byOrdinal ? LastError(fmt::format("find ordinal {} in {}", p.ordinal, module.name))
                           : LastError(fmt::format("find {} in {}", p.name, module.name));
      }
      std::memcpy(m.base + p.slotRva, &address, sizeof address);
    }
  }
  return {};
}

// Read-only headers, each section as its flags say. Sections aligned to less
// than a page share pages, which cannot have two protections: such a small
// image stays readable, writable and executable throughout.
Error Protect(MappedModule::State& m) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  DWORD old;
  if (m.image.sectionAlignment < info.dwPageSize) {
    if (!VirtualProtect(m.base, m.image.sizeOfImage, PAGE_EXECUTE_READWRITE, &old)) return LastError("protect image");
  } else {
    if (!VirtualProtect(m.base, m.image.sizeOfHeaders, PAGE_READONLY, &old)) return LastError("protect headers");
    for (const auto& s : m.image.sections) {
      if (s.ViewSize() == 0) continue;
      if (!VirtualProtect(m.base + s.rva, s.ViewSize(), Protection(s.characteristics), &old)) {
        return LastError(fmt::format("protect section {}", s.name));
      }
    }
  }
  FlushInstructionCache(GetCurrentProcess(), m.base, m.image.sizeOfImage);
  return {};
}

Error Start(MappedModule::State& m) {
  const auto pdata = m.image.directories[pe::kExceptionDirectory];
  if (pdata.size >= sizeof(RUNTIME_FUNCTION)) {
    auto* table = reinterpret_cast<PRUNTIME_FUNCTION>(m.base + pdata.rva);
    if (!RtlAddFunctionTable(table, pdata.size / sizeof(RUNTIME_FUNCTION), reinterpret_cast<DWORD64>(m.base))) {
      return Error("register the exception table: refused");
    }
    m.functionTable = table;
  }
  auto callbacks = pe::TlsCallbacks(m.image, m.View(), reinterpret_cast<std::uint64_t>(m.base));
  if (!callbacks) return callbacks.error();
  m.tlsCallbacks = std::move(*callbacks);
  m.Notify(DLL_PROCESS_ATTACH);
  if (m.image.entryPoint) {
    auto entry = reinterpret_cast<DllEntry>(m.base + m.image.entryPoint);
    if (!entry(reinterpret_cast<HINSTANCE>(m.base), DLL_PROCESS_ATTACH, nullptr)) {
      // A DllMain that fails its attach gets no detach, as with the system's loader.
      m.Notify(DLL_PROCESS_DETACH);
      return Error("DllMain failed to attach");
    }
  }
  m.attached = true;
  return {};
}

}  // namespace

std::string SystemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = n ? sysio::Utf8(std::wstring_view(text, n)) : fmt::format("error {}", code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

MappedModule::MappedModule(std::unique_ptr<State> state) : state_(std::move(state)) {}
MappedModule::~MappedModule() = default;

Result<std::unique_ptr<MappedModule>> MappedModule::Map(std::span<const std::byte> file) {
  auto image = pe::Parse(file);
  if (!image) return image.error();
  auto m = std::make_unique<State>();
  m->image = std::move(*image);

  // The preferred base saves relocating; anywhere else will do when it is taken.
  m->base = static_cast<std::byte*>(VirtualAlloc(reinterpret_cast<void*>(m->image.preferredBase), m->image.sizeOfImage,
                                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!m->base) {
    m->base =
        static_cast<std::byte*>(VirtualAlloc(nullptr, m->image.sizeOfImage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  if (!m->base) return LastError(fmt::format("reserve {} bytes for the image", m->image.sizeOfImage));

  pe::LayOut(m->image, file, m->View());
  if (auto err = pe::Relocate(m->image, m->View(), reinterpret_cast<std::uint64_t>(m->base))) return err;
  if (auto err = ResolveImports(*m)) return err;
  if (auto err = Protect(*m)) return err;
  if (auto err = Start(*m)) return err;
  return std::unique_ptr<MappedModule>(new MappedModule(std::move(m)));
}

Result<void*> MappedModule::Procedure(std::string_view name) const {
  auto e = pe::FindExport(state_->image, state_->View(), name);
  if (!e) return e.error();
  if (e->forwarder.empty()) return static_cast<void*>(state_->base + e->rva);
  const auto dot = e->forwarder.rfind('.');
  if (dot == std::string::npos) return Errorf("export {}: malformed forwarder {}", name, e->forwarder);
  const std::string dll = e->forwarder.substr(0, dot) + ".dll";
  const std::string target = e->forwarder.substr(dot + 1);
  // The forwarded DLL stays loaded for as long as the process runs, as the
  // system's own resolution of a forwarder keeps it.
  HMODULE module = LoadLibraryW(sysio::Wide(dll).c_str());
  if (!module) return LastError(fmt::format("export {}: load {}", name, dll));
  FARPROC address = nullptr;
  if (target.starts_with('#')) {
    std::uint16_t ordinal = 0;
    const auto [end, ec] = std::from_chars(target.data() + 1, target.data() + target.size(), ordinal);
    if (ec != std::errc() || end != target.data() + target.size()) {
      return Errorf("export {}: malformed forwarder {}", name, e->forwarder);
    }
    address = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  } else {
    address = GetProcAddress(module, target.c_str());
  }
  if (!address) return LastError(fmt::format("export {}: find {} in {}", name, target, dll));
  return reinterpret_cast<void*>(address);
}

std::uintptr_t MappedModule::Base() const {
  return reinterpret_cast<std::uintptr_t>(state_->base);
}
bool MappedModule::Relocated() const {
  return Base() != state_->image.preferredBase;
}

}  // namespace tavlo::webview
