// The application object: it ties the program together.
//
// The entry point decides the initial document (`LoadInitial`), describes the
// embedded front-end and builds the `Application`, whose `Run` brings the
// system up in a fixed order on the calling thread: settings, diagnostic log,
// the web view window with the front-end origin, the bridge methods, the
// browser hooks, the runtime instrumentation, the custom frame and the icon;
// then it navigates, runs the loop, and tears down. Every bridge method runs
// on the window thread; background work reaches the window only through the
// web view's `Dispatch`.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/links.h"
#include "app/recovery.h"
#include "app/serial_worker.h"
#include "app/session.h"
#include "base/error.h"
#include "files/document.h"
#include "logger/logger.h"
#include "logstore/log_store.h"
#include "settings/settings.h"
#include "updater/updater.h"
#include "webassets/frontend.h"
#include "webview/bridge.h"
#include "webview/webview.h"
#include "window/placement.h"

namespace tavlo::app {

inline constexpr std::string_view kVersion = "v0.2.4.9";

// The document named on the command line, if any.
Result<std::optional<files::MarkdownFile>> LoadInitial(const std::vector<std::string>& args);

// The script that names the initial document to the page before its own
// script runs, so that the first frame already shows its tab (and a log's
// first lines); empty without one.
std::string StartFileScript(const std::optional<files::MarkdownFile>& initial);

// The lines a log's first screen shows, from the first bytes of the file:
// at most kFirstLinesMax of them, each cut to kFirstLineBytes, without line
// ends or a UTF-8 byte-order mark. `whole` says the bytes are the whole file,
// so that a last line without a line end is complete. None for UTF-16 or
// binary content.
inline constexpr size_t kFirstLinesMax = 200;
inline constexpr size_t kFirstLineBytes = 2000;
std::vector<std::string> FirstLines(std::string_view head, bool whole);

// Shows a start-up failure in a modal error box (and on standard error);
// nothing for an empty error.
void ShowError(const Error& err);

// Window options for the saved bounds: title, icon, size and position by the
// placement rules.
webview::WindowOptions initialWindowOptions(const settings::WindowState& saved, const window::VisibleFn& visible);

// Level and message of one front-end event as it goes to the diagnostic log:
// the kind cut to 80 bytes, line breaks of the detail turned into spaces and
// the detail cut to 2048 characters followed by "...".
std::pair<logger::Level, std::string> runtimeEventRecord(std::string_view kind, std::string_view detail);

// The script added to every page: drag-and-drop of documents and reports of
// script errors, failed resources, rejections and load milestones.
std::string_view runtimeInstrumentationScript();

// Buttons of a message box, and its answers (6 Yes, 7 No, anything else
// cancels).
enum class Buttons { OK, YesNo, YesNoCancel };
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// What the buttons say: verbs that name what each answer does (the answers
// stay 6, 7 and cancel), and which answer Enter gives. Escape always cancels.
struct Verbs {
  const char* yes = "_Yes";
  const char* no = "_No";
  const char* cancel = "_Cancel";
  int defaultAnswer = kAnswerYes;
};

class Application {
 public:
  static std::unique_ptr<Application> New(webassets::Frontend frontend, std::optional<files::MarkdownFile> initial,
                                          std::string version);

  // Runs until the window has closed; the error of a failed start.
  Error Run();

  // The bridge table in registration order; bound by Run.
  std::vector<std::pair<std::string, webview::Binding>> bridgeTable();

  // Close protocol: asks about unsaved changes, then ends the loop.
  void RequestClose();
  // The end asked for by a signal (SIGTERM, SIGHUP, SIGINT): no question;
  // the page writes what the journal lacks, then the loop ends. A second
  // signal, or a page that does not answer within 3 s, ends it at once.
  void EndBySignal(int signal);

  void reportRuntimeEvent(const std::string& kind, const std::string& detail);

