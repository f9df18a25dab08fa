/*
 * Connects the web page to the host. bridgeTable maps each page-callable name to a binding over
 * the log store, file dialogs, message boxes, settings, session, highlighters, updater, recovery
 * journal and export, and Run binds that table into the web view, navigates, runs the loop and
 * tears down. mu_ guards the closing, dirty and user-closed flags and the reads of w_ made off the
 * loop. settingsMu_ serializes every read-modify-write of the settings file. Every shown use of
 * recovery_, recoveryError_ and logJournalNames_ runs inside a journal_.Post task, so the journal
 * queue is the only place the recovery folder is touched. Threads started in workers_ are joined
 * when the Application is destroyed.
 */
#include "app/application.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>

#include "app/associations.h"
#include "app/end_signals.h"
#include "app/export.h"
#include "app/highlighters.h"
#include "app/log_marks_state.h"
#include "app/session.h"
#include "base/path.h"
#include "base/quote.h"
#include "files/file_io.h"
#include "logstore/log_file.h"
#include "files/resource.h"
#include "window/context_menu.h"
#include "window/dialogs.h"
#include "window/window.h"

namespace tavlo::app {

namespace {

// The preferences as the page sees them: the settings file's preferences
// with the updater switch added.
struct PagePreferences {
  settings::Preferences Preferences;
  // Carried as the settings file's Updater.Enabled, not as part of Preferences; GetPreferences and
  // SavePreferences move it between the two.
  bool CheckForUpdates = false;
};

// Both decoders run on the same JSON object even when the first fails. When both fail, the
// settings error is the one returned.
Error Decode(const json::Value& v, PagePreferences& out) {
  Error first = settings::Decode(v, out.Preferences);
  Error e = json::DecodeRecord(v, "app.preferences", {json::F("checkForUpdates", out.CheckForUpdates)});
  return first ? first : e;
}

// The updater switch is merged into the top level of the preferences object, so the page sees one
// flat record.
json::Value ToJSON(const PagePreferences& p) {
  json::Value v = settings::ToJSON(p.Preferences);
  v["checkForUpdates"] = p.CheckForUpdates;
  return v;
}

// The update-check start record.
json::Value updateCheckStart(bool ok, bool started, const std::string& message) {
  // ok and started are always present. The message key is left out when empty, e.g.
  // updateCheckStart(true, false, "") gives {"ok":true,"started":false}.
  json::Value v{{"ok", ok}, {"started", started}};
  if (!message.empty()) v["message"] = message;
  return v;
}

// A method whose subsystem is not part of this build yet: still bound with
// its real arity, so that argument checks behave, but every call rejects.
template <typename... A>
webview::Binding notAvailable(std::string_view name) {
  return webview::MakeBinding(
      [name = std::string(name)](A...) -> Error { return Errorf("{} is not available yet", name); });
}

using Handle = uint64_t;
using Job = uint64_t;
using Offset = int64_t;

// Browser data folder: $XDG_CACHE_HOME/tavlo/webview, else ~/.cache/tavlo/webview.
std::optional<std::string> webviewDataFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty variable counts as unset. With neither variable set, Run leaves the web view's data
  // path at its default.
  if (cache && *cache) return path::Join(path::Join(cache, "tavlo"), "webview");
  const char* home = std::getenv("HOME");
  if (home && *home) return path::Join(path::Join(path::Join(home, ".cache"), "tavlo"), "webview");
  return std::nullopt;
}

// Whether a modification time the page sent back is the file's: the page
// holds nanoseconds as doubles, which keep only 53 bits of them, so the two
// are the same time when they round to the same double.
bool samePageTime(int64_t fileNS, int64_t pageNS) {
  // Doubles hold 53 bits of mantissa. Between 2^60 and 2^61, consecutive doubles are 256 apart, so
  // two nanosecond counts that differ by less than that can compare equal here, just as the page
  // would see them.
  return static_cast<double>(fileNS) == static_cast<double>(pageNS);
}

bool envIsOne(const char* name) {
  const char* v = std::getenv(name);
  // Only the exact string "1" turns a switch on; "true" or "yes" leave it off.
  return v && std::string_view(v) == "1";
}

}  // namespace

// Builds a throwaway Application with an empty frontend and no initial file, only to read the
// names. They come out in the order bridgeTable adds them, and the bindings are dropped with the
// Application.
std::vector<std::string> BridgeMethodNames() {
  auto app = Application::New(webassets::Frontend{}, std::nullopt, std::string(kVersion));
  std::vector<std::string> names;
  for (auto& [name, binding] : app->bridgeTable()) names.push_back(name);
  return names;
}

// PlaceWindow decides whether the saved rectangle can be reused. When it gives no X, the window is
// centred instead of placed.
webview::WindowOptions initialWindowOptions(const settings::WindowState& saved, const window::VisibleFn& visible) {
  const window::Placement p = window::PlaceWindow(window::Rect{saved.X, saved.Y, saved.Width, saved.Height}, visible);
  webview::WindowOptions o;
  o.Title = "Tavlo";
  o.IconId = window::kApplicationIcon;
  o.Width = static_cast<unsigned>(p.Width);
  o.Height = static_cast<unsigned>(p.Height);
  o.Center = !p.X.has_value();
  o.X = p.X;
  o.Y = p.Y;
  return o;
}

std::unique_ptr<Application> Application::New(webassets::Frontend frontend, std::optional<files::MarkdownFile> initial,
                                              std::string version) {
  std::unique_ptr<Application> a(new Application());
  a->frontend_ = std::move(frontend);
  a->initial_ = std::move(initial);
  a->version_ = std::move(version);
  // Taken once at creation; every SaveSession call passes this same value.
  a->sessionWindow_ = CurrentSessionWindow();
  return a;
}

// Marks are offsets into the file's content, so they are written only when the log has no unsaved
// edits and the marks belong to the log's current revision. A closed or unknown handle, or a
// failed write, leaves the stored marks as they were; write failures are only logged.
void Application::keepLogMarks(uint64_t handle) {
  Result<LogInfo> info = logs_.Stat(handle);
  if (!info || info->Dirty) return;
  Result<LogMarks> marks = logs_.Marks(handle);
  if (!marks || marks->Revision != info->Revision) return;
  if (Error err = SaveLogMarks(info->Path, marks->Offsets))
    logger_.Warnf("[Logs] Marks of {} not kept: {}", info->Path, err.message());
}

