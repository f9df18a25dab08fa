// The settings file as a user might have edited it: any bytes. Loading must
// fail with a message or give a complete record that saving accepts, and what
// is saved must load back as the same record. The same bytes also go through
// the reader of a single select setting.
#include "settings/settings.h"

#include <stdlib.h>

#include "fuzz_util.h"

namespace ts = tavlo::settings;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XDG_CONFIG_HOME", tavlo::fuzz::TempDir().c_str(), 1);
  std::filesystem::create_directories(tavlo::fuzz::TempDir() + "/tavlo");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ts::SelectSetting select;
  if (!ts::DecodeSelectSetting(bytes, select)) {
    ts::SelectSetting again;
    // A decoded setting written as an object reads back the same.
    tavlo::Result<std::string> text = tavlo::json::Marshal(ts::ToJSON(select));
    FUZZ_CHECK(text.ok(), "select setting does not encode");
    FUZZ_CHECK(!ts::DecodeSelectSetting(*text, again) && again == select, "select setting changed: %s", text->c_str());
  }

  tavlo::Result<std::string> path = ts::Path();
  FUZZ_CHECK(path.ok(), "no settings path: %s", path.error().message().c_str());
  tavlo::fuzz::WriteFile(tavlo::fuzz::TempDir() + "/tavlo/settings.json", bytes);
  tavlo::Result<ts::Config> loaded = ts::Load();
  if (!loaded.ok()) {
    FUZZ_CHECK(!loaded.error().message().empty(), "a failure without a message");
    return 0;
  }
  FUZZ_CHECK(ts::NormalizePreferences(loaded->Preferences) == loaded->Preferences, "loaded preferences out of range");
  tavlo::Error saved = ts::Save(*loaded);
  FUZZ_CHECK(!saved, "a loaded record does not save: %s", saved.message().c_str());
  tavlo::Result<ts::Config> reloaded = ts::Load();
  FUZZ_CHECK(reloaded.ok(), "a saved record does not load: %s", reloaded.error().message().c_str());
  FUZZ_CHECK(*reloaded == *loaded, "the record changed by saving and loading");
  return 0;
}
