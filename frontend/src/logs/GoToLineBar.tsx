// Ctrl+G in a log: a line of the whole log by its number, a byte offset
// ("@1234") or a time ("10:30", "2026-12-16 10:30:00", "Dec 16 10:30").
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';

export type GoToTarget = { kind: 'line'; line: number } | { kind: 'offset'; offset: number } | { kind: 'time'; text: string };

export interface GoToLineBarProps {
  /** Moves there; resolves with a message when it could not, or to say something about where it went. */
  onGo(target: GoToTarget): Promise<string | null>;
  onClose(): void;
}

/** What the user typed: a line number, "@" and a byte offset, or a time for the host to find; null when none. */
export function parseGoTo(text: string): GoToTarget | null {
  const trimmed = text.trim();
  if (trimmed.startsWith('@')) {
    const offset = parseLineNumber(trimmed.slice(1)) ?? (trimmed.slice(1).trim() === '0' ? 0 : null);
    return offset === null ? null : { kind: 'offset', offset };
  }
  const line = parseLineNumber(trimmed);
  if (line !== null) return { kind: 'line', line };
  // A time has a colon (10:30) or a date; the host knows the log's formats and judges the rest.
  return /\d:\d|\d-\d|\d\/\d|[a-z]{3}\s+\d/i.test(trimmed) ? { kind: 'time', text: trimmed } : null;
}

/** The line number typed, with digit grouping allowed ("1,272,318"); null when it is none. */
export function parseLineNumber(text: string): number | null {
  const digits = text.trim().replace(/[\s,._']/g, '');
  if (!/^\d+$/.test(digits)) return null;
  const line = Number(digits);
  return Number.isSafeInteger(line) && line >= 1 ? line : null;
}

export function GoToLineBar({ onGo, onClose }: GoToLineBarProps) {
  const fieldRef = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [message, setMessage] = useState('');

  useLayoutEffect(() => {
    fieldRef.current?.focus();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const target = parseGoTo(text);
    if (target === null) {
      setMessage('Type a line number, @ and a byte offset, or a time');
      return;
    }
    setMessage('');
    void onGo(target).then((problem) => setMessage(problem ?? ''));
  };

  return (
    <div className="log-find log-goto">
      <input
        ref={fieldRef}
        className="log-find__input log-goto__input"
        aria-label="Go to line"
        placeholder="Line, @byte or time"
        title="A line number (1,272,318), @ and a byte offset (@4096), or a time (10:30, 2026-12-16 10:30:00)"
        spellCheck={false}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {message !== '' && (
        <span className="log-goto__message" role="status">
          {message}
        </span>
      )}
      <button type="button" className="log-find__button" aria-label="Close go to line" title="Close go to line" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