// Builds a fresh table on each call. Every binding captures this, so the table must not outlive
// the Application.
std::vector<std::pair<std::string, webview::Binding>> Application::bridgeTable() {
  using webview::MakeBinding;
  std::vector<std::pair<std::string, webview::Binding>> t;
  auto add = [&t](std::string_view name, webview::Binding b) { t.emplace_back(std::string(name), std::move(b)); };

  add("ReportRuntimeEvent",
      MakeBinding([this](const std::string& kind, const std::string& detail) { reportRuntimeEvent(kind, detail); }));
  add("GetVersion", MakeBinding([this]() { return version_; }));
  add("GetInitialFile", MakeBinding([this]() { return initial_; }));
  add("OpenFile", MakeBinding([this]() { return openFile(); }));
  add("ReadFile", MakeBinding([this](const std::string& p) { return readFile(p); }));
  // A failure to restore marks is only logged and the open still succeeds. restoreLogEdits may
  // then replace info with the state after recovered edits, and it blocks until the journal queue
  // has answered.
  add("OpenLog", MakeBinding([this](const std::string& p) -> Result<LogInfo> {
        Result<LogInfo> info = logs_.Open(p);
        if (!info) return info;
        if (std::vector<int64_t> marks = LoadLogMarks(info->Path); !marks.empty()) {
          if (Result<LogMarks> set = logs_.SetMarks(info->Handle, marks); !set)
            logger_.Warnf("[Logs] Marks of {} not restored: {}", info->Path, set.error().message());
        }
        restoreLogEdits(*info);
        return info;
      }));
  add("ReadLog", MakeBinding([this](Handle h, Offset off, bool align) { return logs_.Read(h, off, align); }));
  add("ReadLogBefore", MakeBinding([this](Handle h, Offset off) { return logs_.ReadBefore(h, off); }));
  add("ReadLogWindow", MakeBinding([this](Handle h, Offset off) { return logs_.ReadWindow(h, off); }));
  add("StatLog", MakeBinding([this](Handle h) { return logs_.Stat(h); }));
  // Every edit reaches the recovery journal at once: a log's edits exist nowhere else.
  add("ReplaceLog", MakeBinding([this](Handle h, Offset start, Offset end, const std::string& inserted) {
        Result<LogInfo> info = logs_.Replace(h, start, end, inserted);
        // Only a successful edit is journalled; a failed Replace leaves the journal as it was.
        if (info) journalLog(h);
        return info;
      }));
  add("UndoLog", MakeBinding([this](Handle h) {
        Result<LogInfo> info = logs_.Undo(h);
        if (info) journalLog(h);
        return info;
      }));
  add("RedoLog", MakeBinding([this](Handle h) {
        Result<LogInfo> info = logs_.Redo(h);
        if (info) journalLog(h);
        return info;
      }));
  // Unlike StartLogSaveAs, no dialog is shown here: the destination comes from the page.
  add("StartLogSave",
      MakeBinding([this](Handle h, const std::string& destination) { return logs_.StartSave(h, destination); }));
  add("StartLogSaveAs", MakeBinding([this](Handle h) { return startLogSaveAs(h); }));
  // A save that ends with an error skips both steps, so marks and journal still describe the
  // unsaved state.
  add("PollLogSave", MakeBinding([this](Handle h, Job id) -> Result<LogSaveResult> {
        Result<LogSaveResult> r = logs_.PollSave(h, id);
        // Saved content is what the marks now point into, and the journal no longer needs.
        if (r && r->Done && r->Error.empty()) {
          keepLogMarks(h);
          journalLog(h);
        }
        return r;
      }));
  add("CancelLogSave", MakeBinding([this](Handle h, Job id) { return logs_.CancelSave(h, id); }));
  add("FindLog", MakeBinding([this](Handle h, const std::string& query, Offset offset, bool previous) {
        return logs_.StartFind(h, query, offset, previous);
      }));
  add("PollLogSearch", MakeBinding([this](Handle h, Job id) { return logs_.PollFind(h, id); }));
  add("CancelLogSearch", MakeBinding([this](Handle h, Job id) { return logs_.CancelFind(h, id); }));
  add("CountLogMatches",
      MakeBinding([this](Handle h, const std::string& query) { return logs_.StartCount(h, query); }));
  // The offset is passed through to the log store unchanged.
  add("PollLogCount", MakeBinding([this](Handle h, Job id, Offset offset) { return logs_.PollCount(h, id, offset); }));
  add("CancelLogCount", MakeBinding([this](Handle h, Job id) { return logs_.CancelCount(h, id); }));
  add("FindLogPattern",
      MakeBinding([this](Handle h, const std::string& query, bool regex, bool matchCase, Offset offset, bool previous) {
        return logs_.StartFindPattern(h, query, regex, matchCase, offset, previous);
      }));
  add("CountLogPattern", MakeBinding([this](Handle h, const std::string& query, bool regex, bool matchCase) {
        return logs_.StartCountPattern(h, query, regex, matchCase);
      }));
  add("StartLogFilter", MakeBinding([this](Handle h, const std::string& query, bool regex, bool matchCase) {
        return logs_.StartFilter(h, query, regex, matchCase);
      }));
  add("PollLogFilter", MakeBinding([this](Handle h, Job id) { return logs_.PollFilter(h, id); }));
  add("LogFilterLines", MakeBinding([this](Handle h, Job id, int64_t index, int64_t count) {
        return logs_.FilterLines(h, id, index, count);
      }));
  add("LogFilterIndex",
      MakeBinding([this](Handle h, Job id, Offset offset) { return logs_.FilterIndex(h, id, offset); }));
  add("CancelLogFilter", MakeBinding([this](Handle h, Job id) { return logs_.CancelFilter(h, id); }));
  add("LogCountMap", MakeBinding([this](Handle h, Job id, int64_t buckets) { return logs_.CountMap(h, id, buckets); }));
  add("LogMarks", MakeBinding([this](Handle h) { return logs_.Marks(h); }));
  add("ToggleLogMark", MakeBinding([this](Handle h, Offset offset) -> Result<LogMarks> {
        Result<LogMarks> marks = logs_.ToggleMark(h, offset);
        if (marks) keepLogMarks(h);
        return marks;
      }));
  // Marks are kept before Close because Stat and Marks need the handle still open. journalLog runs
  // even when Close fails; after a close its task finds no edits and removes the log's journal
  // entry.
  add("CloseLog", MakeBinding([this](Handle h) {
        keepLogMarks(h);
        Error e = logs_.Close(h);
        journalLog(h);  // closed: its edits were let go
        return e;
      }));
  add("LogLineAt", MakeBinding([this](Handle h, Offset off) { return logs_.LineAt(h, off); }));
  add("LogLineOffset", MakeBinding([this](Handle h, int64_t line) { return logs_.OffsetOfLine(h, line); }));
  add("LogOffsetOfTime",
      MakeBinding([this](Handle h, const std::string& query) { return logs_.OffsetOfTime(h, query); }));
  add("SetLogEncoding", MakeBinding([this](Handle h, const std::string& enc) { return logs_.SetEncoding(h, enc); }));
  // Writes the page's text directly, with no overwrite check; the page asks ConfirmOverwrite first
  // when it needs to.
  add("SaveFile",
      MakeBinding([](const std::string& p, const std::string& content) { return files::Write(p, content); }));
  add("SaveFileAs", MakeBinding([this](const std::string& content) { return saveFileAs(content); }));
  add("CheckFile", MakeBinding([](const std::string& p) { return files::State(p); }));
  add("ResolveResource", MakeBinding([](const std::string& documentPath, const std::string& reference) {
        return files::ResourceDataURL(documentPath, reference);
      }));
  add("OpenLink", MakeBinding([this](const std::string& documentPath, const std::string& reference) {
        return openLink(documentPath, reference);
      }));
  add("SaveLinkAs", webview::MakeAsyncBinding(
                        [this](const std::string& documentPath, const std::string& reference, webview::Reply reply) {
                          // Success and a cancelled dialog both reply null; only a real error
                          // reaches the page as an error.
                          saveLinkAs(documentPath, reference, [reply = std::move(reply)](const Error& e) {
                            if (e) return reply(e);
                            reply(json::Value(nullptr));
                          });
                        }));
  add("ShowContextMenu", MakeBinding([this](const window::ContextMenuOptions& options) {
        return window::ShowContextMenu(w_ ? w_->Window() : nullptr, options);
      }));
  add("ConfirmDiscard", MakeBinding([this](const std::string& name) {
        return message("Discard unsaved changes in " + name + "?", "Unsaved changes", Buttons::YesNo,
                       {.yes = "_Discard", .no = "_Cancel", .defaultAnswer = kAnswerNo}) == kAnswerYes;
      }));
  // Closing one document with unsaved changes: the same three answers as closing the window.
  add("ConfirmCloseDocument", MakeBinding([this](const std::string& name) -> std::string {
        // Any answer other than Yes or No, such as the box being dismissed, comes back as
        // "cancel".
        const int answer = message("Save changes to " + name + " before closing it?", "Unsaved changes",
                                   Buttons::YesNoCancel, {.yes = "_Save", .no = "Do_n't Save", .cancel = "_Cancel"});
        return answer == kAnswerYes ? "save" : answer == kAnswerNo ? "discard" : "cancel";
      }));
  // Reloading a document with changes of its own throws them away: the question says so.
  add("ConfirmReloadChanged", MakeBinding([this](const std::string& name) {
        return message(name +
                           " was changed by another application. Reload it from disk?\n\n"
                           "Your unsaved changes in it will be lost.",
                       "File changed", Buttons::YesNo,
                       {.yes = "_Reload", .no = "_Keep My Version", .defaultAnswer = kAnswerNo}) == kAnswerYes;
      }));
  add("ConfirmReload", MakeBinding([this](const std::string& name) {
        return message(name + " was changed by another application. Reload it from disk?", "File changed",
                       Buttons::YesNo,
                       {.yes = "_Reload", .no = "_Keep My Version", .defaultAnswer = kAnswerNo}) == kAnswerYes;
      }));
  // A failed save of a log leaves the user's edits only in the window: the reason must not be missed.
  add("ShowSaveError", MakeBinding([this](const std::string& name, const std::string& reason) {
        MessageBox(w_ ? w_->Window() : nullptr, "Could not save " + name + ":\n\n" + reason, "Save failed", Buttons::OK,
                   true);
      }));
  // What a middle click over an editor pastes; the page cannot read it itself.
  add("ReadPrimarySelection",
      MakeBinding([this]() { return window::ReadPrimarySelection(w_ ? w_->Window() : nullptr); }));
  // Asked by the page before a save would replace what another program wrote.
  add("ConfirmOverwrite", MakeBinding([this](const std::string& name) {
        return message(name + " was changed by another application. Overwrite it with your version?", "File changed",
                       Buttons::YesNo,
                       {.yes = "_Overwrite", .no = "_Cancel", .defaultAnswer = kAnswerNo}) == kAnswerYes;
      }));
  // A settings file that fails to load is answered with the defaults. updatesSetUp is added after
  // the lock is released.
  add("GetPreferences", MakeBinding([this]() {
        json::Value v;
        {
          std::lock_guard lock(settingsMu_);
          auto cfg = settings::Load();
          const settings::Config c = cfg.ok() ? cfg.value() : settings::Defaults();
          v = ToJSON(PagePreferences{c.Preferences, c.Updater.Enabled});
        }
        // Not a preference: what the build can do, so the page never asks for
        // a check that could only fail. The page does not send it back.
        v["updatesSetUp"] = updater_->UpdatesSetUp();
        return v;
      }));
  // Unlike GetPreferences, a failed load returns the error and writes nothing. The other sections
  // of the loaded file, such as the window and logs settings, are written back untouched.
  add("SavePreferences", MakeBinding([this](const PagePreferences& p) -> Error {
        std::lock_guard lock(settingsMu_);
        auto cfg = settings::Load();
        if (!cfg.ok()) return cfg.error();
        cfg->Preferences = settings::NormalizePreferences(p.Preferences);
        cfg->Updater.Enabled = p.CheckForUpdates;
        return settings::Save(cfg.value());
      }));
  // Saved by the page whenever its tabs change; read once at start.
  add("GetSession", MakeBinding([this]() {
        std::lock_guard lock(settingsMu_);
        return ToJSON(LoadSession());
      }));
  add("SaveSession", MakeBinding([this](const Session& s) -> Error {
        std::lock_guard lock(settingsMu_);
        // Kept so that saveSessionAtEnd can write the last session once more when the loop stops.
        lastSession_ = s;
        return SaveSession(s, sessionWindow_, true);
      }));
  // Read once when the page starts; saved by it after each change to the rules.
  add("GetHighlighters", MakeBinding([this]() {
        std::lock_guard lock(settingsMu_);
        return LoadHighlighters();
      }));
  add("SaveHighlighters", MakeBinding([this](const std::vector<HighlighterRule>& rules) -> Error {
        std::lock_guard lock(settingsMu_);
        return SaveHighlighters(rules);
      }));
  add("CheckApplicationUpdate", MakeBinding([this](bool automatic) { return checkApplicationUpdate(automatic); }));
  add("InstallApplicationUpdate", MakeBinding([this]() { return updater::ToJSON(installApplicationUpdate()); }));
  add("SetDirty", MakeBinding([this](bool dirty) { setDirty(dirty); }));
  add("SetBrowserFindEnabled", MakeBinding([this](bool enabled) {
        browserFindEnabled_.store(enabled);
        if (w_) window::SyncBrowserFind(*w_, enabled);
      }));
  add("WindowMinimize", MakeBinding([this]() {
        if (w_) window::Minimize(*w_);
      }));
  add("WindowToggleMaximize", MakeBinding([this]() { return w_ ? window::ToggleMaximized(*w_) : false; }));
  add("WindowClose", MakeBinding([this]() { RequestClose(); }));
  add("WindowDrag", MakeBinding([this]() {
        if (w_) window::Drag(*w_);
      }));
  add("WindowResize", MakeBinding([this](double hit) {
        // Fractions are dropped; negative and out-of-range codes do nothing.
        if (w_ && hit >= 0 && hit < 4294967296.0) window::Resize(*w_, static_cast<unsigned>(hit));
      }));
  add("CloseAfterSave", MakeBinding([this]() { closeAfterSave(); }));
  // Unsaved documents, kept so that a crash or a kill loses none of them.
  add("GetRecoveredDocuments", webview::MakeAsyncBinding([this](webview::Reply reply) {
        // recoveredDocuments reads recovery_, so it runs on the journal queue and replies from
        // there.
        journal_.Post([this, reply = std::move(reply)] { reply(recoveredDocuments()); });
      }));
  add("WriteRecoveredDocument", webview::MakeAsyncBinding([this](RecoveredDocument doc, webview::Reply reply) {
        writeRecoveredDocument(std::move(doc), std::move(reply));
      }));
  add("GetRecoveredLogs", webview::MakeAsyncBinding([this](webview::Reply reply) {
        journal_.Post([this, reply = std::move(reply)] {
          json::Value paths = json::Value::array();
          if (recovery_) {
            for (const std::string& p : RecoveredLogPaths(recovery_->Adopted())) paths.push_back(p);
          }
          reply(paths);
        });
      }));
  add("DropRecoveredDocument", webview::MakeAsyncBinding([this](const std::string& key, webview::Reply reply) {
        dropRecoveredDocument(key, std::move(reply));
      }));
  // The page's answer to an ending signal: the journal holds everything now.
  add("RecoveryFlushed", MakeBinding([this]() {
        // Outside a signal-driven ending this call does nothing.
        if (endingBySignal_.load() && w_) w_->Terminate();
      }));
  // Export of a Markdown document: the page assembles the HTML, the host asks where it goes and writes or prints it.
  add("ChooseExportFile", MakeBinding([this](const std::string& format,
                                             const std::string& documentPath) -> Result<std::optional<std::string>> {
        // An unknown format returns an error before any dialog opens. A cancelled dialog returns
        // an empty optional, not an error.
        auto f = ParseExportFormat(format);
        if (!f) return f.error();
        const window::DialogResult r =
            window::fileDialog(w_ ? w_->Window() : nullptr, exportDialog(*f, ExportSuggestion(documentPath, *f)),
                               [this](const std::string& line) { logger_.Debugf("{}", line); });
        if (r.error) return r.error;
        if (r.cancelled) return std::optional<std::string>();
        return std::optional<std::string>(r.path);
      }));
  add("WriteExportFile",
      MakeBinding([](const std::string& p, const std::string& html) { return WriteExportedFile(p, html); }));
  add("PrintExportFile",
      webview::MakeAsyncBinding([](const std::string& p, const std::string& html, webview::Reply reply) {
        PrintHtmlToPdf(html, p, [reply = std::move(reply)](const Error& e) {
          if (e) return reply(e);
          reply(json::Value(nullptr));
        });
      }));
  return t;
}

