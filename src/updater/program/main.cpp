// updater-md: checks for and installs Tavlo releases.
//
//   updater-md --check [log arguments]
//       prints true when the release manifest offers a newer version that is
//       signed with the built-in key, false when it offers none; anything
//       else (no configuration, network failure, bad signature) is written
//       to standard error and ends with status 1.
//   updater-md --upgrade [--gui] --cmd "<program> start" [log arguments]
//       downloads, verifies, swaps the installation and restarts it.
//   log arguments: --logs-dir <folder> --logs-level <word> --logs-clear <days>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>

#include "base/path.h"
#include "base/quote.h"
#include "logger/logger.h"
#include "updater/program/release.h"
#include "updater/program/upgrade.h"

namespace {

using namespace tavlo;

struct Args {
  bool check = false, upgrade = false, gui = false;
  std::string cmd, logsDir, logsLevel = "warning";
  int64_t logsClear = 2;
};

Result<Args> parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return Errorf("{} needs a value", s);
      return std::string(argv[++i]);
    };
    if (s == "--check") {
      a.check = true;
    } else if (s == "--upgrade") {
      a.upgrade = true;
    } else if (s == "--gui") {
      a.gui = true;
    } else if (s == "--cmd" || s == "--logs-dir" || s == "--logs-level" || s == "--logs-clear") {
      auto v = value();
      if (!v) return v.error();
      if (s == "--cmd") a.cmd = *v;
      if (s == "--logs-dir") a.logsDir = *v;
      if (s == "--logs-level") a.logsLevel = *v;
      if (s == "--logs-clear") {
        // A count that cannot be read is refused: taking it as zero would
        // cut the retention to a single day and delete older logs.
        int64_t days = 0;
        const char* end = v->data() + v->size();
        const auto [stop, ec] = std::from_chars(v->data(), end, days);
        if (ec != std::errc() || stop != end) return Errorf("--logs-clear needs a number of days, not {}", Quote(*v));
        a.logsClear = std::max<int64_t>(1, days);
      }
    } else {
      return Errorf("unknown argument {}", s);
    }
  }
  if (a.check == a.upgrade) return Error("exactly one of --check and --upgrade is required");
  if (a.upgrade && a.cmd.empty()) return Error("--upgrade needs --cmd");
  return a;
}

// Standard error is where the caller reads why the run failed. There is no
// other place to report that writing there failed, so that failure is ignored.
void complain(const Error& err) {
  (void)std::fprintf(stderr, "updater-md: %s\n", err.message().c_str());
}

logger::Logger openLog(const Args& a) {
  if (a.logsDir.empty()) return {};
  auto writer = std::make_shared<logger::RotatingWriter>(a.logsDir, "updater", a.logsClear);
  return logger::Logger(
      std::make_shared<logger::RecordLogger>(logger::NewPlainHandler(writer, logger::levelFromString(a.logsLevel))));
}

std::string selfDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return path::Dir(std::string(buf, static_cast<size_t>(n)));
}

// A small window with the step and a progress bar while the upgrade runs on
// a worker; closes itself when the work ends.
int runWithWindow(const std::function<Error(std::function<void(double, const std::string&)>)>& work,
                  const logger::Logger& log) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Updating Tavlo");
  gtk_window_set_default_size(GTK_WINDOW(win), 360, -1);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(GTK_WINDOW(win), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  GtkWidget* label = gtk_label_new("Updating Tavlo…");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_widget_show_all(win);

  struct Update {
    GtkWidget *label, *bar;
    double fraction;
    std::string text;
  };
  std::atomic<int> status{0};
  std::string failure;
  std::thread worker([&] {
    Error e = work([&](double f, const std::string& text) {
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* u = static_cast<Update*>(p);
            gtk_label_set_text(GTK_LABEL(u->label), u->text.c_str());
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(u->bar), u->fraction);
            delete u;
            return G_SOURCE_REMOVE;
          },
          new Update{label, bar, f, text});
    });
    status = e ? 1 : 0;
    failure = e ? e.message() : "";
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  worker.join();
  if (status != 0) {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(win), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "The update could not be installed. Tavlo was left unchanged.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", failure.c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
  }
  gtk_widget_destroy(win);
  (void)log;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int parent = static_cast<int>(::getppid());
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("%s\n", std::string(release::installedVersion()).c_str());
    return 0;
  }
  auto args = parseArgs(argc, argv);
  if (!args) {
    complain(args.error());
    return 2;
  }
  const logger::Logger log = openLog(*args);
  const std::string dir = selfDir();
  const std::string config = path::Join(dir, release::kConfigName);
  const auto key = release::builtInReleaseKey();
  const Error noKey = key ? Error() : Error("no release key is built into this updater");

  if (args->check) {
    if (noKey) {
      log.Errorf("check failed: {}", noKey);
      complain(noKey);
      return 1;
    }
    auto m = release::fetchVerifiedManifest(config, *key, log);
    if (!m) {
      log.Errorf("check failed: {}", m.error());
      complain(m.error());
      return 1;
    }
    const bool newer = release::compareVersions(m->Version, release::installedVersion()).value_or(0) > 0;
    log.Infof("check: installed {}, offered {}, update available {}", release::installedVersion(), m->Version, newer);
    std::printf("%s\n", newer ? "true" : "false");
    return 0;
  }

  release::UpgradeOptions o;
  o.installDir = path::Dir(dir);
  o.restartCommand = args->cmd;
  if (key) o.key = *key;
  o.parentPid = parent;
  o.log = log;
  auto work = [&](std::function<void(double, const std::string&)> progress) {
    o.progress = std::move(progress);
    Error e = noKey ? noKey : release::runUpgrade(config, o);
    if (e) log.Errorf("upgrade failed; the installation is unchanged: {}", e);
    return e;
  };
  const int status = args->gui && gtk_init_check(&argc, &argv) ? runWithWindow(work, log) : (work(nullptr) ? 1 : 0);
  if (status != 0) {
    // The application closed for the update: bring the unchanged one back.
    const std::string exeName = o.restartCommand.substr(0, o.restartCommand.find(' '));
    release::waitForApplication(parent, path::Join(o.installDir, exeName), std::chrono::seconds(15), log);
    if (Error e = release::restart(o.installDir, o.restartCommand, log)) log.Errorf("{}", e);
  }
  return status;
}
