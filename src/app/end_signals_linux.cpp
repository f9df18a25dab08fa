/*
 * Adds one GLib Unix signal source per end signal to the default main context; each source's watch
 * holds a shared copy of the callback and its signal number, and the source's destroy function
 * frees that watch.
 */
#include <glib-unix.h>

#include <csignal>
#include <memory>

#include "app/end_signals.h"

namespace tavlo::app {

void WatchEndSignals(std::function<void(int)> onSignal) {
  auto shared = std::make_shared<std::function<void(int)>>(std::move(onSignal));
  struct watch {
    std::shared_ptr<std::function<void(int)>> fn;
    int signal;
  };
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<watch*>(data);
          (*w->fn)(w->signal);
          // Continuing keeps the source, so a repeated signal calls the callback again.
          return G_SOURCE_CONTINUE;
        },
        new watch{shared, signal}, [](gpointer data) { delete static_cast<watch*>(data); });
  }
}

}  // namespace tavlo::app