// Reads under settingsMu_ like every settings access. A load failure is returned as an error here,
// not replaced by defaults.
Result<bool> Application::updaterEnabled() {
  std::lock_guard lock(settingsMu_);
  auto cfg = settings::Load();
  if (!cfg) return cfg.error();
  return cfg->Updater.Enabled;
}

// The checks run in order: settings readable, updater enabled, updates set up, then a check is
// started. A refusal at any step returns ok false and started false.
json::Value Application::checkApplicationUpdate(bool automatic) {
  auto enabled = updaterEnabled();
  if (!enabled) return updateCheckStart(false, false, enabled.error().message());
  if (!enabled.value()) {
    logger_.Warnf("[Updater] Update check request ignored because updater is disabled");
    return updateCheckStart(false, false, "updater is disabled");
  }
  // Before the hourly limit: a refused request must not count as the hour's check.
  if (!updater_->UpdatesSetUp()) {
    logger_.Infof("[Updater] Update check request ignored because updates are not set up for this build");
    return updateCheckStart(false, false, std::string(updater::kUpdatesNotSetUp));
  }
  updater::CheckResult initial;
  std::shared_ptr<updater::CheckQueue> queue;
  if (automatic) {
    // TryAutoCheck decides from the current time whether this automatic check may run. It calls
    // the lambda to start one, and the lambda's Error tells it whether the start failed.
    auto started = updater::TryAutoCheck(std::chrono::system_clock::now(), [&]() -> Error {
      std::tie(initial, queue) = updater_->StartCheck(std::stop_token{});
      return initial.OK ? Error() : Error(initial.Message);
    });
    if (!started) return updateCheckStart(false, false, started.error().message());
    // The automatic check was not due: reported as ok but not started.
    if (!started.value()) return updateCheckStart(true, false, "");
  } else {
    std::tie(initial, queue) = updater_->StartCheck(std::stop_token{});
    if (!initial.OK) return updateCheckStart(false, false, initial.Message);
  }
  // The thread blocks on the queue until a result arrives and then pushes it to the page. An empty
  // receive dispatches nothing.
  std::thread([this, queue] {
    if (auto result = queue->Receive()) dispatchApplicationUpdateCheckResult(*result);
  }).detach();
  return updateCheckStart(true, true, initial.Message);
}

