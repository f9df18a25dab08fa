import { describe, expect, it, vi } from 'vitest';
import type { UpdateCheckStartResult } from '../bridge/records';
import { UpdateCheckController, type UpdateHost } from './updateCheckController';

function setUp(enabled = true) {
  const host = {
    checkApplicationUpdate: vi.fn(async (_automatic: boolean): Promise<UpdateCheckStartResult> => ({ ok: true, started: true })),
    installApplicationUpdate: vi.fn(async () => ({ ok: true })),
  } satisfies UpdateHost;
  const states: string[] = [];
  const controller = new UpdateCheckController(host, enabled, (s) => states.push(s.name));
  return { host, controller, states };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('update checks from the settings panel', () => {
  it('opening the panel checks on its own, as an automatic check', async () => {
    const t = setUp();
    t.controller.panelOpened();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledWith(true);
    expect(t.controller.state.name).toBe('checking');
  });

  it('runs one check at a time: a second request while one is in flight asks the host nothing', async () => {
    const t = setUp();
    t.controller.panelOpened();
    await settle();
    t.controller.panelOpened();
    t.controller.onVersionClick();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledTimes(1);

    // The result event ends the check; the next request goes through.
    t.controller.onResult({ ok: true, updateAvailable: false });
    t.controller.panelOpened();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledTimes(2);
  });

  it('an update waiting to be installed is not checked again, and the button installs it', async () => {
    const t = setUp();
    t.controller.panelOpened();
    await settle();
    t.controller.onResult({ ok: true, updateAvailable: true });
    expect(t.controller.state.name).toBe('available');
    t.controller.panelOpened();
    t.controller.onVersionClick();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledTimes(1);
    expect(t.host.installApplicationUpdate).toHaveBeenCalledTimes(1);
  });

  it('a failed start frees the next check and shows the reason', async () => {
    const t = setUp();
    t.host.checkApplicationUpdate.mockRejectedValueOnce('updater is missing');
    t.controller.panelOpened();
    await settle();
    expect(t.controller.state).toEqual({ name: 'error', message: 'Update check failed: updater is missing' });
    t.controller.onVersionClick();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledTimes(2);
  });

  it('a build without a release key asks the host nothing, whatever is clicked or switched', async () => {
    const t = setUp();
    t.controller.setSetUp(false);
    t.controller.panelOpened();
    t.controller.onVersionClick();
    t.controller.setEnabled(false);
    t.controller.setEnabled(true);
    t.controller.panelOpened();
    t.controller.install();
    await settle();
    expect(t.host.checkApplicationUpdate).not.toHaveBeenCalled();
    expect(t.host.installApplicationUpdate).not.toHaveBeenCalled();
    expect(t.controller.state).toEqual({ name: 'unconfigured', message: 'Updates are not set up for this build' });
    expect(t.states).not.toContain('error');
  });

  it('a host that refuses for want of a release key is not asked again', async () => {
    const t = setUp();
    t.host.checkApplicationUpdate.mockResolvedValueOnce({
      ok: false,
      started: false,
      message: 'updates are not set up for this build',
    });
    t.controller.panelOpened();
    await settle();
    expect(t.controller.state.name).toBe('unconfigured');
    t.controller.panelOpened();
    t.controller.onVersionClick();
    await settle();
    expect(t.host.checkApplicationUpdate).toHaveBeenCalledTimes(1);
  });

  it('with updates switched off nothing is asked', async () => {
    const t = setUp(false);
    t.controller.panelOpened();
    await settle();
    expect(t.host.checkApplicationUpdate).not.toHaveBeenCalled();
    expect(t.controller.state.name).toBe('disabled');
  });
});
