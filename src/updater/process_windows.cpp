// tlhelp32.h needs windows.h before it, which the sorted includes below
// would not keep.
// clang-format off
#include "base/sys_io_windows.h"
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "base/path.h"
#include "updater/os.h"
#include "updater/updater.h"

namespace tavlo::updater {

namespace {

std::string listText(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
  return s + "]";
}

// The system's own text for a Win32 error code.
std::string win32Text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string s = n && buf ? sysio::Utf8(std::wstring_view(buf, n)) : std::string();
  LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = fmt::format("Win32 error {}", code);
  return s;
}

std::string lastErrorText() {
  return win32Text(GetLastError());
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  // Closes the handle and tells whether the system accepted that.
  bool close() { return !h_ || CloseHandle(std::exchange(h_, nullptr)); }

 private:
  HANDLE h_ = nullptr;
};

// The null device, for a child's standard streams.
Result<Handle> nullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Error(lastErrorText()).Wrap("open NUL");
  return h;
}

// A pipe whose reading end this process waits on with overlapped reads (so
// that a deadline can interrupt it) and whose writing end a child inherits.
// Anonymous pipes cannot be read that way; a named one with a unique name
// and a single instance can.
struct OutputPipe {
  Handle read;
  Handle write;
};

Result<OutputPipe> outputPipe() {
  static std::atomic<unsigned> serial{0};
  const std::wstring name =
      sysio::Wide(fmt::format("\\\\.\\pipe\\tavlo-updater-{}-{}", GetCurrentProcessId(), serial++));
  OutputPipe p;
  p.read = Handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!p.read) return Error(lastErrorText()).Wrap("pipe");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  p.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!p.write) return Error(lastErrorText()).Wrap("pipe");
  return p;
}

struct Started {
  Handle process;
  Handle thread;
  DWORD pid = 0;
};

// CreateProcessW with the three standard handles (inheritable) and nothing
// else inherited: handles other threads made inheritable meanwhile stay
// with this process. The error reads "fork/exec <exe>: <text>".
Result<Started> createProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                              DWORD flags, HANDLE in, HANDLE out, HANDLE err) {
  const std::wstring application = sysio::WidePath(exe);
  std::wstring commandLine = sysio::Wide(windowsCommandLine(sysio::Utf8(application), args));
  const std::wstring folder = sysio::WidePath(dir);

  HANDLE inherit[3];
  DWORD count = 0;
  for (HANDLE h : {in, out, err}) {
    if (std::find(inherit, inherit + count, h) == inherit + count) inherit[count++] = h;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeBytes(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return Errorf("fork/exec {}: {}", exe, lastErrorText());
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    const std::string text = lastErrorText();
    DeleteProcThreadAttributeList(attributes);
    return Errorf("fork/exec {}: {}", exe, text);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(), &si.StartupInfo, &pi);
  const DWORD createErr = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!ok) return Errorf("fork/exec {}: {}", exe, win32Text(createErr));
  Started s;
  s.process = Handle(pi.hProcess);
  s.thread = Handle(pi.hThread);
  s.pid = pi.dwProcessId;
  return s;
}

// One overlapped read after another on a pipe's reading end, into a string.
struct Reader {
  HANDLE pipe = nullptr;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  char buf[4096];
  bool open = false;
  std::string* into = nullptr;

  // A read that completes at once signals the event as well, so every
  // read is finished the same way.
  void start() {
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    if (ReadFile(pipe, buf, sizeof buf, nullptr, &ov) || GetLastError() == ERROR_IO_PENDING) return;
    // The other end is closed (the child and all it started are gone), or
    // the pipe failed: either way nothing more comes.
    open = false;
  }
  // The read finished: keep what it brought and start the next.
  void finish() {
    DWORD got = 0;
    if (!GetOverlappedResult(pipe, &ov, &got, FALSE)) {
      open = false;
      return;
    }
    into->append(buf, got);
    start();
  }
  // Gives up a pending read; it must be over before the buffer goes away.
  void cancel() {
    if (!open) return;
    DWORD got = 0;
    if (CancelIoEx(pipe, &ov) || GetLastError() != ERROR_NOT_FOUND) GetOverlappedResult(pipe, &ov, &got, TRUE);
    open = false;
  }
};

class runningCheck final : public checkProcess {
 public:
  runningCheck(Started child, Handle job, OutputPipe out, OutputPipe err, Deadline deadline)
      : child_(std::move(child)),
        job_(std::move(job)),
        out_(std::move(out.read)),
        err_(std::move(err.read)),
        deadline_(std::move(deadline)) {}

