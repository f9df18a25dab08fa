import { afterEach, describe, expect, it, vi } from 'vitest';
import { openRenderChannel } from './renderClient';
import type { BlockUpdate } from './renderSession';

// Without a Worker (as here) the channel parses on the page, a task later.
describe('openRenderChannel', () => {
  afterEach(() => vi.useRealTimers());

  it('parses only the newest of the texts that came in while one was parsed, and drops the overtaken answer', async () => {
    vi.useFakeTimers();
    const updates: BlockUpdate[] = [];
    const channel = openRenderChannel((u) => {
      updates.push(u);
      channel.applied(u.id);
    });
    channel.render('# a\n');
    channel.render('# b\n');
    channel.render('# c\n');
    await vi.runAllTimersAsync();
    expect(updates).toHaveLength(1);
    expect(updates[0].insert).toEqual(['<h1 data-source-line="" id="user-content-c">c</h1>\n']);

    channel.render('# c\n\nmore\n');
    await vi.runAllTimersAsync();
    // A change against the list shown: only the new paragraph crosses over.
    expect(updates[1]).toMatchObject({ base: updates[0].id, start: 1, deleteCount: 0, insert: ['<p data-source-line="">more</p>\n'] });
    channel.dispose();
  });

  it('answers a resend with the whole list of the last text', async () => {
    vi.useFakeTimers();
    const updates: BlockUpdate[] = [];
    const channel = openRenderChannel((u) => {
      updates.push(u);
      channel.applied(u.id);
    });
    channel.render('a\n\nb\n');
    await vi.runAllTimersAsync();
    channel.resend();
    await vi.runAllTimersAsync();
    expect(updates[1]).toMatchObject({ base: 0, start: 0, deleteCount: 0 });
    expect(updates[1].insert).toHaveLength(2);
    channel.dispose();
  });

  it('sends nothing for a text it already has, and nothing after it is disposed', async () => {
    vi.useFakeTimers();
    const onUpdate = vi.fn();
    const channel = openRenderChannel(onUpdate);
    channel.render('x');
    await vi.runAllTimersAsync();
    channel.render('x');
    await vi.runAllTimersAsync();
    expect(onUpdate).toHaveBeenCalledTimes(1);
    channel.render('y');
    channel.dispose();
    await vi.runAllTimersAsync();
    expect(onUpdate).toHaveBeenCalledTimes(1);
  });

  it('sends the head of a long text ahead of the whole, unless a newer text is waiting', async () => {
    vi.useFakeTimers();
    const long = Array.from({ length: 6000 }, (_, i) => `Paragraph ${i} of a long document.\n`).join('\n');
    const updates: BlockUpdate[] = [];
    const channel = openRenderChannel((u) => {
      updates.push(u);
      channel.applied(u.id);
    });
    channel.render(long);
    await vi.runAllTimersAsync();
    expect(updates.map((u) => [u.id, u.partial ?? false])).toEqual([[1, true], [1, false]]);
    expect(updates[0].insert.length).toBeLessThan(updates[1].insert.length);
    expect(updates[1]).toMatchObject({ base: 0, start: 0, deleteCount: 0 });
    expect(updates[1].insert).toHaveLength(6000);

    updates.length = 0;
    channel.render('Another\n\n' + long);
    channel.render('# newest\n');
    await vi.runAllTimersAsync();
    expect(updates.every((u) => !u.partial)).toBe(true);
    expect(updates.at(-1)?.insert.at(-1)).toContain('newest');
    channel.dispose();
  });
});

