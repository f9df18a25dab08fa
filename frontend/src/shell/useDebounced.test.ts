import { describe, expect, it } from 'vitest';
import { settledFor } from './useDebounced';

describe('debounced preview text', () => {
  it('takes a new document at once, then holds its later keys until the pause', () => {
    let settled = { key: 'doc-1', value: 'one' };
    // Switching documents shows the other document's text at once…
    settled = settledFor(settled, 'doc-2', 'two');
    expect(settled).toEqual({ key: 'doc-2', value: 'two' });
    // …and the first key typed there does not reach the preview before the pause.
    expect(settledFor(settled, 'doc-2', 'two!').value).toBe('two');
  });
});
