import { useEffect, useState } from 'react';

export interface Settled<T> {
  key: string;
  value: T;
}

/**
 * What a debounced value shows. A new key (another document) is taken at
 * once and becomes the settled state, so that from its very first change on,
 * typing within that document waits for the pause again.
 */
export function settledFor<T>(settled: Settled<T>, key: string, value: T): Settled<T> {
  return settled.key === key ? settled : { key, value };
}

/**
 * `value`, handed on only after it stayed unchanged for `ms` milliseconds.
 * A change of `key` (another document) hands the new value on at once, so
 * only typing within one document is delayed.
 */
export function useDebouncedPerKey<T>(value: T, key: string, ms: number): T {
  const [settled, setSettled] = useState<Settled<T>>({ key, value });
  const current = settledFor(settled, key, value);
  // Adopting the new key during render (not in an effect) keeps the keys
  // typed right after a switch from each re-rendering the preview at once.
  if (current !== settled) setSettled(current);
  useEffect(() => {
    const timer = window.setTimeout(() => setSettled({ key, value }), ms);
    return () => window.clearTimeout(timer);
  }, [key, value, ms]);
  return current.value;
}