  int PID() const override { return static_cast<int>(child_.pid); }

  std::pair<processOutput, Error> Wait() override {
    processOutput o;
    Reader readers[2];
    readers[0].pipe = out_.get();
    readers[0].into = &o.Stdout;
    readers[1].pipe = err_.get();
    readers[1].into = &o.Stderr;
    for (auto& r : readers) {
      r.open = true;
      r.start();
    }
    bool killed = false;
    for (;;) {
      HANDLE events[2];
      Reader* which[2];
      DWORD n = 0;
      for (auto& r : readers) {
        if (!r.open) continue;
        events[n] = r.event.get();
        which[n++] = &r;
      }
      // With both pipes closed only the child's end is waited for, still
      // bound to the deadline.
      if (n == 0) events[n++] = child_.process.get();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.At - std::chrono::steady_clock::now());
      // Cancellation is looked at every 100 ms; the deadline exactly.
      const DWORD wait = static_cast<DWORD>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 100)));
      const DWORD r = WaitForMultipleObjects(n, events, FALSE, wait);
      if (deadline_.Exceeded() || deadline_.Stop.stop_requested()) {
        // The whole job: a script's own children would keep the pipes open.
        if (!job_ || !TerminateJobObject(job_.get(), 1)) TerminateProcess(child_.process.get(), 1);
        killed = true;
        break;
      }
      if (events[0] == child_.process.get()) {
        if (r == WAIT_OBJECT_0) break;
      } else if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
        which[r - WAIT_OBJECT_0]->finish();
      }
      if (r == WAIT_FAILED) Sleep(wait);  // the deadline still ends it
    }
    Error err;
    DWORD code = 0;
    if (WaitForSingleObject(child_.process.get(), INFINITE) == WAIT_FAILED) {
      err = Error("wait: " + lastErrorText());
    } else if (!GetExitCodeProcess(child_.process.get(), &code)) {
      err = Error("wait: " + lastErrorText());
    } else if (code != 0) {
      err = killed ? Error("killed") : Errorf("exit status {}", code);
    }
    if (err) {
      sink().Errorf("[Updater] Check process completed with error: pid={} error={}", child_.pid, err);
    } else {
      sink().Debugf("[Updater] Check process completed successfully: pid={}", child_.pid);
    }
    return {o, err};
  }

 private:
  Started child_;
  Handle job_;  // ends whatever the check left running when it closes
  Handle out_, err_;
  Deadline deadline_;
};

// The updater, created suspended in a process group of its own.
class commandProcess final : public processHandle {
 public:
  explicit commandProcess(Started p) : p_(std::move(p)) {}

  int PID() const override { return static_cast<int>(p_.pid); }

  Error Resume() override { return resumeProcess(p_.pid); }

  Error Kill() override {
    if (!p_.process) return Errorf("kill process {}: handle already released", p_.pid);
    if (!TerminateProcess(p_.process.get(), 1)) {
      const DWORD e = GetLastError();
      if (WaitForSingleObject(p_.process.get(), 0) != WAIT_OBJECT_0) {
        return Errorf("kill process {}: {}", p_.pid, win32Text(e));
      }
    }
    WaitForSingleObject(p_.process.get(), 5000);
    return {};
  }

  Error Release() override {
    if (!p_.process.close()) return Errorf("release process {}: {}", p_.pid, lastErrorText());
    return {};
  }

  // A process created suspended has exactly one thread: the first one found
  // that belongs to it is the one to resume.
  static Error resumeProcess(DWORD pid) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return Error(lastErrorText()).Wrap("enumerate updater threads");
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    if (!Thread32First(snapshot.get(), &entry)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return Errorf("find updater thread for process {}", pid);
      return Error(lastErrorText()).Wrap("read updater thread snapshot");
    }
    for (;;) {
      if (entry.th32OwnerProcessID == pid) {
        Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread) return Errorf("open updater thread {}: {}", entry.th32ThreadID, lastErrorText());
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
          return Errorf("resume updater thread {}: {}", entry.th32ThreadID, lastErrorText());
        }
        return {};
      }
      entry.dwSize = sizeof entry;
      if (!Thread32Next(snapshot.get(), &entry)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) return Errorf("find updater thread for process {}", pid);
        return Error(lastErrorText()).Wrap("read updater thread snapshot");
      }
    }
  }

 private:
  Started p_;
};

// The full path of a process's executable, in the Win32 form.
Result<std::string> processImagePath(HANDLE process) {
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
    const DWORD e = GetLastError();
    return Error(win32Text(e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e));
  }
  buf.resize(size);
  return path::Clean(sysio::Utf8(buf));
}

