#!/usr/bin/env python3
"""Start-up to a painted, settled window, and memory, of Tavlo and of the
programs people use instead (see README.md). bench/peers/run installs what is
missing, makes the log and calls this; the settings come from the
environment (the same names as in run).
"""
import json
import os
import platform
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import frames as fr  # noqa: E402
import grab  # noqa: E402


def env_num(name, default):
    v = os.environ.get(name, "").strip()
    return type(default)(v) if v else default


ROUNDS = env_num("ROUNDS", 5)
SETTLE_MS = env_num("SETTLE_MS", 2500)
TIMEOUT_S = env_num("TIMEOUT_S", 120)
INTERVAL_MS = env_num("INTERVAL_MS", 50)
BLANK_COLOURS = env_num("BLANK_COLOURS", 24)
# An idle Tavlo's web process is runnable in about a third of the samples
# with nothing changing on screen; a program at work, even one starved of
# cores, in nearly all of them.
BUSY_MAX = env_num("BUSY_MAX", 0.6)
WALK_MOVES = env_num("WALK_MOVES", 50)
MOVE_QUIET_MS = env_num("MOVE_QUIET_MS", 1000)
KEEP_FRAMES = os.environ.get("KEEP_FRAMES", "first")
SKIP_BROKEN = os.environ.get("SKIP_BROKEN", "0") == "1"
WARM = os.environ.get("WARM", "0") == "1"
TAVLO_BIN = str(Path(os.environ.get("TAVLO_BIN") or ROOT / "build/tavlo").resolve())
LOG_FILE = os.environ.get("PEERS_LOG", "")
RESULTS = Path(os.environ.get("RESULTS") or HERE / "results/last.json")
# Named after the JSON file: it is emptied at every start, so it must never
# be a folder that holds anything else.
FRAMES_DIR = RESULTS.parent / f"{RESULTS.stem}-frames"

# kinds: which cases a program takes part in. files: written into the fresh
# XDG_CONFIG_HOME before the start; gsettings: set inside the run's session.
PROGRAMS = {
    "tavlo": {"argv": [TAVLO_BIN], "kinds": {"empty", "md", "log"}},
    # Shows its preview beside the editor by default.
    "ghostwriter": {"argv": ["ghostwriter"], "kinds": {"empty", "md"}},
    # Opens in the editor alone by default; its own preference "Default
    # preview state: Live preview" puts the preview beside it.
    "retext": {"argv": ["retext"], "kinds": {"empty", "md"},
               "files": {"ReText project/ReText.conf": "[General]\ndefaultPreviewState=live-preview\n"}},
    # Preview off by default; on, and beside the editor like Tavlo's. Its
    # header bar fades out a few seconds after the start, which would count
    # as painting; it stays.
    "apostrophe": {"argv": ["apostrophe"], "kinds": {"empty", "md"},
                   "gsettings": ["org.gnome.gitlab.somas.Apostrophe preview-active true",
                                 "org.gnome.gitlab.somas.Apostrophe preview-mode 'half-width'",
                                 "org.gnome.gitlab.somas.Apostrophe autohide-headerbar false"]},
    "glogg": {"argv": ["glogg"], "kinds": {"empty", "log"}},
}

# (name, kind, document file name in the documents folder or None)
CASES = [
    ("empty", "empty", None),
    ("md-small", "md", "small.md"),
    ("md-1mb", "md", "readmes-1mb.md"),
    ("md-14mb", "md", "readmes-14mb.md"),
    ("log-1g", "log", "log"),
]


