// Log viewer timings and memory in the real tavlo window, beside the log
// store's own figures (tavlo-logbench) and ripgrep on the same files (see
// README.md). Runs inside e2e/run's environment; bench/logs-ui/run makes the
// logs and removes them.
import {execFileSync, spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {start, quit, home, settingsPath} from '../../e2e/tests/harness.mjs';

// selenium-webdriver lives in e2e/node_modules, not beside this file.
const {By, Key} = createRequire(new URL('../../e2e/package.json', import.meta.url))('selenium-webdriver');

const logs = JSON.parse(process.env.LOGS_UI_FILES); // [{file, size, head, tail, rare}]
const logbench = process.env.LOGS_UI_LOGBENCH;
const openRuns = Number(process.env.LOGS_UI_OPEN_RUNS ?? 3);
const dragRuns = Number(process.env.LOGS_UI_DRAG_RUNS ?? 5);
const findRuns = Number(process.env.LOGS_UI_FIND_RUNS ?? 3);
const toolRuns = Number(process.env.LOGS_UI_TOOL_RUNS ?? 3);
const countWord = process.env.LOGS_UI_COUNT_WORD ?? 'ERROR';
// After a 2 MiB window is loaded the page stays busy for a few seconds
// (frames of 40+ ms); frame figures are for scrolling a settled view.
const settleMs = Number(process.env.LOGS_UI_SETTLE_MS ?? 6000);
const jsonOut = process.env.LOGS_UI_JSON;
const sleep = ms => new Promise(r => setTimeout(r, ms));
const log = (...a) => console.error('[logs-ui]', ...a);

const median = xs => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] : NaN);
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)] : NaN;
};

// ---------------------------------------------------------------- command-line figures

// Wall time and peak RSS of a child, measured by a tiny Python parent so that
// Node's own start-up is not in the figure.
function timed(argv) {
  const py = 'import resource,subprocess,sys,time\n' +
    't=time.perf_counter();r=subprocess.run(sys.argv[1:],stdout=subprocess.PIPE)\n' +
    'print(time.perf_counter()-t);print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n' +
    'sys.stdout.write(r.stdout.decode(errors="replace"))';
  const out = execFileSync('python3', ['-c', py, ...argv], {encoding: 'utf8', maxBuffer: 64 << 20});
  const [seconds, rss, ...rest] = out.split('\n');
  return {ms: Number(seconds) * 1000, rssKiB: Number(rss), stdout: rest.join('\n')};
}

function repeat(argv, runs) {
  const all = Array.from({length: runs}, () => timed(argv));
  return {ms: median(all.map(r => r.ms)), rssKiB: Math.max(...all.map(r => r.rssKiB)), stdout: all[0].stdout};
}

function jsonLines(text) {
  return text.split('\n').filter(l => l.startsWith('{')).map(l => JSON.parse(l));
}

function engineFigures(f) {
  const read = jsonLines(execFileSync(logbench, ['read', f.file, '--random', '50'], {encoding: 'utf8'}));
  const open = read.find(r => r.op === 'Open');
  const window = read.find(r => r.op === 'ReadWindow');
  const summary = read.find(r => r.op === 'summary');
  const finds = Array.from({length: toolRuns}, () =>
    JSON.parse(execFileSync(logbench, ['find', f.file, f.rare], {encoding: 'utf8'}).trim()));
  const counts = Array.from({length: toolRuns}, () =>
    JSON.parse(execFileSync(logbench, ['count', f.file, countWord], {encoding: 'utf8'}).trim()));
  return {
    openMs: open.us / 1000,
    windowMs: window.median_us / 1000,
    firstPaintMs: (open.us + window.median_us) / 1000,
    readRssKiB: summary.peak_rss_kib,
    findMs: median(finds.map(r => r.seconds * 1000)),
    findOffset: finds[0].offset,
    countMs: median(counts.map(r => r.seconds * 1000)),
    countMatches: counts[0].matches,
    searchRssKiB: Math.max(...finds.map(r => r.peak_rss_kib), ...counts.map(r => r.peak_rss_kib)),
  };
}

