// Median bridge round trips measured inside the page, and the time from
// process start to the page's "window-loaded" event.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {start, quit, tmp, home, logPath, writeSettings, waitFor} from '../../e2e/tests/harness.mjs';

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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

async function startUp(runs) {
  writeSettings({logs: {log_level: 'debug'}});
  const out = [];
  for (let i = 0; i < runs; i++) {
    fs.rmSync(logPath, {force: true});
    const t0 = Date.now();
    const child = spawn(process.env.TAVLO_BIN, [], {env: {...process.env, TZ: 'UTC', HOME: home}, stdio: 'ignore'});
    let loaded = NaN;
    await waitFor(() => {
      if (!fs.existsSync(logPath)) return false;
      const line = fs.readFileSync(logPath, 'utf8').split('\n').find(l => l.includes('frontend event: window-loaded'));
      if (line) loaded = logTime(line);
      return line !== undefined;
    }, 30000, 'window-loaded');
    out.push(loaded - t0);
    child.kill('SIGTERM');
    await new Promise(r => child.once('exit', r));
  }
  return median(out);
}

const rt = await roundTrips();
const st = await startUp(5);
console.log(`small bridge call (GetVersion), median of 15x50: ${fmt(rt.small)}   (goal < 1 ms)`);
console.log(`2 MiB result (ReadFile), median of 15:          ${fmt(rt.large)}   (goal < 40 ms)`);
console.log(`process start to window-loaded, median of 5:    ${fmt(st)}   (goal < 1000 ms)`);
