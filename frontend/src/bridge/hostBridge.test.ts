import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { errorMessage, hostBridge, missingBridgeNames, reportRuntimeEvent, startupBridgeNames, windowCommands } from './hostBridge';

type Call = [string, ...unknown[]];
let calls: Call[];

function installFakeHost(overrides: Record<string, (...args: unknown[]) => unknown> = {}) {
  calls = [];
  const fake: Record<string, unknown> = {};
  const names = [
    ...startupBridgeNames, 'ReadLogWindow', 'ReplaceLog', 'UndoLog', 'RedoLog', 'StartLogSave', 'StartLogSaveAs',
    'PollLogSave', 'CancelLogSave', 'SetBrowserFindEnabled', 'LogLineAt', 'LogLineOffset', 'FindLogPattern',
    'CountLogPattern', 'LogOffsetOfTime', 'StartLogFilter', 'PollLogFilter', 'LogFilterLines', 'LogFilterIndex',
    'CancelLogFilter', 'LogCountMap', 'LogMarks', 'ToggleLogMark', 'GetHighlighters', 'SaveHighlighters',
    'ChooseExportFile', 'WriteExportFile', 'PrintExportFile',
  ];
  for (const name of names) {
    fake[name] = (...args: unknown[]) => {
      calls.push([name, ...args]);
      return overrides[name] ? overrides[name](...args) : Promise.resolve(null);
    };
  }
  (globalThis as unknown as { window: unknown }).window = fake;
  return fake;
}

