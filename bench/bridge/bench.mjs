// Median bridge round trips measured inside the page, and the start-up
// timeline: process start to the shell's first paint, to "window-loaded" and
// to the first editor, over repeated plain starts (no WebDriver session).
//
//   BENCH_STARTS=N     starts to time (default 12)
//   BENCH_ONLY=startup only the start-up part
//   BENCH_JSON=1       print the figures as one JSON object
//   TAVLO_BINS=a:b     time several binaries, one start of each in turn, so
//                      that a changing machine load weighs on all alike
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {start, quit, tmp, home, logPath, writeSettings, waitFor} from '../../e2e/tests/harness.mjs';

const sorted = xs => [...xs].sort((a, b) => (isNaN(a) ? Infinity : a) - (isNaN(b) ? Infinity : b));
const median = xs => sorted(xs)[Math.floor(xs.length / 2)];
// Nearest-rank 95th percentile: with 10–20 starts it is the largest or the
// second largest.
const p95 = xs => sorted(xs)[Math.min(xs.length - 1, Math.ceil(0.95 * xs.length) - 1)];
const fmt = ms => `${ms.toFixed(3)} ms`;

async function roundTrips() {
  const big = path.join(tmp, 'big.md');
  fs.writeFileSync(big, 'x'.repeat(2 * 1024 * 1024));
  const driver = await start();
  try {
    const r = await driver.executeAsyncScript(`
      const [big, done] = [arguments[0], arguments[arguments.length - 1]];
      (async () => {
        const time = async (n, f) => {
          const out = [];
          for (let i = 0; i < n; i++) { const t = performance.now(); await f(); out.push(performance.now() - t); }
          return out;
        };
        await time(20, () => window.GetVersion());
        // The page's clock is coarse (about 1 ms): time batches of 50 calls.
        const small = (await time(15, async () => { for (let i = 0; i < 50; i++) await window.GetVersion(); }))
          .map(t => t / 50);
        const large = await time(15, () => window.ReadFile(big));
        done({small, large});
      })().catch(e => done({error: String(e)}));`, big);
    if (r.error) throw new Error(r.error);
    return {small: median(r.small), large: median(r.large)};
  } finally {
    await quit(driver);
  }
}

// Log times are local; the child runs with TZ=UTC so they parse as UTC.
function logTime(line) {
  const m = line.match(/^\[(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d),(\d{3})\]/);
  return m ? Date.parse(`${m[1]}T${m[2]}.${m[3]}Z`) : NaN;
}

// Log lines that mark the stages of a start, in the order they happen.
const stages = [
  ['host: application starting', 'application starting:'],
  ['host: web view created', 'web view created'],
  ['host: navigation starting', 'navigation starting'],
  ['page: navigation committed', 'frontend event: navigation-completed'],
  ['page: DOMContentLoaded', 'frontend event: dom-content-loaded'],
  ['page: window-loaded', 'frontend event: window-loaded'],
  // The shell reports "react-ready" from its first effects, which run once
  // the shell's first frame has been committed and painted.
  ['page: shell painted (react-ready)', 'frontend event: react-ready'],
  ['page: first editor ready', 'frontend event: monaco-editor-ready'],
];

async function startUp(runs, bins) {
  writeSettings({logs: {log_level: 'debug'}});
  // The automation flag makes the host wait for a WebDriver session that
  // never comes; these starts are plain ones.
  const env = {...process.env, TZ: 'UTC', HOME: home};
  delete env.TAVLO_AUTOMATION;
  const out = bins.map(() => Object.fromEntries(stages.map(([name]) => [name, []])));
  for (let i = 0; i < runs * bins.length; i++) {
    const b = i % bins.length;
    fs.rmSync(logPath, {force: true});
    const t0 = Date.now();
    const child = spawn(bins[b], [], {env, stdio: 'ignore'});
    const done = () => {
      const text = fs.existsSync(logPath) ? fs.readFileSync(logPath, 'utf8') : '';
      return ['frontend event: react-ready', 'frontend event: monaco-editor-ready'].every(m => text.includes(m));
    };
    // A start that misses the deadline counts with the stages it reached;
    // the others stay NaN and sort last.
    await waitFor(done, 60000, 'the shell and the editor').catch(() => {});
    const lines = fs.readFileSync(logPath, 'utf8').split('\n');
    for (const [name, marker] of stages) {
      const line = lines.find(l => l.includes(marker));
      out[b][name].push(line ? logTime(line) - t0 : NaN);
    }
    child.kill('SIGTERM');
    await new Promise(r => child.once('exit', r));
  }
  return out;
}

// Where the page's own time goes, from the page's navigation timing (one
// start through WebDriver): index.html parsed, the module script delivered,
// parsed and evaluated (DOMContentLoaded waits for it), first paint.
async function pageTiming(bin) {
  const driver = await start([], bin);
  try {
    await new Promise(r => setTimeout(r, 1500));
    return await driver.executeScript(`
      const n = performance.getEntriesByType('navigation')[0];
      const paint = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
      return {domInteractive: n.domInteractive, domContentLoaded: n.domContentLoadedEventStart,
              load: n.loadEventStart, firstContentfulPaint: paint ? paint.startTime : null};`);
  } finally {
    await quit(driver);
  }
}

const runs = Number(process.env.BENCH_STARTS || 12);
const only = process.env.BENCH_ONLY;
const bins = (process.env.TAVLO_BINS || process.env.TAVLO_BIN).split(':');
const rt = only === 'startup' ? null : await roundTrips();
const st = await startUp(runs, bins);
const pages = bins.map(() => []);
const pageStarts = Number(process.env.BENCH_PAGE_STARTS ?? 3);
for (let i = 0; i < pageStarts; i++) for (const [b, bin] of bins.entries()) pages[b].push(await pageTiming(bin));

const summaries = st.map(out =>
  Object.fromEntries(Object.entries(out).map(([name, xs]) => [name, {median: median(xs), p95: p95(xs)}])));
if (process.env.BENCH_JSON) {
  console.log(JSON.stringify({roundTrips: rt, bins, startUp: summaries, raw: st, pages}));
} else {
  if (rt) {
    console.log(`small bridge call (GetVersion), median of 15x50: ${fmt(rt.small)}   (goal < 1 ms)`);
    console.log(`2 MiB result (ReadFile), median of 15:          ${fmt(rt.large)}   (goal < 40 ms)`);
  }
  for (const [b, bin] of bins.entries()) {
    console.log(`${bin}: start-up, ms after process start, ${runs} starts: median (p95)`);
    for (const [name, s] of Object.entries(summaries[b])) {
      console.log(`  ${name.padEnd(36)} ${Math.round(s.median)} (${Math.round(s.p95)})`);
    }
    const pm = k => median(pages[b].map(p => p[k] ?? NaN));
    console.log(`  page, ms after its time origin, median of ${pages[b].length} WebDriver starts: index.html parsed ` +
      `${Math.round(pm('domInteractive'))}, DOMContentLoaded (app.js delivered, parsed and run) ` +
      `${Math.round(pm('domContentLoaded'))}, load ${Math.round(pm('load'))}, ` +
      `first contentful paint ${Math.round(pm('firstContentfulPaint'))}`);
  }
  console.log('goal: window-loaded < 1000 ms');
}
