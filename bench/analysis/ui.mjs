// The pane of matching lines in the real window (run by bench/analysis/ui-run
// through e2e/run): from Ctrl+Shift+F to the first rows painted and to the
// whole list, and the web process's memory before the pane, with it full, and
// after scrolling through it. Prints one JSON line per query.
import {bin, quit, home} from '../../e2e/tests/harness.mjs';
import {findProcesses, memory} from '../procs.mjs';
import {focusLogEditor, keys, openLog, typeText} from '../../e2e/tests/logPage.mjs';

const file = process.env.ANALYSIS_UI_LOG;
const queries = (process.env.ANALYSIS_UI_QUERIES ?? 'Timeout,ERROR').split(',');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error('[analysis-ui]', ...a);

const rssMiB = (pid) => Math.round(memory(pid).rss / 1024);

async function measure(query) {
  const driver = await openLog(file);
  try {
    await focusLogEditor(driver);
    await sleep(4000);  // the window's first loads settle
    const {app: host, web} = findProcesses(bin, home);
    const before = {host: rssMiB(host), web: rssMiB(web)};
    keys('ctrl+f');
    typeText(query);
    await sleep(1500);  // the count of the find bar runs and ends; the pane is what is timed
    await driver.executeScript(`
      window.__pane = {};
      window.addEventListener('keydown', (e) => {
        if (e.ctrlKey && e.shiftKey && e.code === 'KeyF' && window.__pane.key === undefined) window.__pane.key = performance.now();
      }, true);
      const seen = () => {
        const p = window.__pane;
        if (p.first === undefined && document.querySelector('.log-filter__row:not(.log-filter__row--pending)')) {
          const at = performance.now();
          requestAnimationFrame(() => setTimeout(() => { p.first = at; p.firstPainted = performance.now(); }));
        }
        if (p.done === undefined && document.querySelector('section.log-filter[data-state="done"]')) p.done = performance.now();
      };
      new MutationObserver(seen).observe(document.body, {subtree: true, childList: true, attributes: true});
      if (${process.env.ANALYSIS_UI_TRACE ? 'true' : 'false'}) {
        window.__calls = [];
        window.__frames = [];
        const frame = (t) => { window.__frames.push(Math.round(t)); if (window.__frames.length < 60) requestAnimationFrame(frame); };
        window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.shiftKey && e.code === 'KeyF') requestAnimationFrame(frame); }, true);
        for (const name of ['StartLogFilter', 'PollLogFilter', 'LogFilterLines', 'LogFilterIndex', 'StatLog', 'ReadLogWindow']) {
          const fn = window[name];
          window[name] = (...args) => {
            const t0 = performance.now();
            return fn(...args).then((r) => { window.__calls.push([name, Math.round(t0), Math.round(performance.now())]); return r; });
          };
        }
      }`);
    keys('ctrl+shift+f');
    let pane;
    for (let i = 0; i < 1200; i++) {
      pane = await driver.executeScript('return window.__pane');
      if (pane.done !== undefined && pane.firstPainted !== undefined) break;
      await sleep(50);
    }
    const total = await driver.executeScript('return Number(document.querySelector("section.log-filter")?.dataset.total)');
    if (process.env.ANALYSIS_UI_TRACE) {
      log('pane', JSON.stringify(pane));
      log('calls', JSON.stringify(await driver.executeScript('return window.__calls.slice(0, 30)')));
      log('frames', JSON.stringify(await driver.executeScript('return window.__frames')));
    }
    await sleep(1000);
    const full = {host: rssMiB(host), web: rssMiB(web)};
    // Scroll through the list: 40 jumps spread over it, each waiting for its rows.
    for (let i = 1; i <= 40; i++) {
      await driver.executeScript(`const l = document.querySelector('.log-filter__list');
        l.scrollTop = (l.scrollHeight - l.clientHeight) * ${i / 40};`);
      await sleep(150);
    }
    await sleep(1500);
    const scrolled = {host: rssMiB(host), web: rssMiB(web)};
    return {
      query, lines: total,
      firstScreenMs: Math.round(pane.firstPainted - pane.key),
      allMs: Math.round(pane.done - pane.key),
      rssMiB: {before, full, scrolled},
    };
  } finally {
    await quit(driver);
  }
}

for (const q of queries) {
  const r = await measure(q);
  log(JSON.stringify(r));
  console.log(JSON.stringify(r));
}