function rgFigures(f) {
  // rg exits 1 when nothing matches; execFileSync in timed() would throw, so every query here matches.
  const head = repeat(['rg', '-m', '1', '-F', '--', f.head, f.file], toolRuns);
  const tail = repeat(['rg', '-F', '--', f.tail, f.file], toolRuns);
  const find = repeat(['rg', '-c', '-i', '-F', '--', f.rare, f.file], toolRuns);
  const count = repeat(['rg', '--count-matches', '-i', '-F', '--', countWord, f.file], toolRuns);
  return {
    headMs: head.ms,
    tailMs: tail.ms,
    findMs: find.ms,
    countMs: count.ms,
    countMatches: Number(count.stdout.trim()),
    rssKiB: Math.max(head.rssKiB, tail.rssKiB, find.rssKiB, count.rssKiB),
  };
}

// ---------------------------------------------------------------- processes

function procEnvHome(pid) {
  try {
    const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    return env.find(e => e.startsWith('HOME='))?.slice(5);
  } catch {
    return undefined;
  }
}

function procStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = s.lastIndexOf(')');
    const fields = s.slice(close + 2).split(' ');
    return {comm: s.slice(s.indexOf('(') + 1, close), ppid: Number(fields[1])};
  } catch {
    return undefined;
  }
}

// The web process of the tavlo started for this run: other helpers' tavlo
// windows may run at the same time, so it is the one whose tavlo shares our HOME.
function webProcess() {
  const pids = fs.readdirSync('/proc').filter(n => /^\d+$/.test(n)).map(Number);
  const ours = new Set(pids.filter(p => procStat(p)?.comm === 'tavlo' && procEnvHome(p) === home));
  const web = pids.filter(p => {
    const st = procStat(p);
    if (!st || !st.comm.startsWith('WebKitWebProc')) return false;
    for (let q = st.ppid, depth = 0; q > 1 && depth < 5; q = procStat(q)?.ppid ?? 0, depth++) if (ours.has(q)) return true;
    return false;
  });
  return web.at(-1);
}

function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = name => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1]);
  return {rssKiB: kib('VmRSS'), hwmKiB: kib('VmHWM')};
}

// ---------------------------------------------------------------- page helpers

const editorLines = '.log-editor-window .view-lines';

// Text of the editor's rendered lines or of the navigation list's rows.
const pageHelpers = `
  const editorText = () => document.querySelector('${editorLines}')?.textContent ?? '';
  const listText = () => [...document.querySelectorAll('.log-list .log-row .log-text')].map(e => e.textContent).join('\\n');
  const afterPaint = f => requestAnimationFrame(() => setTimeout(f, 0));
`;

// Resolves in the page once `condition` holds, then after the next frame was painted.
async function pageWait(driver, condition, timeoutMs = 30000, ...args) {
  await driver.manage().setTimeouts({script: timeoutMs + 5000});
  return driver.executeAsyncScript(`
    ${pageHelpers}
    const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    const condition = ${condition};
    const t0 = performance.now();
    const tick = () => {
      if (condition(...args)) return afterPaint(() => done({ok: true, ms: performance.now() - t0}));
      if (performance.now() - t0 > ${timeoutMs}) return done({ok: false});
      setTimeout(tick, 5);
    };
    tick();`, ...args);
}

async function showNavigation(driver, shown) {
  const now = await driver.executeScript(`return document.querySelector('.log-list') !== null`);
  if (now === shown) return;
  await driver.findElement(By.css('.log-viewer__toggle')).click();
  if (shown) {
    const r = await pageWait(driver, `() => document.querySelector('.log-list .log-row') !== null`);
    if (!r.ok) throw new Error('the navigation list did not show rows');
  }
}

// Back to the start of the log through the bar's Home key.
async function toTop(driver, f) {
  await driver.executeScript(`const bar = document.querySelector('.log-global-scroll'); bar.focus();
    bar.dispatchEvent(new KeyboardEvent('keydown', {key: 'Home', bubbles: true, cancelable: true}));`);
  const withList = await driver.executeScript(`return document.querySelector('.log-list') !== null`);
  const r = await pageWait(driver,
    `(head, withList) => editorText().includes(head) && (!withList || listText().includes(head))`, 30000, f.head, withList);
  if (!r.ok) throw new Error('Home did not bring the start of the log back');
  await sleep(300);
}

