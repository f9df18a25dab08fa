#include "webview/pe_image.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavlo::webview::pe {
namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20b;
constexpr std::uint16_t kFileRelocsStripped = 0x0001;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::size_t kCertificateDirectory = 4;
// Far above any DLL the loader is meant for; keeps a forged header from
// asking for gigabytes.
constexpr std::uint32_t kMaxImageSize = 256u << 20;

// Offsets into the optional header of a PE32+ image.
constexpr std::size_t kOptEntryPoint = 16;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
constexpr std::size_t kOptDirectories = 112;

constexpr std::uint16_t kRelocAbsolute = 0;
constexpr std::uint16_t kRelocHighLow = 3;
constexpr std::uint16_t kRelocDir64 = 10;

// A little-endian value at offset, if the whole value lies inside bytes.
template <typename T>
std::optional<T> ReadAt(std::span<const std::byte> bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A NUL-terminated string at offset whose terminator lies inside bytes.
std::optional<std::string> StringAt(std::span<const std::byte> bytes, std::uint64_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const auto* begin = reinterpret_cast<const char*>(bytes.data()) + offset;
  const auto* end = reinterpret_cast<const char*>(bytes.data()) + bytes.size();
  const auto* nul = std::find(begin, end, '\0');
  if (nul == end) return std::nullopt;
  return std::string(begin, nul);
}

bool InsideView(const Image& image, std::uint64_t rva, std::uint64_t size) {
  return rva <= image.sizeOfImage && size <= image.sizeOfImage - rva;
}

std::string SectionName(std::span<const std::byte> raw) {
  std::string name(reinterpret_cast<const char*>(raw.data()), 8);
  name.resize(std::strlen(name.c_str()));
  return name;
}

}  // namespace

Result<Image> Parse(std::span<const std::byte> file) {
  auto mz = ReadAt<std::uint16_t>(file, 0);
  auto peOffset = ReadAt<std::uint32_t>(file, 0x3c);
  if (!mz || !peOffset) return Errorf("truncated DOS header ({} bytes)", file.size());
  if (*mz != 0x5a4d) return Error("not a Windows image (no MZ signature)");

  const std::uint64_t coff = std::uint64_t{*peOffset} + 4;
  auto signature = ReadAt<std::uint32_t>(file, *peOffset);
  auto machine = ReadAt<std::uint16_t>(file, coff);
  auto sectionCount = ReadAt<std::uint16_t>(file, coff + 2);
  auto optionalSize = ReadAt<std::uint16_t>(file, coff + 16);
  auto fileFlags = ReadAt<std::uint16_t>(file, coff + 18);
  if (!signature || !fileFlags) return Errorf("truncated PE header at offset {}", *peOffset);
  if (*signature != 0x00004550) return Error("not a Windows image (no PE signature)");
  if (*machine != kMachineAmd64) return Errorf("not an x64 image (machine 0x{:x})", *machine);
  if (!(*fileFlags & kFileDll)) return Error("not a DLL");

  const std::uint64_t opt = coff + 20;
  auto magic = ReadAt<std::uint16_t>(file, opt);
  if (!magic || *optionalSize < kOptDirectories || !ReadAt<std::uint8_t>(file, opt + *optionalSize - 1)) {
    return Error("truncated optional header");
  }
  if (*magic != kOptionalMagicPe32Plus) return Errorf("not a 64-bit image (optional header magic 0x{:x})", *magic);

  Image image;
  image.entryPoint = *ReadAt<std::uint32_t>(file, opt + kOptEntryPoint);
  image.preferredBase = *ReadAt<std::uint64_t>(file, opt + kOptImageBase);
  image.sectionAlignment = *ReadAt<std::uint32_t>(file, opt + kOptSectionAlignment);
  image.sizeOfImage = *ReadAt<std::uint32_t>(file, opt + kOptSizeOfImage);
  image.sizeOfHeaders = *ReadAt<std::uint32_t>(file, opt + kOptSizeOfHeaders);
  image.relocationsStripped = *fileFlags & kFileRelocsStripped;
  if (image.sizeOfImage == 0 || image.sizeOfImage > kMaxImageSize) {
    return Errorf("implausible image size {}", image.sizeOfImage);
  }
  if (image.sectionAlignment == 0) return Error("section alignment is 0");
  if (image.entryPoint >= image.sizeOfImage) return Errorf("entry point 0x{:x} outside the image", image.entryPoint);

  const auto directoryCount = std::min<std::uint64_t>(*ReadAt<std::uint32_t>(file, opt + kOptNumberOfRvaAndSizes), 16);
  if (kOptDirectories + directoryCount * 8 > *optionalSize)
    return Error("data directories overrun the optional header");
  for (std::size_t i = 0; i < directoryCount; ++i) {
    auto& dir = image.directories[i];
    dir.rva = *ReadAt<std::uint32_t>(file, opt + kOptDirectories + i * 8);
    dir.size = *ReadAt<std::uint32_t>(file, opt + kOptDirectories + i * 8 + 4);
    if (i != kCertificateDirectory && dir.size != 0 && !InsideView(image, dir.rva, dir.size)) {
      return Errorf("data directory {} (RVA 0x{:x}, {} bytes) outside the image", i, dir.rva, dir.size);
    }
  }

  const std::uint64_t table = opt + *optionalSize;
  if (table + std::uint64_t{*sectionCount} * 40 > file.size()) return Error("truncated section table");
  if (image.sizeOfHeaders > file.size() || image.sizeOfHeaders > image.sizeOfImage) {
    return Errorf("headers of {} bytes do not fit the file ({} bytes) or the image ({} bytes)", image.sizeOfHeaders,
                  file.size(), image.sizeOfImage);
  }
  for (std::uint16_t i = 0; i < *sectionCount; ++i) {
    const std::uint64_t at = table + std::uint64_t{i} * 40;
    Section s;
    s.name = SectionName(file.subspan(at, 8));
    s.virtualSize = *ReadAt<std::uint32_t>(file, at + 8);
    s.rva = *ReadAt<std::uint32_t>(file, at + 12);
    s.fileSize = *ReadAt<std::uint32_t>(file, at + 16);
    s.fileOffset = *ReadAt<std::uint32_t>(file, at + 20);
    s.characteristics = *ReadAt<std::uint32_t>(file, at + 36);
    if (s.fileSize != 0 && (s.fileOffset > file.size() || s.fileSize > file.size() - s.fileOffset)) {
      return Errorf("section {} ({} bytes at offset {}) outside the file of {} bytes", s.name, s.fileSize, s.fileOffset,
                    file.size());
    }
    if (!InsideView(image, s.rva, s.ViewSize())) {
      return Errorf("section {} (RVA 0x{:x}, {} bytes) outside the image", s.name, s.rva, s.ViewSize());
    }
    image.sections.push_back(std::move(s));
  }
  return image;
}