// w_ and closing_ are read under mu_ because this runs on the detached update thread.
void Application::dispatchApplicationUpdateCheckResult(const updater::CheckResult& result) {
  webview::WebView* w = nullptr;
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    w = w_.get();
    closing = closing_;
  }
  if (closing || !w) {
    logger_.Debugf("[Updater] Update check result skipped because the application window is closed");
    return;
  }
  auto detail = json::Marshal(updater::ToJSON(result));
  if (!detail) {
    logger_.Warnf("[Updater] Failed to marshal update check result: {}", detail.error());
    return;
  }
  logger_.Debugf("[Updater] Dispatching update check result");
  const std::string script =
      "window.dispatchEvent(new CustomEvent(\"application-update-check-result\", { detail: " + detail.value() + " }));";
  // Eval runs inside Dispatch, on the web view's own loop rather than on this thread. The script
  // is captured by value because the lambda runs after this function returns.
  w->Dispatch([w, script] { w->Eval(script); });
}

// Gated the same way as a check: settings readable, updater enabled, updates set up.
updater::InstallResult Application::installApplicationUpdate() {
  auto enabled = updaterEnabled();
  if (!enabled) return {false, enabled.error().message()};
  if (!enabled.value()) {
    logger_.Warnf("[Updater] Update installation request ignored because updater is disabled");
    return {false, "updater is disabled"};
  }
  // Installing would end every other window for an updater that refuses every release.
  if (!updater_->UpdatesSetUp()) {
    logger_.Infof("[Updater] Update installation request ignored because updates are not set up for this build");
    return {false, std::string(updater::kUpdatesNotSetUp)};
  }
  return updater_->Install();
}