// ---------------------------------------------------------------- measures

// Process start (just before the WebDriver session is asked for, which
// spawns tavlo) to the frame after the log's first line appeared in the
// editor window. The page's clock is tied to the wall clock through
// performance.timeOrigin.
async function openOnce(f) {
  fs.rmSync(settingsPath, {force: true});
  const t0 = Date.now();
  const driver = await start([f.file]);
  const sessionMs = Date.now() - t0;
  await driver.manage().setTimeouts({script: 60000});
  const r = await driver.executeAsyncScript(`
    ${pageHelpers}
    const [head, done] = arguments;
    const has = () => editorText().includes(head);
    // Phases, to see where the time goes: the script loaded, the page's load
    // event, the log viewer and its Monaco editor in the document.
    const nav = performance.getEntriesByType('navigation')[0];
    const app = performance.getEntriesByType('resource').find(e => /app\.js/.test(e.name));
    const phases = {injected: performance.now(), appJs: app?.responseEnd, load: nav?.loadEventEnd};
    const note = () => {
      if (phases.viewer === undefined && document.querySelector('.log-viewer')) phases.viewer = performance.now();
      if (phases.editor === undefined && document.querySelector('${editorLines}')) phases.editor = performance.now();
    };
    note();
    const report = (seen, already) => afterPaint(() =>
      done({origin: performance.timeOrigin, seen, painted: performance.now(), already, phases}));
    if (has()) { report(performance.now(), true); return; }
    const observer = new MutationObserver(() => {
      note();
      if (!has()) return;
      observer.disconnect();
      report(performance.now(), false);
    });
    observer.observe(document.body, {childList: true, subtree: true, characterData: true});
    setTimeout(() => { observer.disconnect(); done({timedOut: true}); }, 55000);`, f.head);
  if (r.timedOut) throw new Error(`the first line of ${f.file} never appeared`);
  return {
    driver,
    run: {
      processMs: r.origin + r.painted - t0,
      pageMs: r.painted,
      navigationAfterStartMs: r.origin - t0,
      sessionMs,
      upperBound: r.already,
      phases: r.phases,
    },
  };
}

// Presses the thumb and drags it below the bar's end with WebDriver actions;
// times from the first pointer event at or past the end (the thumb is at
// the end from then on) to the frame after the last line is in the editor
// window and, when shown, in the navigation list.
async function dragToEnd(driver, f, withList) {
  await driver.executeScript(`
    ${pageHelpers}
    const [tail, withList] = arguments;
    const bar = document.querySelector('.log-global-scroll');
    const lines = document.querySelector('${editorLines}');
    const state = window.__drag = {reached: null, editorChanged: false, result: null};
    const check = () => {
      if (state.reached === null || state.result !== null) return;
      if (!state.editorChanged || !editorText().includes(tail)) return;
      if (withList && !listText().includes(tail)) return;
      const seen = performance.now();
      state.result = 'pending';
      afterPaint(() => { state.result = {seenMs: seen - state.reached, paintedMs: performance.now() - state.reached}; });
    };
    const onPointer = event => {
      if (state.reached !== null || event.clientY < bar.getBoundingClientRect().bottom) return;
      const now = performance.now();
      state.reached = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    };
    bar.addEventListener('pointermove', onPointer, true);
    bar.addEventListener('pointerup', onPointer, true);
    // The editor re-renders its lines when the seek loaded the new window; on a
    // log that fits in view the last line was there all along.
    new MutationObserver(() => { if (state.reached !== null) state.editorChanged = true; check(); })
      .observe(lines, {childList: true, subtree: true, characterData: true});
    if (withList) new MutationObserver(check).observe(document.querySelector('.log-list'),
      {childList: true, subtree: true, characterData: true});
    state.poll = setInterval(check, 10);`, f.tail, withList);
  const bar = await driver.findElement(By.css('.log-global-scroll'));
  const thumb = await driver.findElement(By.css('.log-global-thumb'));
  const rect = await bar.getRect();
  await driver.actions()
    .move({origin: thumb})
    .press()
    .move({x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height + 8)})
    .release()
    .perform();
  const r = await pageWait(driver, `() => window.__drag.result !== null && window.__drag.result !== 'pending'`, 30000);
  const result = await driver.executeScript(`clearInterval(window.__drag.poll); return window.__drag.result`);
  if (!r.ok) throw new Error(`the end of the log did not appear after the drag (list ${withList})`);
  return result;
}