struct applicationProcess {
  Handle handle;
  DWORD pid = 0;
};

bool hasEnded(HANDLE process) {
  return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Every other running instance of exe, each opened to be ended and waited for.
Result<std::vector<applicationProcess>> openOtherInstances(const std::string& exe) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return Error(lastErrorText()).Wrap("enumerate application processes");
  const std::wstring name = sysio::Wide(path::Base(exe));
  const DWORD self = GetCurrentProcessId();
  std::vector<applicationProcess> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return found;
    return Error(lastErrorText()).Wrap("read application process snapshot");
  }
  for (;;) {
    if (entry.th32ProcessID != self &&
        CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
      const DWORD pid = entry.th32ProcessID;
      Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
      if (!h) {
        // Gone since the snapshot was taken.
        if (GetLastError() != ERROR_INVALID_PARAMETER)
          return Errorf("open application process {}: {}", pid, lastErrorText());
      } else if (auto image = processImagePath(h.get()); !image) {
        if (!hasEnded(h.get())) return Errorf("identify application process {}: {}", pid, image.error());
      } else if (sameApplicationExecutable(exe, *image)) {
        found.push_back({std::move(h), pid});
      }
    }
    entry.dwSize = sizeof entry;
    if (!Process32NextW(snapshot.get(), &entry)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return found;
      return Error(lastErrorText()).Wrap("read application process snapshot");
    }
  }
}

bool fileIdentity(const std::string& p, sysio::FileIdentity* id) {
  Handle h(sysio::OpenFile(p, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  return h && sysio::Identify(h.get(), id);
}

std::string stripVerbatimPrefix(std::wstring p) {
  if (p.starts_with(L"\\\\?\\UNC\\")) {
    p = L"\\\\" + p.substr(8);
  } else if (p.starts_with(L"\\\\?\\")) {
    p = p.substr(4);
  }
  return path::Clean(sysio::Utf8(p));
}

}  // namespace

Result<std::unique_ptr<checkProcess>> startCheckProcess(const Deadline& deadline, const Paths& paths,
                                                        const std::vector<std::string>& args) {
  auto fail = [&](Error e) {
    sink().Errorf("[Updater] Failed to start check process: exe={} dir={} args={} error={}", paths.UpdaterExe,
                  paths.UpdaterDir, listText(args), e);
    return e;
  };
  auto null = nullDevice();
  if (!null) return fail(null.error());
  auto out = outputPipe();
  if (!out) return fail(out.error());
  auto err = outputPipe();
  if (!err) return fail(err.error());
  // In a job of its own, so that the deadline ends whatever the check
  // started too. The child is held for the moment it takes to put it there
  // (before that it could start a process outside the job), and no console
  // window flashes up for it: its output is read, never shown.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  }
  auto child = createProcess(paths.UpdaterExe, args, paths.UpdaterDir, CREATE_SUSPENDED | CREATE_NO_WINDOW, null->get(),
                             out->write.get(), err->write.get());
  if (!child) return fail(child.error());
  // Only the child may hold the writing ends, or their end would never come.
  out->write.reset();
  err->write.reset();
  if (job && !AssignProcessToJobObject(job.get(), child->process.get())) {
    // This process sits in a job that allows no other: only the child
    // itself can be ended at the deadline.
    sink().Debugf("[Updater] Check process runs outside a job: pid={} error={}", child->pid, lastErrorText());
    job.reset();
  }
  if (ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
    const Error e = Errorf("fork/exec {}: resume: {}", paths.UpdaterExe, lastErrorText());
    TerminateProcess(child->process.get(), 1);
    return fail(e);
  }
  child->thread.reset();
  const DWORD pid = child->pid;
  sink().Debugf("[Updater] Check process started: pid={}", pid);
  return std::unique_ptr<checkProcess>(
      new runningCheck(std::move(*child), std::move(job), std::move(*out), std::move(*err), deadline));
}

Result<std::unique_ptr<processHandle>> startUpgradeProcess(const Paths& paths, const std::vector<std::string>& args) {
  auto fail = [&](Error e) {
    sink().Errorf("[Updater] Failed to start upgrade process: exe={} dir={} args={} error={}", paths.UpdaterExe,
                  paths.UpdaterDir, listText(args), e);
    return e;
  };
  auto null = nullDevice();
  if (!null) return fail(null.error());
  // Suspended until every other instance has ended; a process group of its
  // own, so that nothing sent to this one's group reaches it.
  auto child = createProcess(paths.UpdaterExe, args, paths.UpdaterDir, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                             null->get(), null->get(), null->get());
  if (!child) return fail(child.error());
  // Resumed through a thread snapshot by its process id, like any process.
  child->thread.reset();
  return std::unique_ptr<processHandle>(new commandProcess(std::move(*child)));
}

bool sameApplicationExecutable(const std::string& a, const std::string& b) {
  const std::wstring ca = sysio::Wide(cleanAbsolutePath(a)), cb = sysio::Wide(cleanAbsolutePath(b));
  if (CompareStringOrdinal(ca.c_str(), static_cast<int>(ca.size()), cb.c_str(), static_cast<int>(cb.size()), TRUE) ==
      CSTR_EQUAL) {
    return true;
  }
  sysio::FileIdentity ia, ib;
  if (!fileIdentity(a, &ia) || !fileIdentity(b, &ib)) return false;
  return ia == ib;
}

Result<std::vector<int>> otherApplicationProcesses(const std::string& exe) {
  auto found = openOtherInstances(exe);
  if (!found) return found.error();
  std::vector<int> pids;
  for (const auto& p : *found) pids.push_back(static_cast<int>(p.pid));
  return pids;
}

Error terminateOtherApplicationInstances(const std::string& exe, std::chrono::milliseconds wait) {
  auto found = openOtherInstances(exe);
  if (!found) return found.error();
  std::vector<Error> failures;
  for (const auto& p : *found) {
    if (hasEnded(p.handle.get())) continue;
    if (!TerminateProcess(p.handle.get(), 0)) {
      const DWORD e = GetLastError();
      if (!hasEnded(p.handle.get()))
        failures.push_back(Errorf("terminate application process {}: {}", p.pid, win32Text(e)));
    }
  }
  for (const auto& p : *found) {
    const DWORD r = WaitForSingleObject(p.handle.get(), static_cast<DWORD>(wait.count()));
    if (r == WAIT_FAILED) {
      failures.push_back(Errorf("wait for application process {}: {}", p.pid, lastErrorText()));
    } else if (r != WAIT_OBJECT_0) {
      failures.push_back(Errorf("wait for application process {}: result {:#x}", p.pid, r));
    }
  }
  return Join(failures);
}

void scheduleApplicationExit(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    sink().Infof("[Updater] Exiting application after update installation start");
    // At once: no shutdown of the window or its browser, which could wait
    // on threads that are busy.
    TerminateProcess(GetCurrentProcess(), 0);
  }).detach();
}

