// Ctrl+G in a log: a line of the whole log, by its number.
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';

export interface GoToLineBarProps {
  /** Moves to the line; resolves with a message when it could not. */
  onGo(line: number): Promise<string | null>;
  onClose(): void;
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
    const line = parseLineNumber(text);
    if (line === null) {
      setMessage('Type a line number');
      return;
    }
    setMessage('');
    void onGo(line).then((problem) => setMessage(problem ?? ''));
  };

  return (
    <div className="log-find log-goto">
      <input
        ref={fieldRef}
        className="log-find__input log-goto__input"
        aria-label="Go to line"
        placeholder="Go to line"
        inputMode="numeric"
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
