// A private XDG_CONFIG_HOME per test, so that the files kept beside
// settings.json are written where nothing else looks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavlo::app {

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavlo-config-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes `name` in tavlo's folder as another program (or a damaged disk) might.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_ / "tavlo");
    std::ofstream(dir_ / "tavlo" / name, std::ios::binary | std::ios::trunc) << text;
  }
  std::filesystem::path dir_;
};

}  // namespace tavlo::app
