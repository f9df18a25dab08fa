import { describe, expect, it } from 'vitest';
import {
  afterCheckResult,
  afterCheckStart,
  afterInstallAnswer,
  fontSizeFromField,
  versionButton,
  type UpdateState,
} from './updateState';

const idle: UpdateState = { name: 'idle', message: '' };

describe('update check start', () => {
  it.each([
    [{ ok: true, started: true }, 'checking', 'Checking for updates', true],
    [{ ok: true, started: false }, 'idle', '', false],
    [{ ok: false, started: false, message: 'updater is disabled' }, 'disabled', '', false],
    [{ ok: false, started: false, message: 'updates are not set up for this build' }, 'unconfigured', 'Updates are not set up for this build', false],
    [{ ok: false, started: false, message: 'no updater' }, 'error', 'no updater', false],
    [{ ok: false, started: false }, 'error', 'Failed to start update check', false],
  ])('%j', (answer, name, message, waiting) => {
    expect(afterCheckStart(answer)).toEqual({ state: { name, message }, waiting });
  });
});

describe('update check result', () => {
  it('offers an update', () => {
    expect(afterCheckResult(idle, { ok: true, updateAvailable: true }, true)).toEqual({ name: 'available', message: 'Update available' });
  });

  it('reports a failed check with its message, or keeps the old message', () => {
    expect(afterCheckResult(idle, { ok: false, updateAvailable: false, message: 'timeout' }, true)).toEqual({
      name: 'error',
      message: 'Update check: timeout',
    });
    expect(afterCheckResult({ name: 'checking', message: 'Checking for updates' }, { ok: false, updateAvailable: false }, true)).toEqual({
      name: 'error',
      message: 'Checking for updates',
    });
  });

  it('says up to date, or disabled while updates are off', () => {
    expect(afterCheckResult(idle, { ok: true, updateAvailable: false }, true)).toEqual({ name: 'idle', message: 'Application is up to date' });
    expect(afterCheckResult(idle, { ok: true, updateAvailable: true }, false)).toEqual({ name: 'disabled', message: '' });
  });
});

describe('installation answer', () => {
  it('stays installing on success and returns to available on refusal', () => {
    expect(afterInstallAnswer({ ok: true })).toEqual({ name: 'installing', message: 'Starting update installation' });
    expect(afterInstallAnswer({ ok: false })).toEqual({ name: 'available', message: 'Failed to start update installation' });
    expect(afterInstallAnswer({ ok: false, message: 'busy' })).toEqual({ name: 'available', message: 'busy' });
  });
});

describe('version button', () => {
  it.each<[UpdateState, string, string, string, boolean]>([
    [idle, 'v1', 'Application version v1', 'Application version v1', false],
    [{ name: 'error', message: 'Update check: x' }, 'Update error', 'Retry update check', 'Update check: x', false],
    [{ name: 'available', message: 'Update available' }, 'Install update', 'Install update', 'Update available', false],
    [{ name: 'installing', message: '' }, 'Install update', 'Install update', 'Install update', true],
    [{ name: 'checking', message: 'Checking for updates' }, 'v1', 'Application version v1', 'Checking for updates', true],
    [{ name: 'disabled', message: '' }, 'v1', 'Application version v1', 'Application version v1', true],
    [
      { name: 'unconfigured', message: 'Updates are not set up for this build' },
      'v1',
      'Application version v1',
      'Updates are not set up for this build',
      true,
    ],
  ])('%j', (state, text, label, tooltip, disabled) => {
    expect(versionButton(state, 'v1')).toEqual({ text, label, tooltip, disabled });
  });

  it('has no text before the version is known', () => {
    expect(versionButton(idle, '').text).toBe('');
  });
});

describe('font size field', () => {
  it.each([
    ['100', 32],
    ['', 10],
    ['5', 10],
    ['18', 18],
  ])('%j gives %d', (entry, size) => {
    expect(fontSizeFromField(entry)).toBe(size);
  });
});