Error withAutoCheckLock(const std::function<Error()>& action) {
  // Owned by this thread from the wait to the release; a holder that dies
  // leaves it abandoned, and the next waiter takes it over.
  Handle mutex(CreateMutexW(nullptr, FALSE, sysio::Wide(kAutoCheckMutexName).c_str()));
  if (!mutex) return Error(lastErrorText()).Wrap("create automatic update mutex");
  const DWORD r = WaitForSingleObject(mutex.get(), INFINITE);
  if (r == WAIT_FAILED) return Error(lastErrorText()).Wrap("wait for automatic update mutex");
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
    return Errorf("wait for automatic update mutex: unexpected result {:#x}", r);
  Error result = action();
  ReleaseMutex(mutex.get());
  return result;
}

namespace os {

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error(lastErrorText()).Wrap("GetModuleFileNameW");
    if (n < buf.size()) {
      buf.resize(n);
      return stripVerbatimPrefix(buf);
    }
    if (buf.size() >= 32768) return Error(win32Text(ERROR_INSUFFICIENT_BUFFER)).Wrap("GetModuleFileNameW");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> resolveLinks(const std::string& p) {
  Handle h(sysio::OpenFile(p, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  if (!h) return Errorf("open {}: {}", p, ErrnoText(errno));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Errorf("GetFinalPathNameByHandleW {}: {}", p, lastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      return stripVerbatimPrefix(buf);
    }
    buf.resize(n);
  }
}

Result<bool> isDirectory(const std::string& p) {
  const DWORD attributes = GetFileAttributesW(sysio::WidePath(p).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Errorf("stat {}: {}", p, ErrnoText(sysio::ErrnoOf(GetLastError())));
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Error removeFile(const std::string& p) {
  if (!DeleteFileW(sysio::WidePath(p).c_str())) {
    const int err = sysio::ErrnoOf(GetLastError());
    if (err != ENOENT) return Errorf("remove {}: {}", p, ErrnoText(err));
  }
  return {};
}

}  // namespace os

}  // namespace tavlo::updater
