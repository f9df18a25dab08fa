// Reading a 64-bit Windows DLL image (PE32+) held in memory: the part of the
// in-memory module loader (pe_loader.h) that needs no operating system.
//
// The loader works in two layouts of the same image. The *file* is the DLL's
// bytes as they would sit on disk; `Parse` checks its headers and section
// table. The *view* is the image laid out at its relative virtual addresses
// (RVAs), SizeOfImage bytes, as `LayOut` copies it; relocations, imports,
// exports and TLS callbacks are read from and patched in the view.
//
// Every RVA, size and count comes from bytes that may be malformed or cut
// short, so every read is checked against the file or the view, and a bad
// image gives an error naming what is wrong, never a read outside the buffer.
// Nothing here calls the system: the loader turns these records into
// LoadLibraryW, GetProcAddress and VirtualProtect calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavlo::webview::pe {

// Data directories the loader reads (indices into Image::directories).
enum Directory : std::size_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kExceptionDirectory = 3,
  kBaseRelocationDirectory = 5,
  kTlsDirectory = 9,
};

// Section flags (IMAGE_SCN_MEM_*).
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct Section {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t fileOffset = 0;
  std::uint32_t fileSize = 0;
  std::uint32_t characteristics = 0;
  // The bytes the section occupies in the view (its virtual size, or its file
  // size when the linker left the virtual size 0).
  std::uint32_t ViewSize() const { return virtualSize ? virtualSize : fileSize; }
};

// The headers of a checked image: every section lies inside the file and the
// view, every data directory (but the certificate table, which is a file
// offset the loader never reads) inside the view.
struct Image {
  std::uint64_t preferredBase = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t entryPoint = 0;  // RVA of DllMain's start-up code; 0: none
  std::uint32_t sectionAlignment = 0;
  bool relocationsStripped = false;  // IMAGE_FILE_RELOCS_STRIPPED
  std::array<DataDirectory, 16> directories{};
  std::vector<Section> sections;
};

// Checks the headers of a 64-bit x64 DLL image.
Result<Image> Parse(std::span<const std::byte> file);

// Copies the headers and each section's file bytes to their RVAs. view must be
// image.sizeOfImage bytes and zeroed (sections' uninitialised tails stay 0).
void LayOut(const Image& image, std::span<const std::byte> file, std::span<std::byte> view);

// Checks every base relocation block and, when the view will run at a base
// other than the preferred one, adds the difference to every 64-bit (DIR64)
// and 32-bit (HIGHLOW) address the blocks name. An image that must move but
// has no relocations is an error.
Error Relocate(const Image& image, std::span<std::byte> view, std::uint64_t base);

// One procedure a DLL imports, and the slot of its import address table that
// receives the procedure's address.
struct ImportedProcedure {
  std::uint32_t slotRva = 0;
  bool byOrdinal = false;
  std::uint16_t ordinal = 0;  // when byOrdinal
  std::string name;           // otherwise
};

struct ImportedModule {
  std::string name;  // as written in the image, e.g. "KERNEL32.dll"
  std::vector<ImportedProcedure> procedures;
};

// The import directory, module by module.
Result<std::vector<ImportedModule>> Imports(const Image& image, std::span<const std::byte> view);

// Where an exported name leads: an RVA in the image, or a forwarder such as
// "NTDLL.RtlAllocateHeap" (another DLL's export, "DLL.#12" for an ordinal).
struct Export {
  std::uint32_t rva = 0;
  std::string forwarder;
};

// Looks an export up by name (names are case-sensitive, as GetProcAddress's).
Result<Export> FindExport(const Image& image, std::span<const std::byte> view, std::string_view name);

// The RVAs of the TLS callbacks, in the order they are called. The callback
// table holds addresses, so the view must already be relocated to base.
Result<std::vector<std::uint32_t>> TlsCallbacks(const Image& image, std::span<const std::byte> view,
                                                std::uint64_t base);

}  // namespace tavlo::webview::pe