  // Document and link commands behind the bridge (dialogs included).
  Result<std::optional<files::MarkdownFile>> openFile();
  Result<files::MarkdownFile> readFile(const std::string& path);
  Result<std::optional<files::MarkdownFile>> saveFileAs(const std::string& content);
  Result<std::optional<uint64_t>> startLogSaveAs(uint64_t handle);
  Result<std::optional<files::MarkdownFile>> openLink(const std::string& documentPath, const std::string& reference);
  // Asks for the destination, then copies off the window thread; done gets
  // the outcome (from the copying thread). A cancelled dialog is no error.
  void saveLinkAs(const std::string& documentPath, const std::string& reference, std::function<void(Error)> done);

 private:
  Application() = default;

  Error bind();
  void installRuntimeInstrumentation();
  void persistWindowState();
  // The window's tabs once more, marked as ended: other windows that save
  // later keep them, and the last window to end gives the active document.
  void saveSessionAtEnd();
  // Keeps the log's marks for its path, unless they point into unsaved edits.
  void keepLogMarks(uint64_t handle);
  void closeAfterSave();
  // The recovery journal's calls, run on its worker.
  void writeRecoveredDocument(RecoveredDocument doc, webview::Reply reply);
  void dropRecoveredDocument(const std::string& key, webview::Reply reply);
  json::Value recoveredDocuments();
  // Brings the journal's copy of a log's edits up to date, soon, on the
  // journal's worker: the edits as they are then, or none.
  void journalLog(uint64_t handle);
  // Puts back the edits an ended window kept for the log just opened; edits
  // that no longer fit the file are moved aside and the user told where.
  void restoreLogEdits(LogInfo& info);
  void setDirty(bool dirty);
  int message(const std::string& text, const std::string& title, Buttons buttons, const Verbs& verbs = {});
  Result<bool> updaterEnabled();
  json::Value checkApplicationUpdate(bool automatic);
  void dispatchApplicationUpdateCheckResult(const updater::CheckResult& result);
  updater::InstallResult installApplicationUpdate();

  webassets::Frontend frontend_;
  std::optional<files::MarkdownFile> initial_;
  LogStore logs_;
  std::string version_;
  std::unique_ptr<webview::WebView> w_;
  logger::Logger logger_;
  updater::Service* updater_ = &updater::DefaultService();
  std::mutex mu_;          // guards dirty_ and closing_
  std::mutex settingsMu_;  // one read-modify-write of the settings file at a time

  SessionWindow sessionWindow_;         // this window in session.json
  std::optional<Session> lastSession_;  // the tabs the page last saved; guarded by settingsMu_

  std::atomic<bool> browserFindEnabled_{false};
  bool dirty_ = false;
  bool closing_ = false;
  bool userClosed_ = false;  // the user closed the window (everything saved or discarded)
  std::atomic<bool> endingBySignal_{false};

  // The recovery journal: the folder (none when it could not be made) is
  // used only on the journal worker, or before the page has loaded.
  std::unique_ptr<RecoveryFolder> recovery_;
  Error recoveryError_;
  std::mutex journalMu_;
  std::set<uint64_t> logsToJournal_;  // guarded by journalMu_
  std::map<uint64_t, std::string> logJournalNames_;  // the journal worker's: the file each handle last had
  SerialWorker journal_;

  // Link saves in flight. Declared last so that they are stopped and joined
  // before anything they use goes away.
  std::atomic<bool> stopping_{false};
  std::mutex workersMu_;
  std::vector<std::jthread> workers_;

 public:
  ~Application();
};

// The page-side names of the bridge table, in order.
std::vector<std::string> BridgeMethodNames();

// Shows a message box owned by `owner` (a GtkWindow*, or null) and returns
// the answer.
int MessageBox(void* owner, const std::string& text, const std::string& title, Buttons buttons, bool error,
               const Verbs& verbs = {});

}  // namespace tavlo::app
