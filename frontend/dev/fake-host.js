// Development only: stands in for the native host so the page can be viewed
// in a plain browser. Never part of dist/.
(function () {
  const sample = [
    '# Release notes',
    '',
    '```log',
    '2024-05-06T10:00:00Z [ERROR] Connection lost to 10.0.0.5 after 3 retries',
    '2024-05-06 10:00:01,123 WARN  com.example.Pool - "pool" exhausted id=123e4567-e89b-12d3-a456-426614174000',
    'System.IO.IOException: disk full',
    '   at Example.Writer.Flush() in Writer.cs:line 42',
    '```',
    '',
    '```cmd',
    '@echo off',
    'robocopy src dst /MIR',
    '```',
    '',
    '```powershell',
    'Get-ChildItem -Path . -Recurse | Where-Object { $_.Length -gt 1MB }',
    '```',
    '',
    'Tavlo keeps **Markdown** and *logs* side by side. Visit https://example.com for more.',
    '',
    '## Checklist',
    '',
    '- [x] Editor with folding',
    '- [ ] Log viewer',
    '- Plain item with `inline code`',
    '',
    '> A quote that explains why the preview follows the editor.',
    '',
    '```ts',
    'export function greet(name: string): string {',
    '  return `Hello, ${name}!`; // friendly',
    '}',
    '```',
    '',
    '| Column | Value |',
    '|---|---|',
    '| alpha | 1 |',
    '| beta | 2 |',
    '| gamma | 3 |',
    '',
    '```mermaid',
    'graph LR',
    '  A[Open] --> B{Markdown?}',
    '  B -- yes --> C[Editor + Preview]',
    '  B -- no --> D[Log viewer]',
    '```',
    '',
    '<details open><summary>Raw HTML</summary><b>bold</b> and <a href="x">link</a></details>',
    '',
    '```mermaid',
    'graph TD',
    '  A --',
    '```',
  ].join('\n');
  const calls = [];
  window.__fakeHostCalls = calls;
  const ok = (v) => Promise.resolve(v);
  const prefs = { theme: new URLSearchParams(location.search).get('theme') || 'dark', fontSize: 14, wordWrap: true,
    viewMode: new URLSearchParams(location.search).get('view') || 'split', previewSync: true, previewZoom: 100, split: 50, autoReloadExternalChanges: false, checkForUpdates: true };
  const methods = {
    ReportRuntimeEvent: (kind, detail) => { calls.push(['event', kind, detail]); return ok(null); },
    GetVersion: () => ok('v0.2.4.9'),
    GetInitialFile: () => new URLSearchParams(location.search).has('noinit') ? ok(null) : ok(new URLSearchParams(location.search).has('log')
      ? { path: '/var/log/service.log', name: 'service.log', content: '', modifiedNs: 1 }
      : { path: '/home/user/notes/release.md', name: 'release.md', content: sample, modifiedNs: 1 }),
    OpenFile: () => ok(null),
    ReadFile: (p) => ok({ path: p, name: p.split('/').pop(), content: '', modifiedNs: 1 }),
    OpenLog: (p) => ok({ handle: 1, path: p, name: p.split('/').pop(), size: 123456789, modifiedNs: 1, revision: 1, dirty: false }),
    CheckFile: () => ok({ exists: true, modifiedNs: 1 }),
    GetPreferences: () => ok(prefs),
    ShowContextMenu: () => ok(''),
    ConfirmDiscard: () => ok(true),
    ConfirmReload: () => ok(false),
    WindowToggleMaximize: () => ok(true),
    CheckApplicationUpdate: () => {
      setTimeout(() => window.dispatchEvent(new CustomEvent('application-update-check-result', { detail: { ok: true, updateAvailable: true } })), 300);
      return ok({ ok: true, started: true, message: 'update check started' });
    },
  };
  const names = ['ReportRuntimeEvent','GetVersion','GetInitialFile','OpenFile','ReadFile','OpenLog','ReadLog','ReadLogBefore',
    'ReadLogWindow','StatLog','ReplaceLog','UndoLog','RedoLog','StartLogSave','StartLogSaveAs','PollLogSave','CancelLogSave',
    'FindLog','PollLogSearch','CancelLogSearch','CountLogMatches','PollLogCount','CancelLogCount','CloseLog','SaveFile',
    'SaveFileAs','CheckFile','ResolveResource','OpenLink','SaveLinkAs','ShowContextMenu','ConfirmDiscard','ConfirmReload',
    'GetPreferences','SavePreferences','CheckApplicationUpdate','InstallApplicationUpdate','SetDirty','SetBrowserFindEnabled',
    'WindowMinimize','WindowToggleMaximize','WindowClose','WindowDrag','WindowResize','CloseAfterSave'];
  const missing = (new URLSearchParams(location.search).get('missing') || '').split(',');
  for (const name of names) {
    if (missing.includes(name)) continue;
    window[name] = (...args) => {
      calls.push([name, ...args]);
      return methods[name] ? methods[name](...args) : ok(null);
    };
  }
})();
// Lets a headless run read the calls back with --dump-dom.
setTimeout(() => {
  const pre = document.createElement('pre');
  pre.id = 'fake-host-log';
  pre.hidden = true;
  pre.textContent = window.__fakeHostCalls.map((c) => JSON.stringify(c).slice(0, 200)).join('\n');
  document.body.appendChild(pre);
}, 4000);
// Checks that the editor worker starts from its blob.
setTimeout(() => {
  const env = self.MonacoEnvironment;
  if (!env) { window.__fakeHostCalls.push(['no-env', Object.keys(self).filter(k => k.includes('onaco')).join()]); return; }
  const worker = env.getWorker('check', 'editor');
  worker.addEventListener('error', (e) => window.__fakeHostCalls.push(['worker-error', e.message]));
  worker.addEventListener('message', (e) => window.__fakeHostCalls.push(['worker-message', typeof e.data]));
  worker.postMessage({ type: 'ping' });
  setTimeout(() => window.__fakeHostCalls.push(['worker-alive']), 500);
}, 2000);
