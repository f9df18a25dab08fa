// Development only: drives the page in headless Chromium over the DevTools
// protocol (keys, clicks, screenshots). Usage: node --experimental-websocket drive.mjs <script.mjs>
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const port = 9333;
const browser = spawn('chromium', [
  '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars', `--remote-debugging-port=${port}`,
  '--window-size=1400,900', 'about:blank',
], { stdio: 'ignore' });

async function targets() {
  for (let i = 0; i < 50; i++) {
    try {
      return await (await fetch(`http://127.0.0.1:${port}/json`)).json();
    } catch {
      await sleep(200);
    }
  }
  throw new Error('no browser');
}

const page = (await targets()).find((t) => t.type === 'page');
const ws = new WebSocket(page.webSocketDebuggerUrl);
await new Promise((r) => ws.addEventListener('open', r));
let seq = 0;
const pending = new Map();
ws.addEventListener('message', (e) => {
  const msg = JSON.parse(e.data);
  if (msg.id && pending.has(msg.id)) {
    pending.get(msg.id)(msg);
    pending.delete(msg.id);
  }
  if (msg.method === 'Runtime.exceptionThrown') console.log('EXCEPTION', JSON.stringify(msg.params.exceptionDetails).slice(0, 400));
  if (msg.method === 'Runtime.consoleAPICalled') console.log('CONSOLE', msg.params.args.map((a) => a.value).join(' '));
});
const send = (method, params = {}) =>
  new Promise((resolve) => {
    const id = ++seq;
    pending.set(id, resolve);
    ws.send(JSON.stringify({ id, method, params }));
  });

const api = {
  send,
  sleep,
  async open(url) {
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Page.navigate', { url });
    await sleep(4000);
    console.log('loaded', await api.eval('document.readyState + " " + !!document.querySelector(".editor-host")'));
  },
  async eval(expression) {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    return r.result?.result?.value;
  },
  async key(code, key, modifiers = 0, text) {
    const keyCode = key.length === 1 ? key.toUpperCase().charCodeAt(0) : { F3: 114, Enter: 13 }[key] ?? 0;
    await send('Input.dispatchKeyEvent', { type: text ? 'keyDown' : 'rawKeyDown', code, key, modifiers, windowsVirtualKeyCode: keyCode, text });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', code, key, modifiers, windowsVirtualKeyCode: keyCode });
    await sleep(150);
  },
  async type(text) {
    await send('Input.insertText', { text });
    await sleep(150);
  },
  async click(x, y) {
    for (const type of ['mousePressed', 'mouseReleased']) {
      await send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
    }
    await sleep(200);
  },
  async clickSelector(selector) {
    const box = await api.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
    await api.click(box[0], box[1]);
  },
  async shot(path) {
    const r = await send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(r.result.data, 'base64'));
  },
};

try {
  const script = await import(new URL(process.argv[2], `file://${process.cwd()}/`).href);
  await script.default(api);
} finally {
  ws.close();
  browser.kill();
}