async function findField(driver) {
  const open = await driver.executeScript(`return document.querySelector('.log-find input') !== null`);
  if (!open) {
    const input = await driver.findElement(By.css('.log-editor-window textarea'));
    await driver.executeScript('arguments[0].focus()', input);
    await input.sendKeys(Key.chord(Key.CONTROL, 'f'));
    const r = await pageWait(driver, `() => document.querySelector('.log-find input') !== null`, 5000);
    if (!r.ok) throw new Error('Ctrl+F did not open the find bar');
  }
  return driver.findElement(By.css('.log-find input'));
}

const countLabel = `() => document.querySelector('.log-find__count')?.textContent ?? ''`;

async function setFindText(driver, text) {
  const field = await findField(driver);
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await pageWait(driver, `() => document.querySelector('.log-find input').value === ''`, 5000);
  // Typed, as a user would: every character restarts the count.
  await field.sendKeys(text);
  return field;
}

// Enter in the find field to the frame after the match is selected in the
// editor window. With `afterCount` the count of the same word is left to
// finish first, so that the find has both cores to itself as the engine's does.
async function findOnce(driver, f, afterCount) {
  await toTop(driver, f);
  const field = await setFindText(driver, f.rare);
  if (afterCount) {
    const r = await pageWait(driver, `() => /\\/ [^…]+$/.test((${countLabel})())`, 60000);
    if (!r.ok) throw new Error('the count of the rare word did not finish');
  }
  await driver.executeScript(`
    ${pageHelpers}
    const [field, rare] = arguments;
    const lines = document.querySelector('${editorLines}');
    const state = window.__find = {t0: null, changed: false, result: null};
    field.addEventListener('keydown', event => {
      if (event.key !== 'Enter' || state.t0 !== null) return;
      const now = performance.now();
      state.t0 = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    }, true);
    new MutationObserver(() => { if (state.t0 !== null) state.changed = true; }).observe(document.querySelector('.log-editor-window'),
      {childList: true, subtree: true, characterData: true, attributes: true});
    state.poll = setInterval(() => {
      // The count cell leaves "0 / …" once the page knows the match: the find job is done.
      const label = document.querySelector('.log-find__count')?.textContent ?? '';
      if (state.t0 !== null && state.matchMs === undefined && !label.startsWith('0 ')) state.matchMs = performance.now() - state.t0;
      if (state.t0 === null || !state.changed || state.result !== null) return;
      const selected = document.querySelector('.log-editor-window .selected-text') !== null;
      if (!selected || !editorText().toLowerCase().includes(rare)) return;
      const seen = performance.now();
      state.result = 'pending';
      afterPaint(() => { state.result = {seenMs: seen - state.t0, paintedMs: performance.now() - state.t0,
        matchMs: state.matchMs, label: document.querySelector('.log-find__count')?.textContent}; });
    }, 2);`, field, f.rare);
  await field.sendKeys(Key.ENTER);
  const r = await pageWait(driver, `() => window.__find.result !== null && window.__find.result !== 'pending'`, 60000);
  const result = await driver.executeScript(`clearInterval(window.__find.poll); return window.__find.result`);
  if (!r.ok) throw new Error('the match was not selected');
  return result;
}

