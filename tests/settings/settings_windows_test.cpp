// Settings on Windows: the file lives under %APPDATA%\tavlo, is written
// whole through the Windows replace, and every failure names its cause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../base/windows_folder.h"
#include "base/errno_text.h"
#include "settings/settings.h"

namespace tavlo::settings {
namespace {

namespace fs = std::filesystem;
using tavlo::testing::Native;

// Points %APPDATA% at a temporary folder for one test.
class AppData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const wchar_t* v = _wgetenv(L"APPDATA")) saved_ = v;
    setAppData(root_.path() + "/Roaming ü");
    fs::create_directories(Native(root_.path() + "/Roaming ü"));
  }
  void TearDown() override { _wputenv_s(L"APPDATA", saved_ ? saved_->c_str() : L""); }
  static void setAppData(const std::string& utf8) {
    std::wstring w = sysio::Wide(utf8);
    for (wchar_t& c : w)
      if (c == L'/') c = L'\\';
    _wputenv_s(L"APPDATA", w.c_str());
  }
  std::string folder() const { return root_.path() + "/Roaming ü/tavlo"; }

  testing::WindowsFolder root_;
  std::optional<std::wstring> saved_;
};

TEST_F(AppData, TheFileIsInTheRoamingApplicationData) {
  auto p = Path();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*p, folder() + "/settings.json");

  // Without %APPDATA% the known folder still answers.
  _wputenv_s(L"APPDATA", L"");
  p = Path();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->ends_with("/tavlo/settings.json")) << *p;
  EXPECT_EQ(p->find('\\'), std::string::npos) << *p;
}

TEST_F(AppData, SaveMakesTheFolderAndLoadReadsItBack) {
  Config c = Defaults();
  c.Window.Width = 1234;
  c.Window.Height = 567;
  ASSERT_FALSE(Save(c));
  EXPECT_TRUE(fs::is_directory(Native(folder())));
  auto back = Load();
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Window.Width, 1234);
  EXPECT_EQ(back->Window.Height, 567);
  // Only the file itself: no temporary file of the save remains.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Native(folder()))) entries++;
  EXPECT_EQ(entries, 1);
}

TEST_F(AppData, MissingFileGivesDefaultsAndCreatesNothing) {
  auto c = Load();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(*c, Defaults());
  EXPECT_FALSE(fs::exists(Native(folder())));
}

TEST_F(AppData, FailuresNameTheFileAndTheCause) {
  // A folder where the file should be.
  fs::create_directories(Native(folder() + "/settings.json"));
  auto c = Load();
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("settings.json: " + ErrnoText(EISDIR)), std::string::npos) << c.error().message();
  fs::remove_all(Native(folder()));

  // A file where the folder should be.
  testing::Put(folder(), "not a folder");
  Error e = Save(Defaults());
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(ErrnoText(ENOTDIR)), std::string::npos) << e.message();
}

// Another program holding the file without sharing it (an editor that locks
// what it has open): the load says so instead of reading half a file.
TEST_F(AppData, AFileLockedByAnotherProgramIsAnOpenError) {
  ASSERT_FALSE(Save(Defaults()));
  const HANDLE lock = CreateFileW(sysio::WidePath(folder() + "/settings.json").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  auto c = Load();
  CloseHandle(lock);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("open "), std::string::npos) << c.error().message();
  EXPECT_NE(c.error().message().find(ErrnoText(EBUSY)), std::string::npos) << c.error().message();
  EXPECT_TRUE(Load().ok());
}

}  // namespace
}  // namespace tavlo::settings
