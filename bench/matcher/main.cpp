// tavlo-matchbench count FILE QUERY [--isa=sse2|scalar]
//
// Counts the matches of QUERY in FILE the way the log store does: 1 MiB
// blocks read with pread, each extended by MaxMatchBytes()-1 bytes so that a
// match starting in a block ends inside what was read, counting only matches
// that start inside the block. Prints one JSON line with the count, the bytes
// scanned, the wall time and the peak resident set size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "matcher/matcher.h"
#include "matcher/scan.h"

namespace {

constexpr size_t kBlockSize = 1 << 20;

int usage() {
  std::fprintf(stderr, "usage: tavlo-matchbench count FILE QUERY [--isa=sse2|scalar]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[1]) != "count") return usage();
  const char* path = argv[2];
  const std::string query = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string_view opt = argv[i];
    if (opt == "--isa=sse2") {
      tavlo::matcher_detail::SetScanIsa(tavlo::matcher_detail::ScanIsa::kSse2);
    } else if (opt == "--isa=scalar") {
      tavlo::matcher_detail::SetScanIsa(tavlo::matcher_detail::ScanIsa::kScalar);
    } else {
      return usage();
    }
  }

  const auto start = std::chrono::steady_clock::now();
  tavlo::Result<tavlo::Matcher> compiled = tavlo::Matcher::Compile(query);
  if (!compiled.ok()) {
    std::fprintf(stderr, "tavlo-matchbench: %s\n", compiled.error().message().c_str());
    return 1;
  }
  const tavlo::Matcher& m = *compiled;

  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "tavlo-matchbench: open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<char> buf(kBlockSize - 1 + m.MaxMatchBytes());
  uint64_t matches = 0;
  for (uint64_t b = 0; b < size; b += kBlockSize) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - b, buf.size()));
    size_t got = 0;
    while (got < want) {
      const ssize_t r = pread(fd, buf.data() + got, want - got, static_cast<off_t>(b + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        std::fprintf(stderr, "tavlo-matchbench: read %s: %s\n", path, r < 0 ? std::strerror(errno) : "short read");
        return 1;
      }
      got += static_cast<size_t>(r);
    }
    matches +=
        m.Count(std::string_view(buf.data(), want), static_cast<size_t>(std::min<uint64_t>(size - b, kBlockSize)));
  }
  close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  tavlo::json::Value out;
  out["op"] = "count";
  out["query"] = query;
  out["matches"] = matches;
  out["bytes"] = size;
  out["seconds"] = seconds;
  out["peak_rss_kib"] = ru.ru_maxrss;
  out["strategy"] = std::string(m.Strategy());
  tavlo::Result<std::string> text = tavlo::json::Marshal(out);
  if (!text.ok()) {
    std::fprintf(stderr, "tavlo-matchbench: %s\n", text.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  return 0;
}
