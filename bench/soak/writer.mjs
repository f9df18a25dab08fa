// The program that writes the followed log: appends whole blocks at a steady
// rate and rotates the log every few seconds. Runs as a child of soak.mjs and
// talks to it over the IPC channel:
//   parent → {type: 'hold'}   stop after the current write and answer
//            {type: 'held', generation, size, tokens}: the log at the path is
//            exactly `size` bytes holding the word `tokens` times;
//   parent → {type: 'go'}     carry on (the rate catches up);
//   parent → {type: 'stop'}   answer {type: 'stopped', …totals} and exit.
// It also reports {type: 'progress', …} twice a second and
// {type: 'rotated', …} after each rotation.
import fs from 'node:fs';
import {makeBlocks, random} from './content.mjs';

const file = process.env.SOAK_LOG;
const rate = Number(process.env.SOAK_RATE_MB ?? 50) * 1e6; // bytes per second
const rotateMs = Number(process.env.SOAK_ROTATE_S ?? 30) * 1000;
// A file is never allowed to grow past twice what one rotation period holds
// (at least 1 GB): a writer left behind by a parent that hangs must not fill the disk.
const maxSize = Math.max(1e9, 2 * rate * rotateMs / 1000);
const blocks = makeBlocks(Number(process.env.SOAK_SEED ?? 1));
const pick = random(99);

let fd = fs.openSync(file, 'w');
let generation = 1;
let size = 0; // bytes in the current file
let tokens = 0; // matches in the current file
let total = 0; // bytes written since the start
let held = false;
let heldMs = 0;
let heldSince = 0;
let rotations = 0;
let maxBehind = 0; // the furthest the writer fell behind its rate, in bytes
const t0 = performance.now();
let rotatedAt = t0;
let paused = 0; // time held, taken out of the rate so that a hold is caught up

function writeAll(buffer) {
  for (let off = 0; off < buffer.length;) off += fs.writeSync(fd, buffer, off);
}

// The file at the path is replaced in one step (the new file is renamed over
// it), so that the path never names nothing; the old one stays as .1, and
// the .1 before it is gone.
function rotate() {
  fs.rmSync(`${file}.1`, {force: true});
  fs.linkSync(file, `${file}.1`);
  const fresh = `${file}.new`;
  const next = fs.openSync(fresh, 'w');
  fs.renameSync(fresh, file);
  fs.closeSync(fd);
  fd = next;
  generation++;
  rotations++;
  process.send({type: 'rotated', generation, previousSize: size, previousTokens: tokens});
  size = 0;
  tokens = 0;
}

function pump() {
  if (held) return;
  const now = performance.now();
  if (now - rotatedAt >= rotateMs || size >= maxSize) {
    rotate();
    rotatedAt = now;
  }
  const due = rate * (now - t0 - paused) / 1000;
  maxBehind = Math.max(maxBehind, due - total);
  // At most 1/10 s of data per turn, so that a hold is answered quickly.
  const end = Math.min(due, total + rate / 10);
  while (total < end) {
    const block = blocks[Math.floor(pick() * blocks.length)];
    writeAll(block.bytes);
    size += block.bytes.length;
    tokens += block.tokens;
    total += block.bytes.length;
  }
  setTimeout(pump, 5);
}

setInterval(() => {
  process.send({type: 'progress', generation, size, tokens, total, seconds: (performance.now() - t0) / 1000, held});
}, 500).unref();

// Without its parent nobody reads the log or removes it.
process.on('disconnect', () => process.exit(0));

process.on('message', (message) => {
  if (message.type === 'hold') {
    held = true;
    heldSince = performance.now();
    process.send({type: 'held', generation, size, tokens});
  } else if (message.type === 'go') {
    if (!held) return;
    held = false;
    const ms = performance.now() - heldSince;
    heldMs += ms;
    // The rate catches up after a hold only up to 1/10 s, so that a long hold
    // does not turn into a burst.
    paused += Math.max(0, ms - 100);
    setImmediate(pump);
  } else if (message.type === 'stop') {
    held = true;
    fs.closeSync(fd);
    const seconds = (performance.now() - t0) / 1000;
    process.send({type: 'stopped', total, seconds, rotations, heldMs, maxBehind, generation}, () => process.exit(0));
  }
});

pump();