def say(*a):
    print("[peers]", *a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- documents

SMALL_MD = """# Release notes

A short document with the usual parts of a README: headings, **bold** and
*emphasis*, `inline code`, a [link](https://example.org), a list, a table and
a fenced code block.

## Highlights

- Live preview beside the editor
- Opens logs of any size
  - reads only what is on screen
  - searches in the background
- Saves atomically

1. Open a file
2. Edit it
3. Save it

## Figures

| case | before | after | change |
|---|---:|---:|---:|
| open 1 GiB | 1.90 s | 0.21 s | −89 % |
| count ERROR | 0.85 s | 0.21 s | −75 % |
| first paint | 640 ms | 410 ms | −36 % |

## Example

```python
def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a

print([fib(i) for i in range(10)])
```

> Quoted text: a blank line ends the quote, and the paragraph below it
> starts again at the margin.

## Configuration

| key | type | default | meaning |
|---|---|---|---|
| `theme` | string | `"dark"` | colours of the window and the preview |
| `wrap` | boolean | `true` | long lines wrap at the edge of the editor |
| `fontSize` | number | `14` | editor font size in pixels |

```yaml
theme: dark
wrap: true
fontSize: 14
recent:
  - notes/todo.md
  - logs/server.log
```

- [x] write the release notes
- [ ] check the links
- [ ] publish

## Changes

1. The editor keeps its scroll position when the preview is toggled.
2. Tables with a trailing pipe render like those without one.
3. Links to headings (`#figures`) scroll the preview to the heading.
4. Fenced code without a language is shown as plain text.

### Notes

The preview updates as you type. Tables keep their column alignment, code
blocks keep their indentation, and long lines wrap at the edge of the pane.
Images, footnotes and raw HTML are left out on purpose: not every program
renders them, and the comparison is about opening a plain document.
"""


def readme_text():
    """README.md files under frontend/node_modules in sorted path order, until
    at least 0.95 MB, so that every machine with the same lock file gets the
    same document."""
    base = ROOT / "frontend/node_modules"
    paths = sorted(str(p) for p in base.rglob("README.md") if p.is_file())
    if not paths:
        raise SystemExit(f"peers: no README.md under {base}; install the front end's packages first")
    out, size = [], 0
    for p in paths:
        data = Path(p).read_bytes()
        out.append(data)
        size += len(data) + 2
        if size >= 950_000:
            break
    return b"\n\n".join(out) + b"\n"


def make_documents(folder):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "small.md").write_text(SMALL_MD)
    one = readme_text()
    (folder / "readmes-1mb.md").write_bytes(one)
    reps = -(-14_000_000 // len(one))
    (folder / "readmes-14mb.md").write_bytes(one * reps)
    docs = {name: str(folder / name) for _, _, name in CASES if name and name != "log"}
    for p in docs.values():
        Path(p).read_bytes()  # page-cached, like a file just saved
    if LOG_FILE:
        docs["log"] = LOG_FILE
    return docs


# ---------------------------------------------------------------- processes


def proc_table():
    """{pid: (ppid, comm, cpu ticks)} for every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            s = Path(f"/proc/{name}/stat").read_text()
        except OSError:
            continue
        close = s.rfind(")")
        fields = s[close + 2:].split()
        table[int(name)] = (int(fields[1]), s[s.find("(") + 1:close], int(fields[11]) + int(fields[12]))
    return table


def subtree(pid, table=None):
    table = table or proc_table()
    children = {}
    for p, (pp, _, _) in table.items():
        children.setdefault(pp, []).append(p)
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        if p in table:
            out.append(p)
            todo.extend(children.get(p, []))
    return out, table


def memory_of(pids, table):
    procs = []
    for p in pids:
        try:
            rollup = Path(f"/proc/{p}/smaps_rollup").read_text()
            status = Path(f"/proc/{p}/status").read_text()
        except OSError:
            continue
        kib = lambda text, key: int(next((l.split()[1] for l in text.splitlines() if l.startswith(key + ":")), 0))
        procs.append({"pid": p, "comm": table[p][1], "pss_kib": kib(rollup, "Pss"), "rss_kib": kib(status, "VmRSS")})
    return {"pss_kib": sum(x["pss_kib"] for x in procs), "rss_kib": sum(x["rss_kib"] for x in procs), "procs": procs}


def busy_processes(seconds=1.0, min_pct=20.0):
    """Processes that used more than min_pct of a core over `seconds`, with
    their command lines: what else is loading the machine."""
    a = proc_table()
    time.sleep(seconds)
    b = proc_table()
    tick = os.sysconf("SC_CLK_TCK")
    out = []
    for p, (_, comm, ticks) in b.items():
        if p in a and p != os.getpid():
            pct = (ticks - a[p][2]) / tick / seconds * 100
            if pct >= min_pct:
                try:
                    cmd = Path(f"/proc/{p}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
                except OSError:
                    cmd = comm
                out.append({"pid": p, "comm": comm, "cpu_pct": round(pct), "cmd": cmd[:160]})
    return sorted(out, key=lambda x: -x["cpu_pct"])


HEAVY = ("ninja", "cc1plus", "cc1", "ld", "vite", "esbuild", "hyperfine", "rustc", "clang", "tsc", "vitest",
         "tavlo", "WebKitWebProces", "MiniBrowser")


def heavy_processes():
    out = []
    for p, (_, comm, _) in proc_table().items():
        try:
            cmd = Path(f"/proc/{p}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if comm in HEAVY or any(w in cmd for w in ("vite", "vitest", "npm run build", "cmake --build")):
            out.append(f"{p} {comm}: {cmd[:120].strip()}")
    return out


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def kill_tree(pids, sig):
    for p in pids:
        try:
            os.kill(p, sig)
        except ProcessLookupError:
            pass


def pids_with_home(home):
    """Our processes that outlived their parents (a D-Bus service, a web
    process), found by the run's own HOME."""
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                env = Path(f"/proc/{name}/environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"HOME={home}".encode() in env:
                out.append(int(name))
    return out


# ---------------------------------------------------------------- one run


class Display:
    """Xvfb with openbox, for one run."""

    def __init__(self, workdir):
        self.log = open(workdir / "x.log", "wb")
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                      "-noreset"],
                                     pass_fds=(w,), stdout=self.log, stderr=self.log)
        os.close(w)
        with os.fdopen(r) as f:
            ready, _, _ = select.select([f], [], [], 15)
            number = f.readline().strip() if ready else ""
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        env = {"PATH": os.environ["PATH"], "HOME": str(workdir), "DISPLAY": self.name}
        # Now and then openbox cannot open a display that Xvfb has just
        # announced; a second try finds it.
        for _ in range(3):
            self.openbox = subprocess.Popen(["openbox", "--sm-disable", "--config-file", str(HERE / "openbox.xml")],
                                            env=env, stdout=self.log, stderr=self.log)
            end = time.monotonic() + 15
            while time.monotonic() < end and self.openbox.poll() is None:
                r = subprocess.run(["xprop", "-display", self.name, "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   capture_output=True, text=True)
                if "window id" in r.stdout:
                    return
                time.sleep(0.05)
            if self.openbox.poll() is None:
                break
            time.sleep(0.2)
        self.close()
        raise RuntimeError("openbox did not start: " + (workdir / "x.log").read_text(errors="replace")[-300:])

    def close(self):
        for p in (getattr(self, "openbox", None), self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


def program_env(home, display, out):
    drop = ("XDG_", "DBUS_", "DESKTOP_", "GNOME_", "KDE_", "QT_", "GTK_", "GDK_", "WAYLAND_", "TAVLO_", "SESSION_")
    env = {k: v for k, v in os.environ.items() if not k.startswith(drop) and k != "DISPLAY"}
    env.setdefault("LANG", "C.UTF-8")
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
               XDG_DATA_HOME=str(home / ".local/share"), XDG_STATE_HOME=str(home / ".local/state"),
               XDG_RUNTIME_DIR=str(home / "runtime"), DISPLAY=display, PEERS_OUT=str(out),
               # Qt WebEngine (ghostwriter's preview) refuses to start as root with its sandbox on.
               QTWEBENGINE_DISABLE_SANDBOX="1")
    return env


def fresh_home(home, setup):
    for d in (".config", ".cache", ".local/share", ".local/state"):
        (home / d).mkdir(parents=True, exist_ok=True)
    (home / "runtime").mkdir(mode=0o700, exist_ok=True)
    for rel, text in setup.get("files", {}).items():
        p = home / ".config" / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)


class RunError(Exception):
    pass


def sample(pid, seen):
    """Whether any thread of the program's processes is running or waiting
    for a core (or for the disk); adds every process found to `seen`
    (pid: name). A share of CPU time would not do for the first: on a loaded
    machine a busy program may get less than an idle one spends on its
    cursor."""
    pids, table = subtree(pid)
    busy = False
    for p in pids:
        seen[p] = table[p][1]
        if busy:
            continue
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tasks:
            try:
                s = Path(f"/proc/{p}/task/{t}/stat").read_text()
            except OSError:
                continue
            if s[s.rfind(")") + 2] in "RD":
                busy = True
                break
    return busy


# Processes that draw a program's page: if one of them ends, what is on
# screen is what it last drew, whatever the program does next.
RENDERERS = ("WebKitWebProces", "QtWebEngineProc")


def observe(rec, t0, pid, session, baseline, seen):
    """Waits until the screen settled: nothing bigger than a cursor changed
    for SETTLE_MS, and over the last 2 s at most BUSY_MAX of the samples
    (every 100 ms) found a thread of the program runnable. Returns whether
    it settled before TIMEOUT_S, and if not, why."""
    samples = []
    while True:
        time.sleep(0.1)
        now = time.monotonic_ns()
        if rec.error:
            raise RunError(f"screen capture failed: {rec.error}")
        if session.poll() is not None:
            raise RunError(f"the program exited (status {session.returncode}) before it settled")
        samples.append((now, sample(pid, seen)))
        while samples[0][0] < now - 2_000_000_000:
            samples.pop(0)
        busy = sum(b for _, b in samples) / len(samples) if len(samples) >= 15 else 1
        frames = list(rec.frames)
        shown = any(f["t"] >= t0 and f["hash"] != baseline for f in frames)
        last = fr.last_big(frames, t0) or t0
        if shown and now - last >= SETTLE_MS * 1e6 and busy <= BUSY_MAX:
            return True, None
        if now - t0 > TIMEOUT_S * 1e9:
            if not shown:
                return False, "nothing shown"
            return False, "the screen still changing" if now - last < SETTLE_MS * 1e6 else "its threads still busy"


def walk(rec, env, pid, moves, seen):
    """Ctrl+End and Ctrl+Home in turn, each sent once the previous one has
    settled as at start-up: nothing bigger than a cursor changed for
    MOVE_QUIET_MS and the program's threads were seldom runnable over the
    last second (at most 20 s). A move's time is that of its last change
    before it settled: a program may paint a move in stages (Tavlo moves its
    bar first and the lines later), and two paints of the same view need not
    be equal pixel for pixel (WebKit's text is not), so the view cannot be
    recognised by its picture."""
    # A click in the upper middle of the window puts the keyboard focus in the
    # log's text (glogg's lower half is its list of matches).
    subprocess.run(["xdotool", "mousemove", "960", "300", "click", "1"], env=env, check=True)
    time.sleep(1.0)
    out = []
    for i in range(moves):
        key = "ctrl+End" if i % 2 == 0 else "ctrl+Home"
        tk = time.monotonic_ns()
        subprocess.run(["xdotool", "key", key], env=env, check=True)
        samples, idle = [], False
        while True:
            time.sleep(0.05)
            now = time.monotonic_ns()
            frames = [f for f in list(rec.frames) if f["t"] >= tk]
            first, last = fr.move_times(frames, tk)
            samples.append((now, sample(pid, seen)))
            recent = [b for t, b in samples if t >= now - 1_000_000_000]
            calm = len(samples) >= 20 and sum(recent) / len(recent) <= BUSY_MAX
            if first is not None and (now - tk) / 1e6 - last >= MOVE_QUIET_MS and calm:
                idle = True
                break
            if now - tk > 20e9:
                break
        changes = [[round((f["t"] - tk) / 1e6), f["box"]] for f in frames if fr.is_big(f["box"])]
        out.append({"key": key, "first_ms": first, "done_ms": last, "settled": idle,
                    "hash": rec.frames[-1]["hash"], "changes": changes[:12]})
        if i == 1 and all(m["first_ms"] is None for m in out):
            raise RunError(f"{out[0]['key']} and {out[1]['key']} changed nothing on screen")
    return out


def save_png(rec, h, path):
    src = rec.path(h) if h else None
    if not src:
        return None
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", "-size", f"{rec.screen.width}x{rec.screen.height}", "-depth", "8", f"BGRA:{src}",
                    "-alpha", "off", str(path)], check=True)
    return str(path.relative_to(RESULTS.parent))


