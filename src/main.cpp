// Entry point: the initial document, the embedded front-end, then the
// application's run sequence. Any start failure is shown and exits with 1.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.h"
#include "webassets/frontend.h"

int main(int argc, char** argv) {
  using namespace tavlo;
  std::vector<std::string> args(argv + 1, argv + argc);

  auto initial = app::LoadInitial(args);
  if (!initial.ok()) {
    app::ShowError(initial.error());
    return 1;
  }
  auto frontend = webassets::Load();
  if (!frontend.ok()) {
    app::ShowError(frontend.error());
    return 1;
  }
  auto application =
      app::Application::New(std::move(frontend.value()), std::move(initial.value()), std::string(app::kVersion));
  if (Error e = application->Run()) {
    app::ShowError(e);
    return 1;
  }
  return 0;
}
