import { describe, expect, it } from 'vitest';
import type { LogInfo } from '../bridge/records';
import { outsideChangeNotice } from './outsideChange';

const info = (change: LogInfo['change'], changeRevision: number, revision = 4): LogInfo => ({
  handle: 1,
  path: '/var/log/app.log',
  name: 'app.log',
  size: 10,
  modifiedNs: 1,
  revision,
  dirty: false,
  binary: false,
  change,
  changeRevision,
  encoding: 'utf-8',
});

describe('outsideChangeNotice', () => {
  it.each([
    ['rotated', 'app.log was rotated — showing the new file'],
    ['truncated', 'app.log was truncated'],
    ['rewritten', 'app.log was rewritten by another program'],
    ['', null],
  ] as const)('%s', (change, expected) => {
    expect(outsideChangeNotice(info(change, 4))).toBe(expected);
  });

  it('a change absorbed at an earlier revision (an edit came since) is old news', () => {
    expect(outsideChangeNotice(info('rotated', 3))).toBeNull();
  });
});