// Stops at the first failed bind and names the method in the error. Bindings made before it stay
// bound.
Error Application::bind() {
  auto table = bridgeTable();
  for (auto& [name, binding] : table) {
    if (Error e = w_->Bind(name, std::move(binding))) return e.Wrap("bind " + name);
  }
  logger_.Debugf("JavaScript bridge registered: methods={}", table.size());
  return {};
}

void Application::installRuntimeInstrumentation() {
  const std::string script(runtimeInstrumentationScript());
  // Init registers the script for every later page load; Eval runs it on the page already loaded.
  w_->Init(script);
  w_->Eval(script);
  // The start-file script is only registered, so it runs when the page loads. With no initial file
  // it is empty and nothing is added.
  if (const std::string start = StartFileScript(initial_); !start.empty()) w_->Init(start);
}

Application::~Application() {
  // Set before the join, so downloads given &stopping_ can see the shutdown. Destroying each
  // jthread requests its stop, which also ends the signal watchdog's wait at once.
  stopping_.store(true);
  std::lock_guard lock(workersMu_);
  workers_.clear();  // joins
}

namespace {

uintptr_t ownerNumber(void* window) {
  // The owner window as a plain number, for the debug log lines.
  return reinterpret_cast<uintptr_t>(window);
}

}  // namespace

Result<std::optional<files::MarkdownFile>> Application::openFile() {
  void* owner = w_ ? w_->Window() : nullptr;
  logger_.Debugf("SelectMarkdownFile call: owner={}", ownerNumber(owner));
  const window::DialogResult r =
      window::SelectMarkdownFile(owner, [this](const std::string& line) { logger_.Debugf("{}", line); });
  if (r.error) {
    logger_.Errorf("SelectMarkdownFile return: cancelled={} selected={} error={}", r.cancelled, !r.path.empty(),
                   r.error);
    return r.error;
  }
  logger_.Debugf("SelectMarkdownFile return: cancelled={} selected={} error={}", r.cancelled, !r.path.empty(), r.error);
  // A cancelled dialog is not an error: the page gets an empty optional.
  if (r.cancelled) return std::optional<files::MarkdownFile>();
  // Any file the dialog returns opens: Markdown as a document, the rest as a log.
  auto file = readFile(r.path);
  if (!file) return file.error();
  return std::optional<files::MarkdownFile>(std::move(file.value()));
}

Result<files::MarkdownFile> Application::readFile(const std::string& p) {
  // Files that IsLogPath accepts are only described, to be opened through the log store later; the
  // rest are read whole.
  return files::IsLogPath(p) ? files::DescribeLog(p) : files::Read(p);
}

Result<std::optional<files::MarkdownFile>> Application::saveFileAs(const std::string& content) {
  void* owner = w_ ? w_->Window() : nullptr;
  logger_.Debugf("SaveMarkdownFile call: owner={}", ownerNumber(owner));
  const window::DialogResult r =
      window::SaveMarkdownFile(owner, "document.md", [this](const std::string& line) { logger_.Debugf("{}", line); });
  if (r.error) {
    logger_.Errorf("SaveMarkdownFile return: cancelled={} selected={} error={}", r.cancelled, !r.path.empty(), r.error);
    return r.error;
  }
  logger_.Debugf("SaveMarkdownFile return: cancelled={} selected={} error={}", r.cancelled, !r.path.empty(), r.error);
  if (r.cancelled) return std::optional<files::MarkdownFile>();
  auto file = files::Write(r.path, content);
  if (!file) return file.error();
  return std::optional<files::MarkdownFile>(std::move(file.value()));
}

Result<std::optional<uint64_t>> Application::startLogSaveAs(uint64_t handle) {
  auto info = logs_.Stat(handle);
  if (!info) return info.error();
  // The dialog starts from the log's current path. A cancelled dialog returns an empty optional
  // and starts no save job.
  const window::DialogResult r = window::SaveLogFile(w_ ? w_->Window() : nullptr, info->Path,
                                                     [this](const std::string& line) { logger_.Debugf("{}", line); });
  if (r.error) return r.error;
  if (r.cancelled) return std::optional<uint64_t>();
  auto job = logs_.StartSave(handle, r.path);
  if (!job) return job.error();
  return std::optional<uint64_t>(job.value());
}

