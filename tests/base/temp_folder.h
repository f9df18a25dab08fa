// A private temporary folder and small file helpers for the replace tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/replace_file.h"

namespace tavlo::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "replace-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside tmpl's own buffer and creates that folder, so
    // each TempFolder gets a fresh directory.
    path_ = mkdtemp(tmpl.data());
  }
  // Deletes the folder together with every file a test left in it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // Joins with '/' without normalising, so name may itself contain subfolders.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Temporary save files left in dir.
inline int tempsIn(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // A bool adds 0 or 1, so n counts names beginning with fsx::kTempPrefix; subfolders are not
    // searched.
    n += entry.path().filename().string().starts_with(fsx::kTempPrefix);
  }
  return n;
}

}  // namespace tavlo::testing
