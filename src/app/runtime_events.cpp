/*
 * Turns events reported by the web page into bounded one-line log records, and supplies the script
 * that produces those events. The script, installed once per page, reports drops, load milestones
 * and uncaught errors through window.ReportRuntimeEvent. reportRuntimeEvent passes each of these
 * through runtimeEventRecord, which trims the kind and detail and picks a log level from the kind.
 */
#include <fmt/format.h>

#include "app/application.h"
#include "base/utf8.h"

namespace tavlo::app {

namespace {

// The kind is cut by bytes, the detail by decoded runes.
constexpr size_t kMaxKindBytes = 80;
constexpr size_t kMaxDetailRunes = 2048;

// Only drop-rejected logs as a warning; the listed failure kinds log as errors, and every other
// kind, including drop-imported and the load milestones, as debug.
logger::Level levelOf(std::string_view kind) {
  if (kind == "drop-rejected") return logger::Level::Warning;
  for (std::string_view k : {"drop-error", "bridge-missing", "frontend-error", "resource-error", "bootstrap-error",
                             "context-menu-error", "monaco-worker-error", "unhandled-rejection"}) {
    if (kind == k) return logger::Level::Error;
  }
  return logger::Level::Debug;
}

}  // namespace

std::pair<logger::Level, std::string> runtimeEventRecord(std::string_view kind, std::string_view detail) {
  kind = kind.substr(0, std::min(kind.size(), kMaxKindBytes));
  std::string clean(detail);
  // Line breaks become spaces so that one event stays one log line.
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Steps through the detail one rune at a time with utf8::DecodeRune until 2048 runes are
  // counted. Example: a 3000-rune detail is cut at the byte offset after rune 2048 and gets "..."
  // appended, while a 2048-rune one is kept whole.
  size_t offset = 0, runes = 0;
  while (offset < clean.size() && runes < kMaxDetailRunes) {
    offset += static_cast<size_t>(utf8::DecodeRune(std::string_view(clean).substr(offset)).size);
    ++runes;
  }
  if (offset < clean.size()) {
    clean.resize(offset);
    clean += "...";
  }
  return {levelOf(kind), fmt::format("frontend event: {}: {}", kind, clean)};
}

void Application::reportRuntimeEvent(const std::string& kind, const std::string& detail) {
  auto [level, text] = runtimeEventRecord(kind, detail);
  logger_.Log(level, std::move(text));
}

std::string_view runtimeInstrumentationScript() {
  // The guard flag makes a second injection do nothing. Drop items wait in __tavloDropQueue until
  // the page sets __tavloDropHandlerReady, and after that go out as tavlo-drop events. The
  // listeners run in the capture phase, so drops are claimed before page handlers and resource
  // load errors, which do not bubble, are still seen. A drop publishes one log item however many
  // non-Markdown files it holds, and each Markdown file separately once it is read; report
  // swallows every failure, so nothing throws from inside the reporters.
  return R"JS((function() {
  if (window.__tavloRuntimeInstalled) return;
  window.__tavloRuntimeInstalled = true;
  if (!Array.isArray(window.__tavloDropQueue)) window.__tavloDropQueue = [];
  window.__tavloDropHandlerReady = false;

  function report(kind, detail) {
    try {
      if (typeof window.ReportRuntimeEvent !== 'function') return;
      var p = window.ReportRuntimeEvent(String(kind), detail ? String(detail) : '');
      if (p && typeof p.catch === 'function') p.catch(function() {});
    } catch (e) {}
  }
  function publish(item) {
    if (window.__tavloDropHandlerReady === true) {
      window.dispatchEvent(new CustomEvent('tavlo-drop', {detail: item}));
    } else {
      window.__tavloDropQueue.push(item);
    }
  }
  function allowCopy(event) {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  }
  // Markdown by its extension; any other file is opened as a log.
  function isMarkdown(name) { return /\.(md|markdown)$/i.test(name); }

  window.addEventListener('dragenter', allowCopy, true);
  window.addEventListener('dragover', allowCopy, true);
  window.addEventListener('drop', function(event) {
    allowCopy(event);
    var list = event.dataTransfer && event.dataTransfer.files ? Array.prototype.slice.call(event.dataTransfer.files) : [];
    if (list.length === 0) {
      publish({kind: 'error', message: 'The dropped item is not a file.'});
      return;
    }
    var logSeen = false;
    list.forEach(function(file) {
      var name = file.name;
      if (!isMarkdown(name)) {
        if (!logSeen) publish({kind: 'log'});
        logSeen = true;
        return;
      }
      file.text().then(function(content) {
        publish({kind: 'file', file: {path: '', name: name, content: content, modifiedNs: 0}});
        report('drop-imported', name);
      }, function(err) {
        var why = err && err.message ? err.message : String(err);
        publish({kind: 'error', message: 'Could not read ' + name + ': ' + why});
        report('drop-error', name + ': ' + why);
      });
    });
  }, true);

  window.addEventListener('error', function(event) {
    var t = event.target;
    if (t && t !== window && (t.src || t.href)) {
      report('resource-error', t.src || t.href);
      return;
    }
    report('frontend-error', event.message + ' @ ' + event.filename + ':' + event.lineno + ':' + event.colno);
  }, true);
  window.addEventListener('unhandledrejection', function(event) {
    var r = event.reason;
    report('unhandled-rejection', r && r.stack ? r.stack : String(r));
  });
  document.addEventListener('DOMContentLoaded', function() {
    report('dom-content-loaded', window.location.href);
  }, {once: true});
  window.addEventListener('load', function() {
    report('window-loaded', window.location.href);
  }, {once: true});
})();)JS";
}

}  // namespace tavlo::app
