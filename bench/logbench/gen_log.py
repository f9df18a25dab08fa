#!/usr/bin/env python3
"""Writes a realistic test log for tavlo-logbench.

Usage: gen_log.py OUT SIZE_MIB   (for example: gen_log.py /tmp/logbench-2g.log 2048)

Generates 64 MiB of timestamped lines of mixed levels and components (a few
non-ASCII characters, one line in a thousand with a long stack trace) and
writes that block repeatedly until the size is reached.
"""
import random
import sys
import time

levels = ['INFO', 'INFO', 'INFO', 'DEBUG', 'WARN', 'ERROR']
comps = ['http.server', 'db.pool', 'auth', 'scheduler', 'cache', 'worker-7', 'api.v2.orders', 'kafka.consumer']
msgs = ['request completed status=200 path=/api/v2/orders/{} duration_ms={}',
        'connection acquired id={} wait_ms={}',
        'user {} logged in from 10.0.{}.{}',
        'job {} finished in {} ms, next run scheduled',
        'cache miss key=session:{} size={}',
        'Timeout while waiting for upstream service id={} after {} ms',
        'retrying message offset={} partition={} attempt 2 of 5 — backoff ëxponential',
        'processed batch {} with {} records']


def block(size):
    random.seed(1)
    t = time.mktime((2026, 1, 1, 0, 0, 0, 0, 0, 0))
    lines, total = [], 0
    while total < size:
        t += random.random() * 0.05
        m = random.choice(msgs).format(*[random.randint(1, 99999) for _ in range(3)])
        line = '%s.%03d [%s] %s: %s\n' % (time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(t)), int((t % 1) * 1000),
                                          random.choice(levels), random.choice(comps), m)
        if random.random() < 0.001:
            line = line[:-1] + ' stack: ' + 'at frame ' * random.randint(100, 3000) + '\n'
        data = line.encode()
        lines.append(data)
        total += len(data)
    return b''.join(lines)


def main():
    out, mib = sys.argv[1], int(sys.argv[2])
    chunk = block(min(mib, 64) << 20)
    with open(out, 'wb') as f:
        written = 0
        while written < mib << 20:
            f.write(chunk)
            written += len(chunk)


if __name__ == '__main__':
    main()