void LayOut(const Image& image, std::span<const std::byte> file, std::span<std::byte> view) {
  std::memcpy(view.data(), file.data(), image.sizeOfHeaders);
  for (const auto& s : image.sections) {
    // A section's file bytes may be padded past its virtual size to the file
    // alignment; only what the view holds is copied.
    const auto n = std::min(s.fileSize, s.ViewSize());
    if (n != 0) std::memcpy(view.data() + s.rva, file.data() + s.fileOffset, n);
  }
}

Error Relocate(const Image& image, std::span<std::byte> view, std::uint64_t base) {
  const std::uint64_t delta = base - image.preferredBase;
  const auto dir = image.directories[kBaseRelocationDirectory];
  if (delta != 0 && (dir.size == 0 || image.relocationsStripped)) {
    return Errorf("the image cannot move from its preferred base 0x{:x}: it has no relocations", image.preferredBase);
  }
  std::span<const std::byte> bytes(view);
  std::uint64_t at = dir.rva;
  const std::uint64_t end = std::uint64_t{dir.rva} + dir.size;
  while (at + 8 <= end) {
    const auto page = *ReadAt<std::uint32_t>(bytes, at);
    const auto blockSize = *ReadAt<std::uint32_t>(bytes, at + 4);
    if (blockSize == 0 && page == 0) break;  // some linkers pad the table with zeros
    if (blockSize < 8 || blockSize > end - at) {
      return Errorf("relocation block at RVA 0x{:x} has an impossible size {}", at, blockSize);
    }
    for (std::uint64_t e = at + 8; e + 2 <= at + blockSize; e += 2) {
      const auto entry = *ReadAt<std::uint16_t>(bytes, e);
      const auto type = static_cast<std::uint16_t>(entry >> 12);
      const std::uint64_t target = std::uint64_t{page} + (entry & 0xfff);
      if (type == kRelocAbsolute) continue;
      const std::uint64_t width = type == kRelocDir64 ? 8 : type == kRelocHighLow ? 4 : 0;
      if (width == 0) return Errorf("relocation of type {} at RVA 0x{:x} is not supported", type, target);
      if (!InsideView(image, target, width)) return Errorf("relocation target RVA 0x{:x} outside the image", target);
      if (delta == 0) continue;
      if (width == 8) {
        std::uint64_t v;
        std::memcpy(&v, view.data() + target, 8);
        v += delta;
        std::memcpy(view.data() + target, &v, 8);
      } else {
        std::uint32_t v;
        std::memcpy(&v, view.data() + target, 4);
        v += static_cast<std::uint32_t>(delta);
        std::memcpy(view.data() + target, &v, 4);
      }
    }
    at += blockSize;
  }
  return {};
}