def run_once(program, case, kind, doc, rnd, workroot, measure=True, home=None):
    setup = PROGRAMS[program]
    work = Path(tempfile.mkdtemp(prefix=f"{program}-", dir=workroot))
    home = home or work / "home"
    fresh_home(home, setup)
    display = session = rec = None
    result = {"program": program, "case": case, "round": rnd, "ok": False}
    try:
        display = Display(work)
        env = program_env(home, display.name, work / "program.log")
        env["PEERS_GSETTINGS"] = "\n".join(setup.get("gsettings", []))
        argv = setup["argv"] + ([doc] if doc else [])
        r, w = os.pipe()
        env["PEERS_READY_FD"] = str(w)
        with open(work / "session.log", "wb") as out:
            session = subprocess.Popen(["dbus-run-session", "--", str(HERE / "launch.sh"), *argv], env=env,
                                       stdin=subprocess.PIPE, stdout=out, stderr=out, pass_fds=(w,),
                                       start_new_session=True)
        os.close(w)
        with os.fdopen(r, "rb") as ready_pipe:
            ready, _, _ = select.select([ready_pipe], [], [], 30)
            line = ready_pipe.readline().decode().split() if ready else []
        if len(line) != 2 or line[0] != "ready":
            raise RunError("the D-Bus session did not start: " + (work / "session.log").read_text(errors="replace")[-400:])
        pid = int(line[1])
        rec = grab.Recorder(display.name, str(work / "frames"), INTERVAL_MS).start()
        rec.wait_frames(3)
        baseline = rec.frames[-1]["hash"]
        t0 = time.monotonic_ns()
        session.stdin.write(b"go\n")
        session.stdin.flush()
        seen = {}
        settled, unsettled_why = observe(rec, t0, pid, session, baseline, seen)
        if not measure:
            return None
        frames = list(rec.frames)
        blank_cache = {}

        def is_blank(h):
            if h not in blank_cache:
                p = rec.path(h)
                blank_cache[h] = None if p is None else grab.distinct_colours(Path(p).read_bytes()) < BLANK_COLOURS
            return blank_cache[h]

        s = fr.summarise(frames, t0, baseline, is_blank)
        pids, table = subtree(pid)
        result.update(s)
        result["settled"] = settled
        result["memory"] = memory_of(pids, table)
        bus = [p for p in subtree(session.pid, table)[0] if p not in pids and p != session.pid]
        result["session_services"] = memory_of(bus, table)["procs"]
        after = [f for f in frames if f["t"] >= t0]
        gaps = sorted((b["t"] - a["t"]) / 1e6 for a, b in zip(after, after[1:]))
        result["cadence_ms"] = round(fr.median(gaps), 1) if gaps else None
        result["cadence_p95_ms"] = round(gaps[int(0.95 * (len(gaps) - 1))], 1) if gaps else None
        result["capture_ms"] = round(fr.median([f["ms"] for f in after]), 1) if after else None
        result["frames"], result["distinct_frames"] = len(after), len({f["hash"] for f in after})
        # What changed when: enough to tell a late repaint from a slow first paint.
        result["changes"] = [[round((f["t"] - t0) / 1e6), f["box"]] for f in after if fr.is_big(f["box"])][:60]
        if s["content_ms"] is None and s["stable_ms"] is not None and not s["stable_blank"]:
            # The pixels of the first frames were not all kept: the stable
            # frame is then the earliest known to hold content.
            result["content_ms"], result["content_hash"] = s["stable_ms"], s["stable_hash"]
        if kind == "log" and settled and not s["stable_blank"]:
            result["walk"] = walk(rec, env, pid, WALK_MOVES, seen)
            time.sleep(1.0)
            pids, table = subtree(pid)
            result["memory_walked"] = memory_of(pids, table)
        gone = sorted(f"{c} ({p})" for p, c in seen.items() if not Path(f"/proc/{p}").exists())
        result["exited"] = gone
        dead = [g for g in gone if g.startswith(RENDERERS)]
        if dead:
            raise RunError(f"its page's process exited during the run: {', '.join(dead)}")
        if s["stable_blank"]:
            raise RunError("nothing was painted" if s["window_ms"] is None else "the window stayed blank")
        if not settled:
            result["error"] = f"did not settle within {TIMEOUT_S} s: {unsettled_why}"
        result["ok"] = settled
        return result
    except (RunError, RuntimeError, OSError, subprocess.CalledProcessError) as e:
        result["error"] = str(e)
        out = work / "program.log"
        if result.get("window_ms") is None and out.exists() and out.stat().st_size:
            lines = out.read_text(errors="replace").strip().splitlines()[-3:]
            result["error"] += "; its output ends: " + " / ".join(l.strip()[:160] for l in lines)
        return result
    finally:
        if rec:
            rec.stop()
        if measure and rec and (KEEP_FRAMES == "all" or (KEEP_FRAMES == "first" and rnd == 1)):
            pngs = {}
            stem = FRAMES_DIR / case / f"{program}-r{rnd}"
            labels = [("0-before", rec.frames[0]["hash"] if rec.frames else None)]
            labels += [(f"{i}-{k}", result.get(f"{k}_hash")) for i, k in enumerate(("window", "content", "stable", "final"), 1)]
            if result.get("walk"):
                labels += [("5-walk-end", result["walk"][0]["hash"]), ("6-walk-home", result["walk"][1]["hash"] if len(result["walk"]) > 1 else None)]
            for label, h in labels:
                try:
                    png = save_png(rec, h, Path(f"{stem}-{label}.png"))
                except subprocess.CalledProcessError:
                    png = None
                if png:
                    pngs[label] = png
            result["pngs"] = pngs
        if session:
            pids = subtree(session.pid)[0]
            kill_tree(pids, signal.SIGTERM)
            try:
                session.wait(3)
            except subprocess.TimeoutExpired:
                pass
            kill_tree(pids + pids_with_home(home), signal.SIGKILL)
            try:
                session.wait(5)
            except subprocess.TimeoutExpired:
                pass
        if display:
            display.close()
        for _ in range(0 if os.environ.get("KEEP_WORK") == "1" else 3):
            try:
                shutil.rmtree(work)
                break
            except OSError:  # a process that is still exiting may write its caches for a moment
                time.sleep(1)


