"""Frames of an X display at a steady cadence, read with XGetImage through
ctypes.

`import -window root` costs about 300 ms a frame on this machine and `xwd`
is not installed by default; one XGetImage of the 1920x1080 root window costs
4-10 ms when the machine is idle, so a 50 ms cadence leaves the measured
program nearly all of the time.
"""
import ctypes
import ctypes.util
import hashlib
import os
import threading
import time

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF
# Beyond this many changed rows a change is big whatever its width; the
# column range is then not worth the bisections.
MAX_BOXED_ROWS = 128


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the rest is never read.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


class Screen:
    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.width = x.XDisplayWidth(self.dpy, 0)
        self.height = x.XDisplayHeight(self.dpy, 0)

    def frame(self):
        """The root window's pixels, 4 bytes a pixel (B, G, R, unused)."""
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, self.width, self.height, ALL_PLANES, ZPIXMAP)
        if not img:
            raise RuntimeError("XGetImage failed")
        im = img.contents
        try:
            if im.bits_per_pixel != 32 or im.bytes_per_line != self.width * 4:
                raise RuntimeError(f"{im.bits_per_pixel} bits a pixel; Xvfb must run at depth 24")
            return ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            # What XDestroyImage (a macro) does for an image from XGetImage.
            self.x.XFree(im.data)
            self.x.XFree(img)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def changed_box(a, b, width, height):
    """[x0, y0, x1, y1) around the pixels that differ between two frames, or
    None. With more than MAX_BOXED_ROWS changed rows the box spans the whole
    width."""
    if a == b:
        return None
    stride = width * 4
    rows = [y for y in range(height) if a[y * stride:(y + 1) * stride] != b[y * stride:(y + 1) * stride]]
    if len(rows) > MAX_BOXED_ROWS:
        return [0, rows[0], width, rows[-1] + 1]
    x0, x1 = width, 0
    for y in rows:
        ra, rb = a[y * stride:(y + 1) * stride], b[y * stride:(y + 1) * stride]
        # Bisection on the equality of prefixes, then of suffixes: Python
        # compares the slices with memcmp, a loop over pixels would not.
        lo, hi = 0, stride
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if ra[:mid] == rb[:mid]:
                lo = mid
            else:
                hi = mid
        first = lo if ra[:lo + 1] != rb[:lo + 1] else hi
        lo, hi = 0, stride
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if ra[stride - mid:] == rb[stride - mid:]:
                lo = mid
            else:
                hi = mid
        last = stride - 1 - (lo if ra[stride - lo - 1:] != rb[stride - lo - 1:] else hi)
        x0, x1 = min(x0, first // 4), max(x1, last // 4 + 1)
    return [x0, rows[0], x1, rows[-1] + 1]


def distinct_colours(data):
    """How many different colours a frame holds. Exact up to a few hundred,
    which is all a blank test needs: the unused fourth byte of each pixel is
    masked off only when the set of whole pixels is small enough to be cheap
    to go through (above 100,000 whole values there are at least 390
    colours)."""
    whole = set(memoryview(data).cast("I"))
    return len({p & 0xFFFFFF for p in whole}) if len(whole) <= 100_000 else len(whole)


class Recorder:
    """Captures frames in a thread until stop(). Every frame is kept as
    {t, ms, hash, box}: t is the CLOCK_MONOTONIC time in ns at which the
    capture was asked for (the same clock as time.monotonic_ns), ms how long
    it took, box the change since the previous frame. Each frame not seen
    before is written to outdir/HASH.bgra for the analysis afterwards; to bound
    the disk used, only the first `keep_first` and the last `keep_last` such
    frames are kept (the blank and first frames, and the settled ones)."""

    def __init__(self, display, outdir, interval_ms=50, keep_first=40, keep_last=20):
        self.screen = Screen(display)
        self.outdir = outdir
        self.interval = interval_ms / 1000
        self.keep_first, self.keep_last = keep_first, keep_last
        self.frames = []
        self.unique = []  # hashes in order of first sight
        self.error = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        os.makedirs(outdir, exist_ok=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.screen.close()

    def path(self, h):
        p = os.path.join(self.outdir, h + ".bgra")
        return p if os.path.exists(p) else None

    def wait_frames(self, n, timeout=10):
        end = time.monotonic() + timeout
        while len(self.frames) < n and time.monotonic() < end and not self.error:
            time.sleep(0.01)
        if self.error:
            raise RuntimeError(self.error)
        if len(self.frames) < n:
            raise RuntimeError("no frames from the display")

    def _loop(self):
        prev = None
        seen = set()
        next_t = time.monotonic()
        w, h = self.screen.width, self.screen.height
        try:
            while not self._stop.is_set():
                t0 = time.monotonic_ns()
                data = self.screen.frame()
                t1 = time.monotonic_ns()
                digest = hashlib.blake2b(data, digest_size=12).hexdigest()
                box = changed_box(prev, data, w, h) if prev is not None else None
                if digest not in seen:
                    seen.add(digest)
                    self.unique.append(digest)
                    with open(os.path.join(self.outdir, digest + ".bgra"), "wb") as f:
                        f.write(data)
                    n = len(self.unique)
                    if n > self.keep_first + self.keep_last:
                        old = os.path.join(self.outdir, self.unique[n - self.keep_last - 1] + ".bgra")
                        try:
                            os.remove(old)
                        except FileNotFoundError:
                            pass
                prev = data
                self.frames.append({"t": t0, "ms": (t1 - t0) / 1e6, "hash": digest, "box": box})
                next_t += self.interval
                wait = next_t - time.monotonic()
                if wait < 0:
                    # Late: the next capture at once, and the cadence counts from it.
                    next_t = time.monotonic()
                    wait = 0
                self._stop.wait(wait)
        except Exception as e:  # the display went away, or an X error
            self.error = str(e)