// The last typed character of the word to the frame after the count cell
// shows the final total. The page waits countDelayMs (250 ms) after the last
// change before it starts the count and polls it every 150 ms.
async function countOnce(driver) {
  const field = await findField(driver);
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await pageWait(driver, `() => document.querySelector('.log-find input').value === ''`, 5000);
  await sleep(400);
  await driver.executeScript(`
    ${pageHelpers}
    const [field, word] = arguments;
    const state = window.__count = {t0: null, result: null};
    field.addEventListener('input', event => {
      const now = performance.now();
      state.t0 = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
    }, true);
    state.poll = setInterval(() => {
      if (state.t0 === null || state.result !== null || field.value !== word) return;
      const label = document.querySelector('.log-find__count')?.textContent ?? '';
      if (!/\\/ [^…]+$/.test(label)) return;
      const seen = performance.now();
      state.result = 'pending';
      afterPaint(() => { state.result = {seenMs: seen - state.t0, paintedMs: performance.now() - state.t0, label}; });
    }, 2);`, field, countWord);
  await field.sendKeys(countWord);
  const r = await pageWait(driver, `() => window.__count.result !== null && window.__count.result !== 'pending'`, 120000);
  const result = await driver.executeScript(`clearInterval(window.__count.poll); return window.__count.result`);
  if (!r.ok) throw new Error('the count did not finish');
  result.total = Number(result.label.split('/')[1].replace(/\D/g, ''));
  return result;
}

// Frame intervals (requestAnimationFrame) while something scrolls each frame.
async function frames(driver, kind, durationMs = 4000) {
  await driver.manage().setTimeouts({script: durationMs + 30000});
  return driver.executeAsyncScript(`
    ${pageHelpers}
    const [kind, duration, done] = arguments;
    const list = document.querySelector('.log-list');
    const scroller = document.querySelector('.log-editor-window .monaco-scrollable-element');
    const before = kind === 'list' ? list.scrollTop : editorText().slice(0, 80);
    const intervals = [];
    let last = null;
    const t0 = performance.now();
    const step = now => {
      if (last !== null) intervals.push(now - last);
      last = now;
      if (kind === 'list') list.scrollTop += 40;
      else if (kind === 'editor') scroller.dispatchEvent(new WheelEvent('wheel',
        {deltaY: 40, deltaMode: 0, bubbles: true, cancelable: true, clientX: 300, clientY: 300}));
      if (now - t0 < duration) requestAnimationFrame(step);
      else done({intervals, moved: kind === 'list' ? list.scrollTop - before : editorText().slice(0, 80) !== before});
    };
    requestAnimationFrame(step);`, kind, durationMs);
}

function frameStats(r) {
  const xs = r.intervals;
  return {
    frames: xs.length,
    median: median(xs),
    p95: quantile(xs, 0.95),
    max: Math.max(...xs),
    over17: xs.filter(x => x > 17).length,
    moved: r.moved,
  };
}

// Drags the thumb from the top to the end in 50 steps, pausing at each so
// that the throttled seeks (one per 100 ms) load both views on the way.
async function walkThroughBar(driver, f) {
  const bar = await driver.findElement(By.css('.log-global-scroll'));
  const thumb = await driver.findElement(By.css('.log-global-thumb'));
  const rect = await bar.getRect();
  let actions = driver.actions().move({origin: thumb}).press();
  for (let i = 1; i <= 50; i++) {
    const y = Math.round(rect.y + 12 + (rect.height - 24) * (i / 50));
    actions = actions.move({x: Math.round(rect.x + rect.width / 2), y, duration: 0}).pause(250);
  }
  await actions.move({x: Math.round(rect.x + rect.width / 2), y: Math.round(rect.y + rect.height + 8)}).release().perform();
  const r = await pageWait(driver, `(tail) => editorText().includes(tail) && listText().includes(tail)`, 30000, f.tail);
  if (!r.ok) throw new Error('the walk through the bar did not reach the end');
}

// ---------------------------------------------------------------- one log

