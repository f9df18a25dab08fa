"""What a run's frames say: when the window showed, when it first showed
something that is not blank, and when it reached the picture it kept.

A frame is {t, hash, box}: t in ns on the monotonic clock, box the bounding
box [x0, y0, x1, y1) of what changed since the previous frame (None when
nothing did).
"""

# A text cursor is at most this wide and tall; a change that fits inside is
# a blink, not a paint.
CURSOR_W, CURSOR_H = 16, 64


def is_big(box):
    return box is not None and (box[2] - box[0] > CURSOR_W or box[3] - box[1] > CURSOR_H)


def last_big(frames, t0):
    """Time of the last frame at or after t0 that changed more than a cursor
    blink would (None when there is none)."""
    last = None
    for f in frames:
        if f["t"] >= t0 and is_big(f["box"]):
            last = f["t"]
    return last


def summarise(frames, t0, baseline, is_blank):
    """Times in ms after t0 (the spawn):

    window  the first frame that differs from the screen before the spawn;
    content the first frame that differs from it and is not blank
            (is_blank(hash) is True, or None when the pixels were not kept);
    stable  the first frame after which nothing changed more than a
            blinking cursor does, to the end (the first frame when nothing
            changed at all).

    `stable_blank` tells that the final picture is itself blank or the
    screen before the spawn: nothing was painted."""
    after = [f for f in frames if f["t"] >= t0]
    out = {"window_ms": None, "content_ms": None, "stable_ms": None, "stable_blank": None,
           "window_hash": None, "content_hash": None, "stable_hash": None, "final_hash": None}
    if not after:
        return out
    ms = lambda f: (f["t"] - t0) / 1e6
    for f in after:
        if f["hash"] != baseline:
            out["window_ms"], out["window_hash"] = ms(f), f["hash"]
            break
    for f in after:
        if f["hash"] != baseline and is_blank(f["hash"]) is False:
            out["content_ms"], out["content_hash"] = ms(f), f["hash"]
            break
    start = 0
    for i, f in enumerate(after):
        if is_big(f["box"]):
            start = i
    stable = after[start]
    out["stable_ms"], out["stable_hash"], out["final_hash"] = ms(stable), stable["hash"], after[-1]["hash"]
    out["stable_blank"] = stable["hash"] == baseline or is_blank(stable["hash"]) is True
    return out


def move_times(frames, tk):
    """For a key sent at tk: ms to the first frame after it with a change
    bigger than a cursor, and to the last such frame so far (None, None when
    there is none yet)."""
    first = last = None
    for f in frames:
        if f["t"] >= tk and is_big(f["box"]):
            first = f["t"] if first is None else first
            last = f["t"]
    if first is None:
        return None, None
    return (first - tk) / 1e6, (last - tk) / 1e6


def median(xs):
    xs = sorted(x for x in xs if x is not None)
    if not xs:
        return None
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2
