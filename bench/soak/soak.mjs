// Soak of the real tavlo window (see README.md): a writer child appends to a
// log at a steady rate and rotates it while the window follows its end;
// every few seconds a count through the bridge is checked against what the
// writer wrote; a second, static log is edited and saved every ~20 s and the
// saved file checked byte for byte; the memory of the tavlo process and of
// its web process is sampled throughout. Runs inside e2e/run's environment;
// bench/soak/run makes the folder and removes it.
import {fork} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {start, call, quit, home, bin, settingsPath, waitFor} from '../../e2e/tests/harness.mjs';
import {makeBlocks, random, word, countWord} from './content.mjs';
import {findProcesses, memory} from '../procs.mjs';

// selenium-webdriver lives in e2e/node_modules, not beside this file.
const {By} = createRequire(new URL('../../e2e/package.json', import.meta.url))('selenium-webdriver');

const here = path.dirname(new URL(import.meta.url).pathname);
const dir = process.env.SOAK_DIR;
const resultsDir = process.env.SOAK_RESULTS ?? path.join(here, 'results');
const seconds = Number(process.env.SOAK_SECONDS ?? 600);
const rateMB = Number(process.env.SOAK_RATE_MB ?? 50);
const rotateS = Number(process.env.SOAK_ROTATE_S ?? 30);
const countS = Number(process.env.SOAK_COUNT_S ?? 4);
const saveS = Number(process.env.SOAK_SAVE_S ?? 20);
const sampleS = Number(process.env.SOAK_SAMPLE_S ?? 5);
const staticMB = Number(process.env.SOAK_STATIC_MB ?? 200);
// A user who sees the view stop following presses End on the position bar.
const refollow = process.env.SOAK_REFOLLOW !== '0';
const jobTimeoutMs = 180000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error(`[soak ${elapsed().toFixed(0).padStart(4)} s]`, ...a);
const t0 = Date.now();
const elapsed = () => (Date.now() - t0) / 1000;

const followed = path.join(dir, 'service.log');
const staticLog = path.join(dir, 'edited.log');

// ---------------------------------------------------------------- errors and figures

const errors = [];
function error(what) {
  errors.push({t: elapsed(), what});
  log('ERROR', what);
}
const figures = {
  countsChecked: 0,
  countsMs: [],
  staticCountsChecked: 0,
  savesChecked: 0,
  savesMs: [],
  edits: 0,
  refollows: 0,
  samplesFollowing: 0,
  samplesEmpty: 0,
  samples: 0,
  rotationsSeen: 0,
  holdMs: [],
  statusMessages: [],
};

// ---------------------------------------------------------------- the static log and its model

// The model is the expected content of the static log: its bytes and the
// number of matches of the word in it.
function makeStaticLog() {
  const blocks = makeBlocks(2);
  const pick = random(7);
  const parts = [];
  let size = 0;
  let tokens = 0;
  while (size < staticMB * 1e6) {
    const b = blocks[Math.floor(pick() * blocks.length)];
    parts.push(b.bytes);
    size += b.bytes.length;
    tokens += b.tokens;
  }
  const bytes = Buffer.concat(parts);
  fs.writeFileSync(staticLog, bytes);
  return {bytes, tokens};
}

// ---------------------------------------------------------------- the writer