async function measureLog(f) {
  log(`${f.file}: ${f.size} bytes`);
  const engine = engineFigures(f);
  const rg = rgFigures(f);
  log('engine', JSON.stringify(engine), 'rg', JSON.stringify(rg));

  const opens = [];
  let driver;
  for (let i = 0; i < openRuns; i++) {
    if (driver) await quit(driver);
    const o = await openOnce(f);
    driver = o.driver;
    opens.push(o.run);
    log('open', JSON.stringify(o.run));
  }
  try {
    const web = webProcess();
    if (!web) log('warning: no web process found for this tavlo');
    const mem = {pid: web};
    await sleep(1000);
    if (web) mem.afterOpen = memory(web);

    // Memory first, on a fresh window: 50 stops through the bar with the list shown, then the list scrolled.
    await showNavigation(driver, true);
    await walkThroughBar(driver, f);
    const listUp = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const list = document.querySelector('.log-list');
      const t0 = performance.now();
      const step = () => { list.scrollTop -= 40; if (performance.now() - t0 < 3000) requestAnimationFrame(step); else done(list.scrollTop); };
      requestAnimationFrame(step);`);
    await toTop(driver, f);
    const listDown = await frames(driver, 'list', 3000);
    await sleep(1500);
    if (web) mem.afterWalk = memory(web);
    log('memory', JSON.stringify(mem), 'list scrollTop after scrolling up', listUp, 'down moved', listDown.moved);

    const drag = {editor: [], list: []};
    for (const withList of [false, true]) {
      await showNavigation(driver, withList);
      for (let i = 0; i < dragRuns; i++) {
        await toTop(driver, f);
        const r = await dragToEnd(driver, f, withList);
        drag[withList ? 'list' : 'editor'].push(r);
        log('drag', withList ? 'with list' : 'editor only', JSON.stringify(r));
      }
    }

    await showNavigation(driver, false);
    const finds = {concurrent: [], alone: []};
    for (let i = 0; i < findRuns; i++) {
      for (const afterCount of [false, true]) {
        const r = await findOnce(driver, f, afterCount);
        finds[afterCount ? 'alone' : 'concurrent'].push(r);
        log('find', afterCount ? 'after its count' : 'with its count running', JSON.stringify(r));
      }
    }
    const counts = [];
    for (let i = 0; i < findRuns; i++) {
      const r = await countOnce(driver);
      counts.push(r);
      log('count', JSON.stringify(r));
    }
    // Closes the bar so that its matches do not colour the scrolled views.
    await (await findField(driver)).sendKeys(Key.ESCAPE);

    await toTop(driver, f);
    const busy = frameStats(await frames(driver, 'idle', 1500));
    await sleep(settleMs);
    const idle = frameStats(await frames(driver, 'idle', 1500));
    const editorScroll = frameStats(await frames(driver, 'editor'));
    await showNavigation(driver, true);
    await toTop(driver, f);
    await sleep(settleMs);
    const listScroll = frameStats(await frames(driver, 'list'));
    log('frames', JSON.stringify({busy, idle, editorScroll, listScroll}));
    if (web) mem.atEnd = memory(web);
    return {file: path.basename(f.file), size: f.size, engine, rg, opens, mem, drag, finds, counts,
      frames: {busy, idle, editor: editorScroll, list: listScroll}};
  } finally {
    await quit(driver);
  }
}

// ---------------------------------------------------------------- report

const ms = v => (Number.isFinite(v) ? (v >= 100 ? v.toFixed(0) : v.toFixed(1)) : '–');
const mib = kib => (Number.isFinite(kib) ? (kib / 1024).toFixed(0) : '–');
const sizeName = n => (n >= 2 ** 30 * 0.99 ? `${(n / 2 ** 30).toFixed(1)} GiB` : n >= 2 ** 20 * 0.99 ? `${(n / 2 ** 20).toFixed(0)} MiB` : `${n} B`);
const medOf = (rs, key) => median(rs.map(r => r[key]));
const maxOf = (rs, key) => Math.max(...rs.map(r => r[key]));

function table(results) {
  const head = `| figure (ms unless noted; UI: median / max) | goal | ${results.map(r => sizeName(r.size)).join(' | ')} |`;
  const rows = [head, `|---|---|${results.map(() => '---').join('|')}|`];
  const row = (name, goal, cell) => rows.push(`| ${name} | ${goal} | ${results.map(cell).join(' | ')} |`);
  const mm = (rs, key) => `${ms(medOf(rs, key))} / ${ms(maxOf(rs, key))}`;
  row('open → first line painted, from process start', '< 300', r =>
    mm(r.opens, 'processMs') + (r.opens.some(o => o.upperBound) ? ' (≤)' : ''));
  row('open → first line painted, from page navigation', '< 300', r => mm(r.opens, 'pageMs'));
  row('↳ page phases from navigation: load event · viewer · editor', '', r => {
    const ph = key => ms(median(r.opens.map(o => o.phases[key]).filter(Number.isFinite)));
    return `${ph('load')} · ${ph('viewer')} · ${ph('editor')}`;
  });
  row('↳ engine: Open + ReadWindow · rg -m1 (first line)', '', r => `${ms(r.engine.firstPaintMs)} · ${ms(r.rg.headMs)}`);
  row('thumb drag to end → last line painted, editor', '< 150', r => mm(r.drag.editor, 'paintedMs'));
  row('thumb drag to end → last line painted, editor + list', '< 150', r => mm(r.drag.list, 'paintedMs'));
  row('↳ engine: ReadWindow · rg (last line, whole file)', '', r => `${ms(r.engine.windowMs)} · ${ms(r.rg.tailMs)}`);
  row('find of the rare word near the end → selected (count running)', '≤ 1.2× engine', r => mm(r.finds.concurrent, 'paintedMs'));
  row('find of the rare word near the end → selected (after its count)', '≤ 1.2× engine', r => mm(r.finds.alone, 'paintedMs'));
  row('↳ of which the match was known (find job and its polls)', '', r =>
    `${ms(medOf(r.finds.concurrent, 'matchMs'))} · ${ms(medOf(r.finds.alone, 'matchMs'))}`);
  row('↳ engine find · rg -c -i -F', '', r => `${ms(r.engine.findMs)} · ${ms(r.rg.findMs)}`);
  row(`count of "${countWord}" → total shown, from last key`, '', r => mm(r.counts, 'paintedMs'));
  row('↳ the same less the 250 ms start delay', '≤ 1.2× engine', r =>
    `${ms(medOf(r.counts, 'paintedMs') - 250)} / ${ms(maxOf(r.counts, 'paintedMs') - 250)}`);
  row('↳ engine count · rg --count-matches -i -F', '', r => `${ms(r.engine.countMs)} · ${ms(r.rg.countMs)}`);
  row('↳ matches: page · engine · rg', 'equal', r =>
    `${r.counts[0].total.toLocaleString('en')} · ${r.engine.countMatches.toLocaleString('en')} · ${r.rg.countMatches.toLocaleString('en')}`);
  const fr = key => r => `${ms(r.frames[key].p95)} (median ${ms(r.frames[key].median)}, max ${ms(r.frames[key].max)}, ${r.frames[key].over17}/${r.frames[key].frames} > 17)`;
  row('frame interval p95, navigation list scrolling', '< 17', fr('list'));
  row('frame interval p95, editor window wheel scrolling', '< 17', fr('editor'));
  row('frame interval p95, idle (reference)', '', fr('idle'));
  row('frame interval p95, idle in the 1.5 s after a window load', '', fr('busy'));
  row('web process VmRSS after open (MiB)', '', r => mib(r.mem.afterOpen?.rssKiB));
  row('web process VmRSS after 50-step walk + list scrolling (MiB)', '< 300, flat', r => mib(r.mem.afterWalk?.rssKiB));
  row('web process VmRSS at the end of the session / VmHWM (MiB)', '', r => `${mib(r.mem.atEnd?.rssKiB)} / ${mib(r.mem.atEnd?.hwmKiB)}`);
  row('↳ engine peak RSS read · search; rg peak RSS (MiB)', '', r =>
    `${mib(r.engine.readRssKiB)} · ${mib(r.engine.searchRssKiB)}; ${mib(r.rg.rssKiB)}`);
  return rows.join('\n');
}

const results = [];
for (const f of logs) results.push(await measureLog(f));
const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify(results, null, 2));
console.log(`\nLog viewer, ${new Date().toISOString()}, ${os.cpus().length} cores, load average at the end ${load}\n`);
console.log(table(results));
