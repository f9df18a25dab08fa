import { useEffect, useState } from 'react';

/**
 * `value`, handed on only after it stayed unchanged for `ms` milliseconds.
 * A change of `key` (another document) hands the new value on at once, so
 * only typing within one document is delayed.
 */
export function useDebouncedPerKey<T>(value: T, key: string, ms: number): T {
  const [settled, setSettled] = useState({ key, value });
  useEffect(() => {
    const timer = window.setTimeout(() => setSettled({ key, value }), ms);
    return () => window.clearTimeout(timer);
  }, [key, value, ms]);
  return settled.key === key ? settled.value : value;
}