Result<std::optional<files::MarkdownFile>> Application::openLink(const std::string& documentPath,
                                                                 const std::string& reference) {
  using Opened = std::optional<files::MarkdownFile>;
  // No target at all returns an empty optional. A local target that is a supported document opens
  // inside the application.
  auto link = resolveLinkTarget(documentPath, reference);
  if (!link) return link.error();
  if (!link->target) return Opened();
  const linkTarget& target = *link->target;
  if (target.local) {
    if (files::IsSupportedDocument(target.value)) {
      auto file = readFile(target.value);
      if (!file) return file.error();
      return Opened(std::move(file.value()));
    }
    // Other local targets must exist and must not be directories before the shell is asked to open
    // them. Non-local targets go to the shell directly.
    const files::io::StatResult st = files::io::Stat(target.value);
    if (st.error) return Errorf("open relative link: stat {}: {}", target.value, st.error.message());
    if (st.info.directory) return Error("relative link points to a directory");
  }
  if (Error e = openShell(w_ ? w_->Window() : nullptr, target)) return e;
  return Opened();
}

void Application::saveLinkAs(const std::string& documentPath, const std::string& reference,
                             std::function<void(Error)> done) {
  // Every path through this method calls done exactly once: the early returns directly, a started
  // download from its worker thread.
  auto link = resolveLinkTarget(documentPath, reference);
  if (!link) return done(link.error());
  // mailto links are refused whatever the case of the scheme, compared with EqualFold.
  if (!link->target || path::EqualFold(link->ref.scheme, "mailto")) return done(Error("this link cannot be saved"));
  // Copied, not referenced, because the worker thread uses it after link goes away.
  const linkTarget target = *link->target;
  if (target.local) {
    const files::io::StatResult st = files::io::Stat(target.value);
    if (st.error) return done(Errorf("save relative link: stat {}: {}", target.value, st.error.message()));
    if (st.info.directory) return done(Error("relative link points to a directory"));
  }
  const window::DialogResult r = window::SaveLinkFile(w_ ? w_->Window() : nullptr, linkFileName(link->ref, target),
                                                      [this](const std::string& line) { logger_.Debugf("{}", line); });
  if (r.error) return done(r.error);
  if (r.cancelled) return done(Error());
  // A download may take long or hang on a dead server: it runs on a thread of
  // its own, and the window goes on answering the page meanwhile.
  std::lock_guard lock(workersMu_);
  // The worker is added under workersMu_, so the destructor's join waits for it. &stopping_ lets
  // saveLinkTarget see that the application is ending.
  workers_.emplace_back([this, target, destination = r.path, done = std::move(done)] {
    Error e = saveLinkTarget(target, destination, downloadLimits{}, &stopping_);
    if (e) logger_.Warnf("save link {}: {}", Quote(destination), e);
    done(e);
  });
}

void Application::setDirty(bool dirty) {
  std::lock_guard lock(mu_);
  dirty_ = dirty;
}

int Application::message(const std::string& text, const std::string& title, Buttons buttons, const Verbs& verbs) {
  return MessageBox(w_ ? w_->Window() : nullptr, text, title, buttons, false, verbs);
}

// dirty_ is read under mu_, but the question is asked with the lock released. On Yes the page
// saves and calls CloseAfterSave itself. Cancel or any other answer keeps the window open.
void Application::RequestClose() {
  bool dirty = false;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    dirty = dirty_;
  }
  if (dirty) {
    const int answer = message("Save changes before closing Tavlo?", "Unsaved changes", Buttons::YesNoCancel,
                               {.yes = "_Save", .no = "Do_n't Save", .cancel = "_Cancel"});
    if (answer == kAnswerYes) {
      if (w_) w_->Eval("window.dispatchEvent(new Event('tavlo-save-and-close'))");
      return;
    }
    if (answer != kAnswerNo) return;
  }
  closeAfterSave();
}

// Only the first call does anything. userClosed_ tells Run that the recovery journal may be
// cleared. Terminate is dispatched onto the web view's loop.
void Application::closeAfterSave() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    dirty_ = false;
    closing_ = true;
    userClosed_ = true;
  }
  persistWindowState();
  if (w_) {
    webview::WebView* w = w_.get();
    w_->Dispatch([w] { w->Terminate(); });
  }
}

// A second signal ends the loop at once. The first sets closing_, so RequestClose and update
// results are ignored, and asks the page to flush its unsaved work. userClosed_ stays false, so
// the journal survives for the next start.
void Application::EndBySignal(int signal) {
  if (!w_) return;
  if (endingBySignal_.exchange(true)) {
    logger_.Infof("signal {} received again: ending now", signal);
    w_->Terminate();
    return;
  }
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  logger_.Infof("signal {} received: keeping unsaved work and ending", signal);
  w_->Eval("window.dispatchEvent(new Event('tavlo-flush-recovery'))");
  // A page that is still loading, or hung, cannot answer.
  webview::WebView* w = w_.get();
  std::lock_guard lock(workersMu_);
  // The predicate is always false, so the wait ends only after 3 seconds or on a stop request from
  // the destructor. Only the timeout terminates the window; RecoveryFlushed usually ends it first.
  workers_.emplace_back([w](const std::stop_token& stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock wait(m);
    cv.wait_for(wait, stop, std::chrono::seconds(3), [] { return false; });
    if (!stop.stop_requested()) w->Dispatch([w] { w->Terminate(); });
  });
}

// Runs on the journal queue. A document is marked changed when its recorded inode and device no
// longer match the file, or when the file's time differs from the one the page held. Inode 0 means
// none was recorded, so only the time is compared. A failed stat leaves changed false.
json::Value Application::recoveredDocuments() {
  json::Value list = json::Value::array();
  if (!recovery_) return list;
  for (RecoveredDocument& d : RecoveredDocuments(recovery_->Adopted())) {
    // Whether the file is no longer the one the document came from: another
    // program wrote or replaced it since.
    bool changed = false;
    if (!d.Path.empty() && d.ModifiedNS != 0) {
      bool missing = false;
      Result<FileAttrs> attrs = statLogPath(d.Path, &missing);
      if (attrs) {
        const bool otherFile = d.Inode != 0 && (attrs->dev != d.Device || attrs->ino != d.Inode);
        changed = otherFile || !samePageTime(attrs->modifiedNS, d.ModifiedNS);
      }
    }
    json::Value v = ToJSON(d);
    // Device and inode stay in the journal entry but are not sent to the page.
    v.erase("device");
    v.erase("inode");
    v["changed"] = changed;
    list.push_back(std::move(v));
  }
  return list;
}

