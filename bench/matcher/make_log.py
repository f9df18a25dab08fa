#!/usr/bin/env python3
"""Writes a synthetic application log of exactly SIZE bytes (default 1 GiB).

Lines look like a service log: timestamp, level, thread, logger and a message.
About half of the lines carry the word "Timeout" (about 5 million in 1 GiB),
a few percent are at level ERROR, one line in about two thousand mentions a
street spelled "Straße", and other non-ASCII words (names with accents, CJK)
sit in user fields so that non-ASCII bytes are common. The word "quokka" never
occurs. The output is deterministic for a given size.
"""
import random
import sys

SIZE = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
path = sys.argv[1]

rng = random.Random(20240601)
levels = ["INFO "] * 80 + ["DEBUG"] * 12 + ["WARN "] * 5 + ["ERROR"] * 3
threads = [f"worker-{i}" for i in range(16)] + ["main", "scheduler", "http-nio-8080-exec-3"]
loggers = ["c.t.api.RequestHandler", "c.t.db.Pool", "c.t.cache.Lru", "c.t.auth.Session", "c.t.io.Uploader"]
users = ["alice", "bob", "carol", "dave", "José", "Jürgen", "Søren", "Zoë", "François", "Ángel", "李雷", "Ольга"]
timeout_msgs = [
    "Timeout waiting for connection from pool after {n} ms",
    "read Timeout on socket {ip}:{port} (retry {r})",
    "upstream Timeout, falling back to cache for key=item:{n}",
]
other_msgs = [
    "GET /api/v1/items/{n} 200 {ms} ms user={u}",
    "POST /api/v1/orders 201 {ms} ms user={u} size={n}",
    "cache hit ratio {r}.{ms}% over {n} entries",
    "session {n} refreshed for user={u}",
    "flushed {n} records to segment {r} in {ms} ms",
    "delivery address updated: Hauptstraße {r}, {n} Berlin user={u}",
    "payload parsed: {n} bytes, {r} fields, checksum ok",
]
# Weights: the street line is rare, Timeout lines make up about half.
other_weights = [30, 20, 15, 15, 15, 0.05, 15]


def ip():
    return f"10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(256)}"


written = 0
chunk = []
chunk_bytes = 0
sec = 0
with open(path, "wb") as out:
    while written < SIZE:
        sec += 1
        h, m, s = (sec // 3600) % 24, (sec // 60) % 60, sec % 60
        level = rng.choice(levels)
        if rng.random() < 0.515:
            msg = rng.choice(timeout_msgs)
        else:
            msg = rng.choices(other_msgs, other_weights)[0]
        msg = msg.format(n=rng.randrange(100000), ms=rng.randrange(1000), r=rng.randrange(10),
                         u=rng.choice(users), ip=ip(), port=rng.randrange(1024, 65536))
        line = (f"2024-06-{1 + (sec // 86400) % 28:02d} {h:02d}:{m:02d}:{s:02d}.{rng.randrange(1000):03d} "
                f"[{level}] [{rng.choice(threads)}] {rng.choice(loggers)} - {msg}\n").encode()
        chunk.append(line)
        chunk_bytes += len(line)
        if chunk_bytes >= 1 << 22:
            data = b"".join(chunk)[: SIZE - written]
            out.write(data)
            written += len(data)
            chunk, chunk_bytes = [], 0
    if chunk and written < SIZE:
        data = b"".join(chunk)[: SIZE - written]
        out.write(data)
        written += len(data)