# ---------------------------------------------------------------- report


def mib(kib):
    return "–" if kib is None else f"{kib / 1024:.0f}"


def ms(x):
    return "–" if x is None else f"{x:.0f}"


def summarise_case(runs):
    rows = {}
    for r in runs:
        rows.setdefault(r["program"], []).append(r)
    out = {}
    for program, rs in rows.items():
        ok = [r for r in rs if r["ok"]]
        val = lambda k: [r[k] for r in ok if r.get(k) is not None]
        mem = lambda k, f: [r[k][f] for r in ok if r.get(k)]
        moves = [m for r in ok for m in r.get("walk", [])]
        out[program] = {
            "runs": len(rs), "ok": len(ok), "errors": [r.get("error") for r in rs if not r["ok"]],
            "stable_ms": fr.median(val("stable_ms")), "stable_min_ms": min(val("stable_ms"), default=None),
            "content_ms": fr.median(val("content_ms")), "window_ms": fr.median(val("window_ms")),
            "pss_kib": fr.median(mem("memory", "pss_kib")), "rss_kib": fr.median(mem("memory", "rss_kib")),
            "walked_pss_kib": fr.median(mem("memory_walked", "pss_kib")),
            "walked_rss_kib": fr.median(mem("memory_walked", "rss_kib")),
            "move_first_ms": fr.median([m["first_ms"] for m in moves]),
            "move_done_ms": fr.median([m["done_ms"] for m in moves]),
            "moves_unsettled": sum(1 for m in moves if not m["settled"]),
            "cadence_ms": fr.median(val("cadence_ms")), "capture_ms": fr.median(val("capture_ms")),
            "unsettled_last_change_ms": fr.median([r.get("stable_ms") for r in rs if r.get("settled") is False]),
            "unsettled_pss_kib": fr.median([r["memory"]["pss_kib"] for r in rs if r.get("settled") is False and r.get("memory")]),
            "unsettled_rss_kib": fr.median([r["memory"]["rss_kib"] for r in rs if r.get("settled") is False and r.get("memory")]),
        }
    peers = [(s["stable_ms"], p) for p, s in out.items() if p != "tavlo" and s["stable_ms"] is not None]
    fastest = min(peers) if peers else None
    for p, s in out.items():
        s["vs_fastest_peer"] = (s["stable_ms"] / fastest[0]) if fastest and s["stable_ms"] else None
    return out, (fastest[1] if fastest else None)


