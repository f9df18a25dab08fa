#!/usr/bin/env python3
"""Writes a time-ordered log of SIZE bytes (default 10 GiB) quickly: 1 MiB
chunks of the same lines, each chunk one second later than the one before,
starting 2026-12-17 00:00:00. A chunk of every 97 starts with lines that have
no timestamp (a stack trace), which a search by time steps over.
"""
import datetime
import sys

path = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 10 << 30
start = datetime.datetime(2026, 12, 17)
body = "".join(f" INFO c.t.api.RequestHandler GET /api/v1/items/{n} 200 {n % 97} ms\n" for n in range(40))
trace = "java.lang.IllegalStateException: pool closed\n\tat c.t.db.Pool.take(Pool.java:120)\n"
chunk_target = 1 << 20
with open(path, "wb") as out:
    written = 0
    second = 0
    while written < size:
        stamp = (start + datetime.timedelta(seconds=second)).strftime("%Y-%m-%d %H:%M:%S")
        lines = (trace if second % 97 == 0 else "") + "".join(stamp + line + "\n" for line in body.splitlines())
        reps = max(1, chunk_target // len(lines))
        data = (lines * reps).encode()
        data = data[: size - written]
        out.write(data)
        written += len(data)
        second += 1
