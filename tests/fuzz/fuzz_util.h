// Helpers shared by the fuzz targets: a reader that takes typed values off
// the front of the input, a check that stops the run on a broken invariant
// (libFuzzer and the replay driver both report an abort as a crash), and a
// private temporary folder for targets that need real files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fputc('\n', stderr);                                                     \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace tavlo::fuzz {

// Takes little-endian integers and byte strings off the input; once the input
// runs out every value is zero or empty, so any input is a valid one.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  template <typename T>
  T Take() {
    T v = 0;
    const size_t n = rest_.size() < sizeof(T) ? rest_.size() : sizeof(T);
    for (size_t i = 0; i < n; ++i) v = static_cast<T>(v | (static_cast<T>(static_cast<uint8_t>(rest_[i])) << (8 * i)));
    rest_.remove_prefix(n);
    return v;
  }
  bool TakeBool() { return Take<uint8_t>() & 1; }

  // Up to max bytes, as many as the next byte says.
  std::string_view TakeBytes(size_t max) {
    size_t n = Take<uint8_t>();
    if (n > max) n = max;
    if (n > rest_.size()) n = rest_.size();
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  // The bytes up to the first `sep` (dropped), or all that is left.
  std::string_view TakeUntil(char sep) {
    const size_t i = rest_.find(sep);
    std::string_view out = rest_.substr(0, i);
    rest_.remove_prefix(i == std::string_view::npos ? rest_.size() : i + 1);
    return out;
  }
  std::string_view Rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A folder of its own for the whole run, under $TMPDIR (or /tmp).
inline const std::string& TempDir() {
  // Never destroyed: the clean-up at exit still needs the name.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavlo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* name = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TempDir(), ec);
    });
    return name;
  }();
  return *dir;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), "cannot write %s", path.c_str());
}

}  // namespace tavlo::fuzz