function startWriter() {
  const child = fork(path.join(here, 'writer.mjs'), [], {
    env: {...process.env, SOAK_LOG: followed, SOAK_RATE_MB: String(rateMB), SOAK_ROTATE_S: String(rotateS)},
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  const writer = {child, progress: null, waiting: [], exited: false};
  child.on('message', (m) => {
    if (m.type === 'progress') writer.progress = m;
    else if (m.type === 'rotated') figures.rotationsSeen++;
    const i = writer.waiting.findIndex((w) => w.type === m.type);
    if (i >= 0) writer.waiting.splice(i, 1)[0].resolve(m);
  });
  child.on('exit', (code) => {
    writer.exited = true;
    if (!writer.stopping) error(`the writer exited (${code})`);
  });
  writer.ask = (message, answer) => new Promise((resolve, reject) => {
    writer.waiting.push({type: answer, resolve});
    child.send(message);
    setTimeout(() => reject(new Error(`the writer did not answer ${message.type}`)), 10000).unref();
  });
  return writer;
}

// ---------------------------------------------------------------- the window

async function pageState(driver) {
  return driver.executeScript(`
    const rows = document.querySelectorAll('.log-list .log-row');
    const bar = document.querySelector('.log-global-scroll');
    return {
      lastRow: rows.length ? Number(rows[rows.length - 1].dataset.logOffset) : -1,
      barNow: bar ? Number(bar.getAttribute('aria-valuenow')) : -1,
      barMax: bar ? Number(bar.getAttribute('aria-valuemax')) : -1,
      message: document.querySelector('.statusbar__message')?.textContent ?? '',
      info: document.querySelector('.statusbar__info')?.textContent ?? '',
      calls: window.__soakCalls ?? {},
    };`);
}

// End on the focused position bar: both views go to the end of the log.
async function pressEnd(driver) {
  await driver.executeScript(`const bar = document.querySelector('.log-global-scroll'); bar.focus();
    bar.dispatchEvent(new KeyboardEvent('keydown', {key: 'End', bubbles: true, cancelable: true}));`);
}

async function openWindow() {
  fs.rmSync(settingsPath, {force: true});
  const driver = await start([followed]);
  await driver.manage().setTimeouts({script: 60000});
  await waitFor(async () => driver.executeScript(
    `return document.querySelector('.log-editor-window .view-lines') !== null && document.querySelector('.log-global-scroll') !== null`),
  30000, 'the log viewer');
  await driver.findElement(By.css('.log-viewer__toggle')).click();
  await waitFor(async () => driver.executeScript(`return document.querySelector('.log-list .log-row') !== null`),
    30000, 'the navigation list');
  await countBridgeCalls(driver);
  await pressEnd(driver);
  return driver;
}

// The page looks its bridge methods up on every call, so wrappers installed
// now count every read the viewer makes from here on (not those on the
// handles this script opened itself, listed in __soakOwn).
const countedMethods = ['StatLog', 'ReadLog', 'ReadLogBefore', 'ReadLogWindow'];
async function countBridgeCalls(driver) {
  await driver.executeScript(`
    window.__soakCalls = {};
    window.__soakOwn = [];
    for (const name of arguments[0]) {
      const original = window[name];
      window.__soakCalls[name] = 0;
      window[name] = function (...args) {
        if (!window.__soakOwn.includes(args[0])) window.__soakCalls[name]++;
        return original.apply(this, args); };
    }`, countedMethods);
}

// A bridge call that throws with the host's message on failure.
async function bridge(driver, method, ...params) {
  const r = await call(driver, method, ...params);
  if (!r.ok) throw new Error(`${method}: ${r.error}`);
  return r.value;
}

// ---------------------------------------------------------------- tasks

// The count of the followed log. The writer holds still while the count
// starts, so the size the count covers is exactly the size the writer wrote
// and StatLog reported; it resumes as soon as the job is running.
function countTask(driver, writer, handle) {
  let job = null;
  let due = 2;
  return async () => {
    if (job === null) {
      if (elapsed() < due) return;
      due = elapsed() + countS;
      const t = Date.now();
      let held;
      let id;
      let info;
      try {
        held = await writer.ask({type: 'hold'}, 'held');
        info = await bridge(driver, 'StatLog', handle);
        id = await bridge(driver, 'CountLogMatches', handle, word);
      } finally {
        writer.child.send({type: 'go'});
        figures.holdMs.push(Date.now() - t);
      }
      if (info.size !== held.size) error(`StatLog of the followed log: size ${info.size}, the writer wrote ${held.size} (generation ${held.generation})`);
      job = {id, expected: held.tokens, size: held.size, generation: held.generation, started: Date.now()};
      return;
    }
    let r;
    try {
      r = await bridge(driver, 'PollLogCount', handle, job.id, -1);
    } catch (e) {
      // The job is gone; the next turn starts a new one.
      job = null;
      throw e;
    }
    if (r.error) {
      error(`count of ${job.size} bytes (generation ${job.generation}): ${r.error}`);
      job = null;
    } else if (r.done) {
      figures.countsMs.push(Date.now() - job.started);
      if (r.total !== job.expected) {
        error(`count of ${job.size} bytes (generation ${job.generation}): ${r.total}, written ${job.expected}`);
      } else {
        figures.countsChecked++;
      }
      job = null;
    } else if (Date.now() - job.started > jobTimeoutMs) {
      error(`count of ${job.size} bytes (generation ${job.generation}) not done after ${jobTimeoutMs / 1000} s (total so far ${r.total})`);
      await bridge(driver, 'CancelLogCount', handle, job.id);
      job = null;
    }
  };
}

// A few edits through ReplaceLog (with an undo and redo of the last), a save
// in place, the saved file compared with the model, then a count of the
// saved content.
function saveTask(driver, handle, model) {
  const rand = random(31);
  let state = 'idle';
  let due = 5;
  let job = null;
  let edit = 0;
  const spelling = ['soak-kelvin', 'SOAK-Kelvin', 'soak-\u212Aelvin'];

  async function editOnce() {
    const m = model.bytes;
    const at = Math.floor(rand() * m.length);
    const start = m.lastIndexOf(10, at) + 1;
    const lineEnd = m.indexOf(10, start);
    const end = Math.min(lineEnd < 0 ? m.length : lineEnd, start + Math.floor(rand() * 48));
    const inserted = `[edit ${++edit}${rand() < 0.4 ? ' ' + spelling[edit % spelling.length] : ''}] `;
    const insertedBytes = Buffer.from(inserted);
    // Matches that touch the edited range lie within these margins (the
    // word is at most 13 bytes).
    const lo = Math.max(0, start - 16);
    const before = countWord(m.subarray(lo, Math.min(m.length, end + 16)).toString());
    const next = Buffer.concat([m.subarray(0, start), insertedBytes, m.subarray(end)]);
    const after = countWord(next.subarray(lo, Math.min(next.length, start + insertedBytes.length + 16)).toString());
    const info = await bridge(driver, 'ReplaceLog', handle, start, end, inserted);
    model.bytes = next;
    model.tokens += after - before;
    figures.edits++;
    if (info.size !== next.length || !info.dirty) error(`ReplaceLog: size ${info.size} dirty ${info.dirty}, expected ${next.length} dirty`);
    return {previous: m.length};
  }

  const turn = async () => {
    if (state === 'idle') {
      if (elapsed() < due) return;
      due = elapsed() + saveS;
      const edits = 1 + Math.floor(rand() * 3);
      let last;
      for (let i = 0; i < edits; i++) last = await editOnce();
      const undone = await bridge(driver, 'UndoLog', handle);
      const redone = await bridge(driver, 'RedoLog', handle);
      if (undone.size !== last.previous || redone.size !== model.bytes.length) {
        error(`undo/redo sizes ${undone.size}/${redone.size}, expected ${last.previous}/${model.bytes.length}`);
      }
      job = {id: await bridge(driver, 'StartLogSave', handle, ''), started: Date.now()};
      state = 'saving';
    } else if (state === 'saving') {
      const r = await bridge(driver, 'PollLogSave', handle, job.id);
      if (!r.done) {
        if (Date.now() - job.started > jobTimeoutMs) {
          error(`save not done after ${jobTimeoutMs / 1000} s (${r.written} of ${r.total})`);
          await bridge(driver, 'CancelLogSave', handle, job.id);
          state = 'idle';
        }
        return;
      }
      figures.savesMs.push(Date.now() - job.started);
      state = 'idle';
      if (r.error) return error(`save: ${r.error}`);
      if (!r.info || r.info.dirty || r.info.size !== model.bytes.length) {
        return error(`save result ${JSON.stringify(r.info)}, expected size ${model.bytes.length} and clean`);
      }
      const saved = fs.readFileSync(staticLog);
      if (!saved.equals(model.bytes)) {
        let i = 0;
        while (i < saved.length && saved[i] === model.bytes[i]) i++;
        return error(`saved file differs from the expected bytes at ${i} (${saved.length} bytes, expected ${model.bytes.length})`);
      }
      const leftovers = fs.readdirSync(dir).filter((n) => n.startsWith('.tavlo-log-save-'));
      if (leftovers.length) error(`temporary save files left: ${leftovers.join(', ')}`);
      figures.savesChecked++;
      job = {id: await bridge(driver, 'CountLogMatches', handle, word), started: Date.now()};
      state = 'counting';
    } else if (state === 'counting') {
      const r = await bridge(driver, 'PollLogCount', handle, job.id, -1);
      if (r.error) {
        state = 'idle';
        return error(`count of the saved log: ${r.error}`);
      }
      if (!r.done) {
        if (Date.now() - job.started > jobTimeoutMs) {
          error('count of the saved log not done in time');
          state = 'idle';
        }
        return;
      }
      state = 'idle';
      if (r.total !== model.tokens) error(`count of the saved log: ${r.total}, expected ${model.tokens}`);
      else figures.staticCountsChecked++;
    }
  };
  // A failed call ends the cycle; the next one starts from the edits.
  return async () => {
    try {
      await turn();
    } catch (e) {
      state = 'idle';
      throw e;
    }
  };
}

// ---------------------------------------------------------------- samples

const samples = [];
let lastMessage = '';

async function sample(driver, writer, procs) {
  const app = memory(procs.app);
  const web = memory(procs.web);
  if (!app) error('the tavlo process is gone');
  if (!web) error('the web process is gone');
  const page = await pageState(driver);
  const w = writer.progress ?? {size: 0, generation: 0, total: 0, seconds: 1};
  // Following: the thumb at the end of the bar and the list's last line
  // within the last 4 MiB of what the writer had written (the viewer looks
  // at the log every 1.8 s).
  const following = page.barMax > 0 && page.barNow === page.barMax && w.size - page.lastRow < 4 * 2 ** 20;
  figures.samples++;
  if (following) figures.samplesFollowing++;
  if (page.lastRow < 0) figures.samplesEmpty++;
  if (page.message !== lastMessage) {
    lastMessage = page.message;
    if (page.message) {
      figures.statusMessages.push({t: elapsed(), message: page.message});
      log('status line:', page.message);
    }
  }
  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  samples.push({
    t: elapsed(), app_rss_kib: app?.rss, app_anon_kib: app?.anon, web_rss_kib: web?.rss, web_anon_kib: web?.anon,
    writer_generation: w.generation, writer_size: w.size, writer_mb_total: (w.total / 1e6).toFixed(1),
    list_last_row: page.lastRow, bar_value: page.barNow, bar_max: page.barMax, following: following ? 1 : 0,
    ...Object.fromEntries(countedMethods.map((m) => [`calls_${m}`, page.calls[m] ?? 0])),
    counts_checked: figures.countsChecked, saves_checked: figures.savesChecked, errors: errors.length, load1: load,
  });
  if (!following && refollow) {
    figures.refollows++;
    await pressEnd(driver);
  }
}

// ---------------------------------------------------------------- summary

const mib = (kib) => (Number.isFinite(kib) ? (kib / 1024).toFixed(0) : '–');

// Least-squares slope of y over t, in MiB per minute.
function slope(points) {
  const xs = points.map((p) => p[0] / 60);
  const ys = points.map((p) => p[1] / 1024);
  const n = xs.length;
  if (n < 3) return NaN;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (let i = 0; i < n; i++) {
    sxy += (xs[i] - mx) * (ys[i] - my);
    sxx += (xs[i] - mx) ** 2;
  }
  return sxy / sxx;
}

function memoryRow(name, key) {
  const pts = samples.filter((s) => Number.isFinite(s[key])).map((s) => [s.t, s[key]]);
  if (!pts.length) return `| ${name} | – | – | – | – | – | – |`;
  const at = (t) => pts.reduce((best, p) => (Math.abs(p[0] - t) < Math.abs(best[0] - t) ? p : best))[1];
  const end = pts.at(-1)[0];
  const half = pts.filter((p) => p[0] >= end / 2);
  return `| ${name} | ${mib(pts[0][1])} | ${mib(at(end / 2))} | ${mib(pts.at(-1)[1])} | ${mib(Math.max(...pts.map((p) => p[1])))} | ` +
    `${slope(pts).toFixed(2)} | ${slope(half).toFixed(2)} |`;
}

// What the viewer asked of the host, per second, over the run.
function viewerCalls() {
  if (samples.length < 2) return 'Viewer reads: –';
  const [a, b] = [samples[0], samples.at(-1)];
  const per = (m) => ((b[`calls_${m}`] - a[`calls_${m}`]) / (b.t - a.t)).toFixed(1);
  return `Viewer reads per second: ${countedMethods.map((m) => `${m} ${per(m)}`).join(', ')}.`;
}

// The lowest sample of each minute: a garbage-collected process saws up and
// down, and a leak shows as a floor that keeps rising.
function floors(name, key) {
  const byMinute = new Map();
  for (const s of samples) {
    if (!Number.isFinite(s[key])) continue;
    const m = Math.floor(s.t / 60);
    byMinute.set(m, Math.min(byMinute.get(m) ?? Infinity, s[key]));
  }
  return `${name}, lowest sample of each minute (MiB): ${[...byMinute.values()].map(mib).join(' ')}`;
}

function summary(writerTotals, stamp) {
  const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] : NaN);
  const rate = writerTotals ? writerTotals.total / 1e6 / writerTotals.seconds : NaN;
  const lines = [
    `Soak ${stamp}: ${elapsed().toFixed(0)} s, ${os.cpus().length} cores, load average at the end ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`,
    '',
    `Writer: asked ${rateMB} MB/s, wrote ${writerTotals ? (writerTotals.total / 1e6).toFixed(0) : '?'} MB in ${writerTotals?.seconds.toFixed(0)} s = ${rate.toFixed(1)} MB/s` +
      `, ${writerTotals ? (writerTotals.total / 1e6 / (writerTotals.seconds - writerTotals.heldMs / 1000)).toFixed(1) : '?'} MB/s while not held ` +
      `(at most ${writerTotals ? (writerTotals.maxBehind / 1e6).toFixed(1) : '?'} MB behind its rate, then caught up), rotated every ${rotateS} s: ${writerTotals?.rotations ?? '?'} rotations; ` +
      `held still ${writerTotals ? (writerTotals.heldMs / 1000).toFixed(1) : '?'} s in all while counts started (median ${median(figures.holdMs)} ms each).`,
    '',
    '| process (MiB) | start | middle | end | max | slope MiB/min | slope, 2nd half |',
    '|---|---|---|---|---|---|---|',
    memoryRow('tavlo VmRSS', 'app_rss_kib'),
    memoryRow('tavlo RssAnon', 'app_anon_kib'),
    memoryRow('web process VmRSS', 'web_rss_kib'),
    memoryRow('web process RssAnon', 'web_anon_kib'),
    '',
    floors('tavlo VmRSS', 'app_rss_kib'),
    floors('web process VmRSS', 'web_rss_kib'),
    '',
    `Counts of the followed log checked against the writer: ${figures.countsChecked} equal ` +
      `(median ${median(figures.countsMs)} ms, max ${figures.countsMs.length ? Math.max(...figures.countsMs) : '–'} ms from start to done).`,
    `Static log (${staticMB} MB): ${figures.edits} edits, ${figures.savesChecked} saves equal to the expected bytes ` +
      `(median ${median(figures.savesMs)} ms), ${figures.staticCountsChecked} counts of the saved log equal to the model.`,
    `Window following the end: ${figures.samplesFollowing} of ${figures.samples} samples (list empty in ${figures.samplesEmpty}); ` +
      `End pressed again ${figures.refollows} times.`,
    viewerCalls(),
    `Status line messages: ${figures.statusMessages.length ? figures.statusMessages.map((m) => `${m.t.toFixed(0)} s "${m.message}"`).join('; ') : 'none'}.`,
    `Errors: ${errors.length ? errors.length : 'none'}`,
    ...errors.slice(0, 30).map((e) => `  ${e.t.toFixed(0)} s: ${e.what}`),
  ];
  return lines.join('\n');
}