Result<std::vector<ImportedModule>> Imports(const Image& image, std::span<const std::byte> view) {
  std::vector<ImportedModule> modules;
  const auto dir = image.directories[kImportDirectory];
  if (dir.size == 0) return modules;
  // The table ends with an all-zero descriptor; the directory's size is not
  // always exact, so the view bounds the walk, not the size.
  for (std::uint64_t at = dir.rva;; at += 20) {
    auto lookup = ReadAt<std::uint32_t>(view, at);
    auto nameRva = ReadAt<std::uint32_t>(view, at + 12);
    auto slots = ReadAt<std::uint32_t>(view, at + 16);
    if (!lookup || !nameRva || !slots) return Errorf("import descriptor at RVA 0x{:x} outside the image", at);
    if (*nameRva == 0 && *slots == 0) break;
    auto name = StringAt(view, *nameRva);
    if (!name) return Errorf("import descriptor at RVA 0x{:x}: module name outside the image", at);
    ImportedModule module{*name, {}};
    const std::uint64_t table = *lookup ? *lookup : *slots;
    for (std::uint64_t i = 0;; ++i) {
      auto thunk = ReadAt<std::uint64_t>(view, table + i * 8);
      const std::uint64_t slot = *slots + i * 8;
      if (!thunk || !InsideView(image, slot, 8)) {
        return Errorf("imports from {}: table at RVA 0x{:x} runs outside the image", module.name, table);
      }
      if (*thunk == 0) break;
      ImportedProcedure p;
      p.slotRva = static_cast<std::uint32_t>(slot);
      if (*thunk >> 63) {
        p.byOrdinal = true;
        p.ordinal = static_cast<std::uint16_t>(*thunk & 0xffff);
      } else {
        // A hint (2 bytes) and then the name.
        auto procedure = StringAt(view, (*thunk & 0x7fffffff) + 2);
        if (!procedure) return Errorf("imports from {}: procedure name outside the image", module.name);
        p.name = std::move(*procedure);
      }
      module.procedures.push_back(std::move(p));
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

Result<Export> FindExport(const Image& image, std::span<const std::byte> view, std::string_view name) {
  const auto dir = image.directories[kExportDirectory];
  if (dir.size == 0) return Errorf("{} is not exported: the image exports nothing", name);
  auto functionCount = ReadAt<std::uint32_t>(view, dir.rva + 20);
  auto nameCount = ReadAt<std::uint32_t>(view, dir.rva + 24);
  auto functions = ReadAt<std::uint32_t>(view, dir.rva + 28);
  auto names = ReadAt<std::uint32_t>(view, dir.rva + 32);
  auto ordinals = ReadAt<std::uint32_t>(view, dir.rva + 36);
  if (!ordinals) return Error("export directory outside the image");
  for (std::uint64_t i = 0; i < *nameCount; ++i) {
    auto nameRva = ReadAt<std::uint32_t>(view, *names + i * 4);
    auto index = ReadAt<std::uint16_t>(view, *ordinals + i * 2);
    if (!nameRva || !index) return Error("export name table outside the image");
    auto exported = StringAt(view, *nameRva);
    if (!exported) return Error("exported name outside the image");
    if (*exported != name) continue;
    auto rva =
        *index < *functionCount ? ReadAt<std::uint32_t>(view, *functions + std::uint64_t{*index} * 4) : std::nullopt;
    if (!rva || *rva == 0 || *rva >= image.sizeOfImage) return Errorf("export {} has no address in the image", name);
    Export e{*rva, {}};
    // An address inside the export directory is the text of a forwarder.
    if (*rva >= dir.rva && *rva < std::uint64_t{dir.rva} + dir.size) {
      auto forwarder = StringAt(view, *rva);
      if (!forwarder) return Errorf("export {}: forwarder outside the image", name);
      e.forwarder = std::move(*forwarder);
    }
    return e;
  }
  return Errorf("{} is not exported", name);
}

Result<std::vector<std::uint32_t>> TlsCallbacks(const Image& image, std::span<const std::byte> view,
                                                std::uint64_t base) {
  std::vector<std::uint32_t> callbacks;
  const auto dir = image.directories[kTlsDirectory];
  if (dir.size == 0) return callbacks;
  auto table = ReadAt<std::uint64_t>(view, dir.rva + 24);
  if (!table) return Error("TLS directory outside the image");
  if (*table == 0) return callbacks;
  for (std::uint64_t at = *table - base;; at += 8) {
    auto address = ReadAt<std::uint64_t>(view, at);
    if (*table < base || !address) return Error("TLS callback table outside the image");
    if (*address == 0) break;
    if (*address < base || *address - base >= image.sizeOfImage) {
      return Errorf("TLS callback 0x{:x} outside the image", *address);
    }
    callbacks.push_back(static_cast<std::uint32_t>(*address - base));
  }
  return callbacks;
}

}  // namespace tavlo::webview::pe
