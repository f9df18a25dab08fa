#!/usr/bin/env python3
"""Writes a synthetic service log of about SIZE bytes, quickly.

Usage: make_log.py OUT SIZE

One block of about 1 MiB of timestamped lines (mixed levels and components,
a few non-ASCII characters, now and then a long stack trace) is made once and
written again and again; formatting every line of a 4 GiB file in Python
would take minutes. The first line and the last lines are unique, so that the
page can tell that it shows the start or the end, and the rare word
`zebrafinch` appears only in the last lines (a find from the top must read
the whole file). Prints the markers as JSON.
"""
import json
import random
import sys

LEVELS = ['INFO', 'INFO', 'INFO', 'DEBUG', 'DEBUG', 'WARN', 'ERROR']
COMPONENTS = ['http.server', 'db.pool', 'auth', 'scheduler', 'cache', 'worker-7', 'api.v2.orders', 'kafka.consumer']
MESSAGES = [
    'request completed status=200 path=/api/v2/orders/{} duration_ms={}',
    'connection acquired id={} wait_ms={}',
    'user {} logged in from 10.0.{}.{}',
    'job {} finished in {} ms, next run scheduled',
    'cache miss key=session:{} size={}',
    'Timeout while waiting for upstream service id={} after {} ms',
    'retrying message offset={} partition={} attempt 2 of 5 — backoff ëxponential',
    'processed batch {} with {} records',
]


def block(size):
    rng = random.Random(7)
    lines, total, ms = [], 0, 0
    while total < size:
        ms += rng.randint(1, 60)
        s, milli = divmod(ms, 1000)
        m, s = divmod(s, 60)
        h, m = divmod(m, 60)
        text = rng.choice(MESSAGES).format(*[rng.randint(1, 99999) for _ in range(4)])
        line = '2026-03-14 %02d:%02d:%02d.%03d [%s] %s: %s' % (h % 24, m, s, milli, rng.choice(LEVELS),
                                                              rng.choice(COMPONENTS), text)
        if rng.random() < 0.001:
            line += ' stack: ' + 'at com.example.Frame.call(Frame.java:42) ' * rng.randint(10, 300)
        data = (line + '\n').encode()
        lines.append(data)
        total += len(data)
    return b''.join(lines)


def main():
    out, size = sys.argv[1], int(sys.argv[2])
    head_marker = 'tavlo-bench-head-%d' % size
    tail_marker = 'tavlo-bench-tail-%d' % size
    head = ('2026-03-14 00:00:00.000 [INFO] bench: %s log opened\n' % head_marker).encode()
    tail = ('2026-03-14 23:59:58.000 [WARN] bench: zebrafinch sighted near the end of the log\n'
            '2026-03-14 23:59:59.000 [INFO] bench: %s\n' % tail_marker).encode()
    chunk = block(min(1 << 20, max(0, size - len(head) - len(tail))))
    with open(out, 'wb') as f:
        f.write(head)
        room = size - len(head) - len(tail)
        while room >= len(chunk):
            f.write(chunk)
            room -= len(chunk)
        if room > 0:
            part = chunk[:room]
            cut = part.rfind(b'\n') + 1
            f.write(part[:cut])
        f.write(tail)
    print(json.dumps({'head': head_marker, 'tail': tail_marker, 'rare': 'zebrafinch'}))


if __name__ == '__main__':
    main()
