import {test} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {start, call, quit, tmp, home, waitFor} from './harness.mjs';
import {begin, outcome, inWindow} from './native.mjs';

function folder(files = {}) {
  const dir = fs.mkdtempSync(path.join(tmp, 'links-'));
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

// A default program for web and mail links in the test's own XDG folders: a
// script that writes down what it was asked to open.
function stubHandler() {
  const opened = path.join(tmp, 'opened.txt');
  const script = path.join(tmp, 'stub-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, {mode: 0o755});
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, {recursive: true});
  fs.writeFileSync(path.join(apps, 'tavlo-e2e-stub.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Stub', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;', ''].join('\n'));
  const config = path.join(home, '.config');
  fs.mkdirSync(config, {recursive: true});
  fs.writeFileSync(path.join(config, 'mimeapps.list'), ['[Default Applications]',
    'x-scheme-handler/https=tavlo-e2e-stub.desktop', 'x-scheme-handler/http=tavlo-e2e-stub.desktop',
    'x-scheme-handler/mailto=tavlo-e2e-stub.desktop', ''].join('\n'));
  return opened;
}

test('links open documents, reach the default program, or are refused', async () => {
  const opened = stubHandler();
  fs.rmSync(opened, {force: true});
  const dir = folder({'docs/readme.md': '# Readme\n', 'other/notes.md': '# Other\n', 'docs/data.tavlo-e2e-unknown': Buffer.from([0, 1, 2, 3, 255, 254, 0, 7])});
  const doc = path.join(dir, 'docs', 'readme.md');
  const driver = await start();
  try {
    const other = await call(driver, 'OpenLink', doc, '../other/notes.md');
    assert.equal(other.ok, true, other.error);
    assert.equal(other.value.path, path.join(dir, 'other', 'notes.md'));
    assert.equal(other.value.content, '# Other\n');

    for (const link of ['HTTPS://example.com/Page', 'mailto:someone@example.com']) {
      assert.deepEqual(await call(driver, 'OpenLink', doc, link), {ok: true, value: null}, link);
    }
    await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').length >= 3, 10000,
      'the stub program');
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n').sort(),
      ['HTTPS://example.com/Page', 'mailto:someone@example.com'].sort());

    const refusals = [
      ['file:///etc/passwd', 'link scheme is blocked'],
      ['javascript:alert(1)', 'link scheme is blocked'],
      ['/etc/passwd', 'absolute local links are blocked'],
      ['docs/', 'relative link points to a directory'],
    ];
    for (const [link, message] of refusals) {
      assert.deepEqual(await call(driver, 'OpenLink', path.join(dir, 'readme.md'), link), {ok: false, error: message}, link);
    }
    assert.deepEqual(await call(driver, 'OpenLink', '', 'notes.md'),
      {ok: false, error: 'save the document before opening relative links'});
    assert.deepEqual(await call(driver, 'OpenLink', doc, '#top'), {ok: true, value: null});
    const unknown = await call(driver, 'OpenLink', doc, 'data.tavlo-e2e-unknown');
    assert.equal(unknown.ok, false);
    assert.equal(unknown.error.startsWith(
      `open link: no application is set up to open "${path.join(dir, 'docs', 'data.tavlo-e2e-unknown')}": `), true,
    unknown.error);
  } finally {
    await quit(driver);
  }
});

// 200 with a body, a chain of redirects, 404, and a request held open until
// the test lets it go.
function server() {
  const held = [];
  const srv = http.createServer((req, res) => {
    const hop = /^\/hop\/(\d+)$/.exec(req.url);
    if (req.url === '/files/report.pdf') return res.end('%PDF report');
    if (hop) {
      const n = Number(hop[1]);
      if (n === 0) return res.end('arrived');
      res.writeHead(302, {Location: `/hop/${n - 1}`});
      return res.end();
    }
    if (req.url === '/slow/late.txt') return held.push(res);
    res.writeHead(404);
    res.end('missing');
  });
  return new Promise(resolve => srv.listen(0, '127.0.0.1', () => resolve({
    url: p => `http://127.0.0.1:${srv.address().port}${p}`,
    release: () => held.splice(0).forEach(r => r.end('finally')),
    held: () => held.length,
    close: () => { held.splice(0).forEach(r => r.destroy()); srv.close(); },
  })));
}

async function saveLink(driver, key, url, destination) {
  await begin(driver, key, 'SaveLinkAs', '', url);
  await inWindow('Save link as',
    `xdotool key ctrl+a; xdotool type --delay 15 '${destination}'; sleep 0.7; xdotool key Return`);
}

test('saving links downloads over HTTP off the window thread and never leaves partial files', async () => {
  const web = await server();
  const dir = folder();
  const driver = await start();
  try {
    await saveLink(driver, 'ok', web.url('/files/report.pdf'), path.join(dir, 'report.pdf'));
    assert.deepEqual(await outcome(driver, 'ok'), {ok: true, value: null});
    assert.equal(fs.readFileSync(path.join(dir, 'report.pdf'), 'utf8'), '%PDF report');

    await saveLink(driver, 'chain', web.url('/hop/3'), path.join(dir, 'chain.txt'));
    assert.deepEqual(await outcome(driver, 'chain'), {ok: true, value: null});
    assert.equal(fs.readFileSync(path.join(dir, 'chain.txt'), 'utf8'), 'arrived');

    await saveLink(driver, 'eleven', web.url('/hop/11'), path.join(dir, 'eleven.txt'));
    assert.deepEqual(await outcome(driver, 'eleven'),
      {ok: false, error: 'download link: stopped after 10 redirects'});

    await saveLink(driver, 'missing', web.url('/gone.txt'), path.join(dir, 'gone.txt'));
    assert.deepEqual(await outcome(driver, 'missing'), {ok: false, error: 'download link: HTTP status 404 Not Found'});

    // While the server keeps the download waiting, the window goes on
    // answering the page.
    await saveLink(driver, 'slow', web.url('/slow/late.txt'), path.join(dir, 'late.txt'));
    await waitFor(() => web.held() === 1, 10000, 'the held request');
    const t0 = Date.now();
    assert.equal((await call(driver, 'GetVersion')).ok, true);
    assert.ok(Date.now() - t0 < 2000);
    assert.equal(await driver.executeScript('return window.__calls.slow'), null);
    web.release();
    assert.deepEqual(await outcome(driver, 'slow'), {ok: true, value: null});
    assert.equal(fs.readFileSync(path.join(dir, 'late.txt'), 'utf8'), 'finally');

    assert.deepEqual(fs.readdirSync(dir).sort(), ['chain.txt', 'late.txt', 'report.pdf']);
    assert.deepEqual(await call(driver, 'SaveLinkAs', '', 'mailto:a@b.c'), {ok: false, error: 'this link cannot be saved'});
    assert.deepEqual(await call(driver, 'SaveLinkAs', '', '#top'), {ok: false, error: 'this link cannot be saved'});
  } finally {
    web.close();
    await quit(driver);
  }
});