def table(case, size, summary, fastest):
    lines = [f"### {case}" + (f" ({size})" if size else ""), "",
             "| program | content painted, stable (median) | min | first content | window shown | PSS | RSS | vs fastest peer |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for p, s in summary.items():
        if s["ok"] == 0:
            why = s["errors"][0] if s["errors"] else "?"
            if s["unsettled_last_change_ms"] is not None:
                why += f" (last change at {ms(s['unsettled_last_change_ms'])} ms)"
            pss = "" if s["unsettled_pss_kib"] is None else f"{mib(s['unsettled_pss_kib'])} MiB"
            rss = "" if s["unsettled_rss_kib"] is None else f"{mib(s['unsettled_rss_kib'])} MiB"
            lines.append("| " + " | ".join([p, f"failed: {why}", "", "", "", pss, rss, ""]) + " |")
            continue
        ratio = "–" if s["vs_fastest_peer"] is None else f"{s['vs_fastest_peer']:.2f}×"
        note = "" if s["ok"] == s["runs"] else f" ({s['runs'] - s['ok']} of {s['runs']} failed)"
        lines.append(f"| {p}{note} | {ms(s['stable_ms'])} ms | {ms(s['stable_min_ms'])} | {ms(s['content_ms'])} | "
                     f"{ms(s['window_ms'])} | {mib(s['pss_kib'])} MiB | {mib(s['rss_kib'])} MiB | {ratio} |")
    if "tavlo" in summary and fastest and summary["tavlo"]["vs_fastest_peer"]:
        lines += ["", f"tavlo / fastest peer ({fastest}): {summary['tavlo']['vs_fastest_peer']:.2f}×"]
    if any(s["walked_pss_kib"] for s in summary.values()):
        lines += ["", f"| program | PSS open | PSS after {WALK_MOVES} moves | RSS open | RSS after | move: first change | move: last change | moves not settled in 20 s |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|"]
        for p, s in summary.items():
            if s["ok"]:
                lines.append(f"| {p} | {mib(s['pss_kib'])} MiB | {mib(s['walked_pss_kib'])} MiB | {mib(s['rss_kib'])} MiB | "
                             f"{mib(s['walked_rss_kib'])} MiB | {ms(s['move_first_ms'])} ms | {ms(s['move_done_ms'])} ms | "
                             f"{s['moves_unsettled']} |")
    return "\n".join(lines)


def human_size(path):
    n = os.path.getsize(path)
    return f"{n / 1024:.1f} KiB" if n < 1 << 20 else (f"{n / (1 << 20):.1f} MiB" if n < 1 << 30 else f"{n / (1 << 30):.2f} GiB")


def versions(programs):
    out = {}
    for p in programs:
        if p == "tavlo":
            head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
            source = os.environ.get("TAVLO_SOURCE_BIN", TAVLO_BIN)
            built = time.strftime("%Y-%m-%d %H:%M", time.localtime(os.path.getmtime(TAVLO_BIN)))
            out[p] = f"{source} built {built}, HEAD {head.stdout.strip() or '?'} (the work tree may differ)"
        else:
            r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", p], capture_output=True, text=True)
            out[p] = r.stdout.strip() or "?"
    return out


def main():
    want_cases = os.environ.get("CASES", "").split() or [c[0] for c in CASES]
    want_programs = os.environ.get("PROGRAMS", "").split() or list(PROGRAMS)
    for name in want_cases:
        if name not in [c[0] for c in CASES]:
            raise SystemExit(f"peers: unknown case {name} (cases: {' '.join(c[0] for c in CASES)})")
    for name in want_programs:
        if name not in PROGRAMS:
            raise SystemExit(f"peers: unknown program {name} (programs: {' '.join(PROGRAMS)})")
    broken = {p: why for p, why in (x.split("=", 1) for x in os.environ.get("PEERS_BROKEN", "").split(";") if "=" in x)}
    for p, why in broken.items():
        say(f"skipping {p}: {why}")
    if not Path(TAVLO_BIN).exists() and "tavlo" in want_programs:
        raise SystemExit(f"peers: {TAVLO_BIN} is missing; build first")

    start_load = loadavg()
    heavy = heavy_processes()
    busy = busy_processes()
    say(f"load average at start: {start_load}")
    for h in heavy:
        say(f"warning: heavy process running, timings will be noisy: {h}")
    for b in busy:
        say(f"warning: busy process ({b['cpu_pct']}% of a core): {b['pid']} {b['cmd']}")

    workroot = Path(tempfile.mkdtemp(prefix="tavlo-peers."))
    results = {"started": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "machine": platform.platform(),
               "cores": os.cpu_count(), "load_start": start_load, "heavy_start": heavy, "busy_start": busy,
               "settings": {"rounds": ROUNDS, "settle_ms": SETTLE_MS, "timeout_s": TIMEOUT_S, "interval_ms": INTERVAL_MS,
                            "blank_colours": BLANK_COLOURS, "busy_max": BUSY_MAX, "walk_moves": WALK_MOVES, "move_quiet_ms": MOVE_QUIET_MS,
                            "warm": WARM},
               "versions": versions([p for p in want_programs if p not in broken]), "skipped": broken,
               "cases": {}, "runs": []}
    RESULTS.parent.mkdir(parents=True, exist_ok=True)
    if KEEP_FRAMES != "none":
        shutil.rmtree(FRAMES_DIR, ignore_errors=True)
    tables = []
    try:
        docs = make_documents(workroot / "docs")
        for case, kind, docname in CASES:
            if case not in want_cases:
                continue
            doc = docs.get(docname) if docname else None
            if docname and not doc:
                say(f"{case}: no log file (PEERS_LOG); skipped")
                continue
            progs = [p for p in want_programs if kind in PROGRAMS[p]["kinds"] and p not in broken]
            size = human_size(doc) if doc else None
            say(f"== {case}" + (f" ({size})" if size else "") + f": {', '.join(progs)}; {ROUNDS} rounds")
            runs = []
            for rnd in range(1, ROUNDS + 1):
                for p in progs:
                    if p in broken:
                        continue
                    home = None
                    if WARM:
                        home = workroot / f"warm-{p}-{case}-{rnd}"
                        run_once(p, case, kind, doc, rnd, workroot, measure=False, home=home)
                    r = run_once(p, case, kind, doc, rnd, workroot, home=home)
                    if home:
                        shutil.rmtree(home, ignore_errors=True)
                    runs.append(r)
                    results["runs"].append(r)
                    if r["ok"]:
                        extra = ""
                        if r.get("memory_walked"):
                            extra = f", after the walk {mib(r['memory_walked']['pss_kib'])} MiB"
                        say(f"{case} r{rnd} {p}: stable {ms(r['stable_ms'])} ms, content {ms(r['content_ms'])} ms, "
                            f"window {ms(r['window_ms'])} ms, PSS {mib(r['memory']['pss_kib'])} MiB{extra} "
                            f"(frames every {r['cadence_ms']} ms, capture {r['capture_ms']} ms)")
                    else:
                        say(f"{case} r{rnd} {p}: FAILED: {r.get('error')}")
                        if r.get("window_ms") is None and rnd == 1:
                            if not SKIP_BROKEN:
                                raise SystemExit(f"peers: {p} did not start ({r.get('error')}); "
                                                 "--skip-broken (SKIP_BROKEN=1) goes on without it")
                            broken[p] = f"did not start: {r.get('error')}"
                            say(f"skipping {p} from now on")
            summary, fastest = summarise_case(runs)
            results["cases"][case] = {"document": doc, "size": size, "summary": summary, "fastest_peer": fastest}
            tables.append(table(case, size, summary, fastest))
            print(tables[-1] + "\n", flush=True)
    finally:
        results["load_end"] = loadavg()
        results["heavy_end"] = heavy_processes()
        results["skipped"] = broken
        results["finished"] = time.strftime("%Y-%m-%dT%H:%M:%S%z")
        RESULTS.write_text(json.dumps(results, indent=1, default=str))
        if os.environ.get("KEEP_WORK") == "1":
            say(f"kept the runs' folders in {workroot}")
        else:
            shutil.rmtree(workroot, ignore_errors=True)
    say(f"load average at start: {start_load}, at end: {results['load_end']}")
    for h in results["heavy_end"]:
        say(f"warning: heavy process running at the end: {h}")
    say(f"results: {RESULTS}" + (f", frames: {FRAMES_DIR}" if KEEP_FRAMES != "none" else ""))


if __name__ == "__main__":
    main()