beforeEach(() => installFakeHost());
afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('hostBridge wrappers', () => {
  it('has 70 wrappers, which with the 6 window calls make 76 methods', () => {
    expect(Object.keys(hostBridge)).toHaveLength(70);
    expect(Object.keys(windowCommands)).toHaveLength(6);
  });

  it.each<[string, () => Promise<unknown>, Call]>([
    ['readLog fills align with false', () => hostBridge.readLog(3, 100), ['ReadLog', 3, 100, false]],
    ['readLog passes align', () => hostBridge.readLog(3, 100, true), ['ReadLog', 3, 100, true]],
    ['startLogSave saves to the log\'s own path', () => hostBridge.startLogSave(4), ['StartLogSave', 4, '']],
    ['cancelLogSearch defaults to any job', () => hostBridge.cancelLogSearch(5), ['CancelLogSearch', 5, 0]],
    ['cancelLogCount defaults to any job', () => hostBridge.cancelLogCount(5), ['CancelLogCount', 5, 0]],
    ['pollLogCount defaults to no match', () => hostBridge.pollLogCount(5, 9), ['PollLogCount', 5, 9, -1]],
    ['pollLogCount passes the match', () => hostBridge.pollLogCount(5, 9, 77), ['PollLogCount', 5, 9, 77]],
    ['findLog keeps argument order', () => hostBridge.findLog(1, 'q', 20, true), ['FindLog', 1, 'q', 20, true]],
    ['findLogPattern keeps argument order', () => hostBridge.findLogPattern(1, 'a.b', true, false, 20, true),
      ['FindLogPattern', 1, 'a.b', true, false, 20, true]],
    ['countLogPattern keeps argument order', () => hostBridge.countLogPattern(1, 'Q', false, true),
      ['CountLogPattern', 1, 'Q', false, true]],
    ['replaceLog keeps argument order', () => hostBridge.replaceLog(1, 2, 3, 'x'), ['ReplaceLog', 1, 2, 3, 'x']],
    ['startLogFilter keeps argument order', () => hostBridge.startLogFilter(1, 'E.R', true, false),
      ['StartLogFilter', 1, 'E.R', true, false]],
    ['logFilterLines keeps argument order', () => hostBridge.logFilterLines(1, 7, 1000, 50), ['LogFilterLines', 1, 7, 1000, 50]],
    ['cancelLogFilter defaults to any job', () => hostBridge.cancelLogFilter(5), ['CancelLogFilter', 5, 0]],
    ['toggleLogMark', () => hostBridge.toggleLogMark(2, 99), ['ToggleLogMark', 2, 99]],
    ['logCountMap', () => hostBridge.logCountMap(1, 7, 200), ['LogCountMap', 1, 7, 200]],
    ['logLineAt', () => hostBridge.logLineAt(2, 4096), ['LogLineAt', 2, 4096]],
    ['logLineOffset', () => hostBridge.logLineOffset(2, 1272318), ['LogLineOffset', 2, 1272318]],
    ['logOffsetOfTime', () => hostBridge.logOffsetOfTime(2, '10:00'), ['LogOffsetOfTime', 2, '10:00']],
    ['resolveResource', () => hostBridge.resolveResource('/d.md', 'a.png'), ['ResolveResource', '/d.md', 'a.png']],
    ['openLink', () => hostBridge.openLink('/d.md', 'b.md'), ['OpenLink', '/d.md', 'b.md']],
    ['saveFile', () => hostBridge.saveFile('/d.md', 'text'), ['SaveFile', '/d.md', 'text']],
    ['saveHighlighters passes the rules as one argument',
      () => hostBridge.saveHighlighters([{ pattern: 'ERROR', regex: false, matchCase: true, color: 'red', enabled: true }]),
      ['SaveHighlighters', [{ pattern: 'ERROR', regex: false, matchCase: true, color: 'red', enabled: true }]]],
    ['getHighlighters', () => hostBridge.getHighlighters(), ['GetHighlighters']],
    ['version', () => hostBridge.version(), ['GetVersion']],
    ['initialFile', () => hostBridge.initialFile(), ['GetInitialFile']],
    ['setBrowserFindEnabled', () => hostBridge.setBrowserFindEnabled(true), ['SetBrowserFindEnabled', true]],
    ['window resize', () => windowCommands.resize(13), ['WindowResize', 13]],
    ['close after save', () => windowCommands.closeAfterSave(), ['CloseAfterSave']],
    ['chooseExportFile passes the format first', () => hostBridge.chooseExportFile('pdf', '/d/a.md'),
      ['ChooseExportFile', 'pdf', '/d/a.md']],
    ['printExportFile keeps argument order', () => hostBridge.printExportFile('/d/a.pdf', '<html>'),
      ['PrintExportFile', '/d/a.pdf', '<html>']],
  ])('%s', async (_name, invoke, expected) => {
    await invoke();
    expect(calls).toEqual([expected]);
  });

  it('returns the host\'s promise result unchanged', async () => {
    const file = { path: '/a.md', name: 'a.md', content: 'x', modifiedNs: 1 };
    installFakeHost({ ReadFile: () => Promise.resolve(file) });
    await expect(hostBridge.readFile('/a.md')).resolves.toBe(file);
  });

  it('passes a rejection through as the plain message', async () => {
    installFakeHost({ SaveFile: () => Promise.reject('write "/a.md": permission denied') });
    await expect(hostBridge.saveFile('/a.md', '')).rejects.toBe('write "/a.md": permission denied');
  });

  it('rejects when the host method is missing', async () => {
    (globalThis as unknown as { window: unknown }).window = {};
    await expect(hostBridge.statLog(1)).rejects.toBe('StatLog is not available');
  });
});

describe('start-up checks', () => {
  it('checks 36 names and reports the missing ones', () => {
    expect(startupBridgeNames).toHaveLength(36);
    const fake = installFakeHost();
    delete fake.GetVersion;
    expect(missingBridgeNames(fake)).toEqual(['GetVersion']);
  });

  it('reports runtime events and ignores a rejecting reporter', async () => {
    installFakeHost({ ReportRuntimeEvent: () => Promise.reject('host gone') });
    expect(() => reportRuntimeEvent('react-ready', 'url=x')).not.toThrow();
    expect(calls).toEqual([['ReportRuntimeEvent', 'react-ready', 'url=x']]);
  });

  it('skips reports when the reporter is missing', () => {
    (globalThis as unknown as { window: unknown }).window = {};
    expect(() => reportRuntimeEvent('bootstrap-error', 'x')).not.toThrow();
  });
});

describe('errorMessage', () => {
  it('takes the message of an error and the text of anything else', () => {
    expect(errorMessage(new Error('boom'))).toBe('boom');
    expect(errorMessage('plain')).toBe('plain');
  });
});
