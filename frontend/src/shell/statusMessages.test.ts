import { describe, expect, it } from 'vitest';
import { messageFor, messageLifetimeMs, nextExpiry, pruned, withMessage, type StatusMessages } from './statusMessages';

const none: StatusMessages = new Map();

describe('status messages', () => {
  it('shows a message only on its own tab, and only within its lifetime', () => {
    const messages = withMessage(none, 'a', 'Saved a.md', 1000);
    expect(messageFor(messages, 'a', 1000)).toBe('Saved a.md');
    expect(messageFor(messages, 'b', 1000)).toBe('');
    expect(messageFor(messages, 'a', 1000 + messageLifetimeMs - 1)).toBe('Saved a.md');
    expect(messageFor(messages, 'a', 1000 + messageLifetimeMs)).toBe('');
  });

  it('keeps each tab its own message; a newer one replaces the older and starts its lifetime anew', () => {
    let messages = withMessage(none, 'a', 'Saved a.md', 0);
    messages = withMessage(messages, 'b', 'Saved b.md', 10);
    expect(messageFor(messages, 'a', 20)).toBe('Saved a.md');
    expect(messageFor(messages, 'b', 20)).toBe('Saved b.md');
    messages = withMessage(messages, 'a', 'Not saved: a.md was changed by another application', messageLifetimeMs - 1);
    expect(messageFor(messages, 'a', messageLifetimeMs + 100)).toBe('Not saved: a.md was changed by another application');
  });

  it('clears a tab\'s message when set to the empty text', () => {
    const messages = withMessage(withMessage(none, 'a', 'Exporting…', 0), 'a', '', 5);
    expect(messageFor(messages, 'a', 5)).toBe('');
  });

  it.each([
    ['Saving app.log: 40%', true],
    ['Exporting… 12%', true],
    ['Export to PDF: writing notes.pdf…', true],
    ['Saved app.log', false],
    ['Could not open /tmp/x.md: no such file', false],
    ['100% done, saved', false],
  ])('work under way lasts until replaced: %s', (text, lasting) => {
    const messages = withMessage(none, 'a', text, 0);
    expect(messageFor(messages, 'a', 10 * messageLifetimeMs)).toBe(lasting ? text : '');
    expect(nextExpiry(messages)).toBe(lasting ? undefined : messageLifetimeMs);
  });

  it('prunes what stopped applying and schedules the next expiry', () => {
    let messages = withMessage(none, 'a', 'Saved a.md', 0);
    messages = withMessage(messages, 'b', 'Saving b.log: 5%', 0);
    messages = withMessage(messages, 'c', 'Saved c.md', 2000);
    expect(nextExpiry(messages)).toBe(messageLifetimeMs);
    const later = pruned(messages, messageLifetimeMs);
    expect([...later.keys()]).toEqual(['b', 'c']);
    expect(nextExpiry(later)).toBe(2000 + messageLifetimeMs);
    expect(pruned(later, messageLifetimeMs)).toBe(later);
  });
});