void Application::writeRecoveredDocument(RecoveredDocument doc, webview::Reply reply) {
  // The key is checked before anything is queued. WrittenMS is stamped on the calling thread, in
  // milliseconds since the epoch.
  auto name = DocumentJournalName(doc.Key);
  if (!name) return reply(name.error());
  doc.WrittenMS = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  journal_.Post([this, doc = std::move(doc), name = std::move(name.value()), reply = std::move(reply)]() mutable {
    if (!recovery_) return reply(recoveryError_);
    // The identity of the file the document came from, while it is still that version.
    if (!doc.Path.empty() && doc.ModifiedNS != 0) {
      Result<FileAttrs> attrs = statLogPath(doc.Path);
      if (attrs && samePageTime(attrs->modifiedNS, doc.ModifiedNS)) {
        doc.Device = attrs->dev;
        doc.Inode = attrs->ino;
      }
    }
    auto text = json::Marshal(ToJSON(doc));
    if (!text) return reply(text.error());
    if (Error e = recovery_->Put(name, text.value())) return reply(e.Wrap("keep unsaved work for recovery"));
    reply(json::Value(nullptr));
  });
}

void Application::dropRecoveredDocument(const std::string& key, webview::Reply reply) {
  auto name = DocumentJournalName(key);
  if (!name) return reply(name.error());
  journal_.Post([this, name = std::move(name.value()), reply = std::move(reply)] {
    // With no journal there is nothing to remove, so this counts as success.
    if (!recovery_) return reply(json::Value(nullptr));
    if (Error e = recovery_->Remove(name)) return reply(e);
    reply(json::Value(nullptr));
  });
}

// Coalesces writes: a handle already in logsToJournal_ has a task queued that has not yet read the
// edits. The task takes the handle out before reading them, so an edit that comes later queues a
// new task. Three quick Replace calls before the queue runs give one write holding all three.
void Application::journalLog(uint64_t handle) {
  {
    std::lock_guard lock(journalMu_);
    if (!logsToJournal_.insert(handle).second) return;  // a write is on its way and will see this edit
  }
  journal_.Post([this, handle] {
    {
      std::lock_guard lock(journalMu_);
      logsToJournal_.erase(handle);
    }
    if (!recovery_) return;
    Result<std::optional<LogEdits>> edits = logs_.Edits(handle);
    auto last = logJournalNames_.find(handle);
    // An empty name means no edits: none made, saved, or the log closed. Any entry written earlier
    // under another name is removed then.
    std::string name = edits && edits->has_value() ? LogJournalName((*edits)->Path) : "";
    if (last != logJournalNames_.end() && last->second != name) {
      if (Error e = recovery_->Remove(last->second)) logger_.Warnf("[Logs] recovery journal: {}", e);
      logJournalNames_.erase(last);
    }
    if (name.empty()) return;
    auto text = json::Marshal(ToJSON(**edits));
    Error e = text ? recovery_->Put(name, text.value()) : text.error();
    // On failure the name is not recorded, so the next task does not remove an entry that was
    // never written.
    if (e) {
      logger_.Errorf("[Logs] unsaved edits of {} cannot be kept for recovery: {}", (*edits)->Path, e);
      return;
    }
    logJournalNames_[handle] = name;
  });
}

// Blocks the calling thread until the journal queue has looked the entry up. found and name are
// captured by reference and stay valid because kept.get() waits for that task.
void Application::restoreLogEdits(LogInfo& info) {
  const std::string name = LogJournalName(info.Path);
  std::promise<std::optional<std::string>> found;
  std::future<std::optional<std::string>> kept = found.get_future();
  journal_.Post([this, &found, &name] {
    std::optional<std::string> text;
    if (recovery_) {
      auto it = recovery_->Adopted().find(name);
      if (it != recovery_->Adopted().end()) text = it->second;
    }
    found.set_value(std::move(text));
  });
  const std::optional<std::string> text = kept.get();
  if (!text) return;
  LogEdits edits;
  auto v = json::Parse(*text);
  Result<LogInfo> applied = Error("the kept edits are damaged");
  // Decode returns an Error, so !Decode means success. Edits whose recorded path differs from the
  // opened one are treated as damaged.
  if (v && !Decode(*v, edits) && edits.Path == info.Path) applied = logs_.ApplyEdits(info.Handle, edits);
  if (applied) {
    logger_.Infof("[Logs] unsaved edits of {} recovered", info.Path);
    info = *applied;
    // Writing the entry again under this handle makes it the running window's entry, which saves
    // and closes will later remove.
    journalLog(info.Handle);  // now this window's to keep
    return;
  }
  logger_.Warnf("[Logs] unsaved edits of {} not recovered: {}", info.Path, applied.error().message());
  std::promise<Result<std::string>> moved;
  std::future<Result<std::string>> where = moved.get_future();
  // Edits that cannot be applied are moved aside instead of left to fail again. If that move
  // fails, the message leaves out their location.
  journal_.Post([this, &moved, &name] {
    moved.set_value(recovery_ ? recovery_->KeepAside(name) : Result<std::string>(Error("no journal")));
  });
  const Result<std::string> aside = where.get();
  message("Tavlo ended before your edits to " + info.Name + " were saved, but the file has changed since (" +
              applied.error().message() + "), so they cannot be put back." +
              (aside ? "\n\nThey are kept in " + aside.value() : ""),
          "Unsaved edits not restored", Buttons::OK);
}

void Application::saveSessionAtEnd() {
  std::lock_guard lock(settingsMu_);
  // A page that never got as far as saving its tabs has nothing to add.
  if (!lastSession_) return;
  if (Error e = SaveSession(*lastSession_, sessionWindow_, false)) logger_.Warnf("save session at the end: {}", e);
}

void Application::persistWindowState() {
  std::lock_guard lock(settingsMu_);
  // Needs a live native window: called after Destroy, nothing is saved. Bounds that UsableBounds
  // rejects are not stored either.
  if (!w_ || !w_->Window()) return;
  auto bounds = window::WindowRestoreBounds(*w_);
  if (!bounds || !window::UsableBounds(bounds->Width, bounds->Height)) return;
  auto loaded = settings::Load();
  // Only the window section is replaced; a failed save is ignored.
  settings::Config cfg = loaded.ok() ? loaded.value() : settings::Defaults();
  cfg.Window = settings::WindowState{bounds->X, bounds->Y, bounds->Width, bounds->Height};
  (void)settings::Save(cfg);
}