// ---------------------------------------------------------------- run

async function main() {
  fs.mkdirSync(resultsDir, {recursive: true});
  const stamp = new Date().toISOString().replace(/[:.]/g, '-').slice(0, 19);
  log(`static log of ${staticMB} MB…`);
  const model = makeStaticLog();
  const writer = startWriter();
  await waitFor(async () => writer.progress !== null, 10000, 'the writer');
  let driver;
  let writerTotals = null;
  try {
    driver = await openWindow();
    const procs = findProcesses(bin, home);
    if (!procs.app || !procs.web) throw new Error(`tavlo ${procs.app} or its web process ${procs.web} not found`);
    log(`tavlo ${procs.app}, web process ${procs.web}; ${rateMB} MB/s for ${seconds} s`);
    const counted = (await bridge(driver, 'OpenLog', followed)).handle;
    const edited = (await bridge(driver, 'OpenLog', staticLog)).handle;
    await driver.executeScript('window.__soakOwn = arguments[0]', [counted, edited]);
    const tasks = [countTask(driver, writer, counted), saveTask(driver, edited, model)];
    let nextSample = 0;
    // The time asked for is the time with the window open and followed.
    const end = elapsed() + seconds;
    while (elapsed() < end && !writer.exited) {
      if (elapsed() >= nextSample) {
        nextSample = elapsed() + sampleS;
        await sample(driver, writer, procs);
        const s = samples.at(-1);
        if (samples.length % 6 === 1) {
          log(`tavlo ${mib(s.app_rss_kib)} MiB, web ${mib(s.web_rss_kib)} MiB, written ${s.writer_mb_total} MB, ` +
            `counts ${figures.countsChecked}, saves ${figures.savesChecked}, errors ${errors.length}, load ${s.load1}`);
        }
        if (!memory(procs.app)) break;
      }
      for (const task of tasks) {
        try {
          await task();
        } catch (e) {
          error(String(e?.message ?? e));
          if (!memory(procs.app)) break;
        }
      }
      await sleep(100);
    }
    writer.stopping = true;
    writerTotals = await writer.ask({type: 'stop'}, 'stopped');
    await sample(driver, writer, procs);
  } catch (e) {
    error(`fatal: ${e?.stack ?? e}`);
  } finally {
    writer.stopping = true;
    if (!writer.exited) writer.child.kill();
    if (driver) await quit(driver);
  }
  const columns = Object.keys(samples[0] ?? {t: 0});
  const csv = [columns.join(','), ...samples.map((s) => columns.map((c) => s[c] ?? '').join(','))].join('\n') + '\n';
  const csvPath = path.join(resultsDir, `soak-${stamp}.csv`);
  fs.writeFileSync(csvPath, csv);
  const text = summary(writerTotals, stamp);
  fs.writeFileSync(path.join(resultsDir, `soak-${stamp}.md`), text + '\n');
  console.log(`\n${text}\n\nSamples: ${csvPath}`);
  process.exitCode = errors.length ? 1 : 0;
}

await main();