Error Application::Run() {
  // 2-5: settings and the diagnostic log.
  auto loaded = settings::Load();
  // A failed load falls back to the defaults. The warning comes only after the logger has been
  // configured from those settings.
  const settings::Config cfg = loaded.ok() ? loaded.value() : settings::Defaults();
  logger::Configure(cfg.Logs);
  logger_ = logger::Tavlo();
  updater::SetLogger(logger_);
  updater_->SetLogs(cfg.Logs);
  if (!loaded.ok()) logger_.Warnf("settings load failed; using defaults: {}", loaded.error());
  logger_.Infof("application starting: frontend_url={} version={} files={} bytes={} initial_file={} log={}",
                frontend_.URL, frontend_.Version, frontend_.FileCount, frontend_.TotalBytes, initial_.has_value(),
                path::Join(logger::Directory(), "tavlo.log"));

  // The browser comes first: its web process takes longer to get ready than
  // all the rest of the start, and it boots while the host goes on. Whatever
  // the page does not need before it loads (the window's frame and icon, the
  // file associations) follows the navigation.
  // Before the page can ask for what an earlier window left unsaved.
  journal_.Post([this] {
    // Queued before the web view exists, so the recovery folder is open before the page can ask
    // for recovered work. A failure is kept in recoveryError_, which writeRecoveredDocument
    // replies with.
    auto root = RecoveryRoot();
    auto folder = root ? RecoveryFolder::Open(root.value()) : Result<std::unique_ptr<RecoveryFolder>>(root.error());
    if (!folder) {
      recoveryError_ = folder.error().Wrap("unsaved work cannot be kept for recovery");
      logger_.Errorf("{}", recoveryError_);
      return;
    }
    recovery_ = std::move(folder.value());
    logger_.Infof("recovery journal: folder={} adopted={}", recovery_->Path(), recovery_->Adopted().size());
  });

  window::EnableDPIAwareness();
  webview::WebViewOptions options;
  // A directory that cannot be created ends Run before any window exists.
  if (auto folder = webviewDataFolder()) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return Errorf("create web view data directory: mkdir {}: {}", *folder, ec.message());
    options.DataPath = *folder;
  }
  options.Debug = envIsOne("TAVLO_DEBUG");
  options.Automation = envIsOne("TAVLO_AUTOMATION");
  options.AutoFocus = true;
  options.WindowOptions = initialWindowOptions(cfg.Window, window::IsRectVisible);

  // 10-11. Without a display there is no window to create at all.
  if (Error e = webview::OpenDisplay()) return e.Wrap("create web view window");
  w_ = webview::NewWithOptions(options);
  if (!w_) return Error("create web view window: WebKitGTK 4.1 is required");
  logger_.Debugf("web view created: window={} data_dir={}", fmt::ptr(w_->Window()), options.DataPath);
  // Used for every failure after the web view exists, so the window is destroyed before the error
  // returns.
  auto fail = [this](Error e) {
    w_->Destroy();
    return e;
  };
  if (!w_->Window()) return fail(Error("web view window did not provide a window handle"));

  // 12: the front-end origin, answered from memory.
  w_->SetWebResourceRequestedHandler(
      [fe = frontend_](const webview::WebResourceRequest& r) { return fe.HandleWebResource(r); });
  if (Error e =
          w_->AddWebResourceRequestedFilter(std::string(webassets::kOrigin) + "/*", webview::WebResourceContext::All)) {
    return fail(e.Wrap("register frontend resource filter"));
  }

  // 13-16.
  if (Error e = bind()) return fail(e);
  if (Error e = window::DisableBrowserZoom(*w_)) return fail(e);
  if (Error e = window::DisableBrowserAcceleratorKeys(*w_)) return fail(e);
  if (Error e = window::EnableBrowserFindAccelerators(*w_, [this] { return browserFindEnabled_.load(); })) {
    return fail(e);
  }
  if (Error e = window::FollowPageTitle(*w_)) return fail(e);
  installRuntimeInstrumentation();
  // Reports through the page's ReportRuntimeEvent only when the page defines it, and a rejected
  // promise is swallowed.
  Error navErr = window::ConfigureNavigationCompleted(*w_, [this] {
    logger_.Debugf("navigation completed");
    w_->Eval(
        "if (typeof window.ReportRuntimeEvent === 'function') { "
        "Promise.resolve(window.ReportRuntimeEvent('navigation-completed', String(window.location.href)))"
        ".catch(function() {}); }");
  });
  if (navErr) return fail(navErr.Wrap("configure navigation observer"));

  // Nothing reaches the page before the loop runs, so the frame and the icon
  // applied after the navigation has been started are in place before it.
  logger_.Debugf("navigation starting: url={}", frontend_.URL);
  w_->Navigate(frontend_.URL);

  // The custom close control goes through RequestClose, so it asks the same unsaved-changes
  // question as every other close.
  if (Error e = window::ApplyChrome(*w_, window::kMinWidth, window::kMinHeight, [this] { RequestClose(); })) {
    return fail(e.Wrap("apply window chrome"));
  }
  if (Error e = window::ApplyIcon(*w_, window::kApplicationIcon)) return fail(e.Wrap("apply window icon"));

  // Writing the desktop entries and refreshing the desktop database takes a
  // few hundred milliseconds when anything changed; the window need not wait.
  {
    std::lock_guard lock(workersMu_);
    // Joined by the destructor like every worker. A failure is only logged.
    workers_.emplace_back([this] {
      if (auto changed = registerFileAssociations(); !changed) {
        logger_.Errorf("file association registration failed: {}", changed.error());
      } else if (changed.value()) {
        logger_.Infof("file association registration updated");
      }
    });
  }

  WatchEndSignals([this](int signal) { EndBySignal(signal); });
  // Blocks until Terminate ends the loop, either from closeAfterSave, a second signal,
  // RecoveryFlushed or the watchdog.
  w_->Run();

  // 21-25.
  journal_.Drain();
  bool userClosed = false;
  {
    std::lock_guard lock(mu_);
    userClosed = userClosed_;
  }
  // Only a close the user asked for clears the journal. An ending by signal keeps everything for
  // the next start to adopt.
  if (userClosed) {
    journal_.Post([this] {
      if (recovery_) recovery_->Clear();
    });
    journal_.Drain();
  }
  if (Error e = logs_.CloseAll()) logger_.Warnf("close log files: {}", e);
  saveSessionAtEnd();
  logger_.Infof("message loop stopped");
  // Stops late update results and any download still running, and makes RequestClose and
  // closeAfterSave return at once.
  stopping_.store(true);
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  // Runs before Destroy, while the native window still exists to read bounds from.
  persistWindowState();
  w_->Destroy();
  return {};
}

}  // namespace tavlo::app
