// The floating find bar of the log viewer. Its state lives in FindModel.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import type { FindModel } from './findModel';

export interface FindBarProps {
  model: FindModel;
  /** Bumped when the field should take the focus. */
  focusRequest: number;
}

export function FindBar({ model, focusRequest }: FindBarProps) {
  const fieldRef = useRef<HTMLInputElement>(null);

  // At once, not on a later frame: keys typed right after Ctrl+F come in
  // before the next frame, and must land here rather than in the log.
  useLayoutEffect(() => {
    if (focusRequest === 0) return;
    fieldRef.current?.focus();
    fieldRef.current?.select();
  }, [focusRequest]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      model.close();
    }
  };

  const label = model.label();
  return (
    <div className="log-find" onKeyDown={onKeyDown}>
      <input
        ref={fieldRef}
        className="log-find__input"
        aria-label="Find in log"
        placeholder="Find in log"
        spellCheck={false}
        value={model.text}
        onChange={(event) => model.setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          void model.search(event.shiftKey);
        }}
      />
      {model.text !== '' && (
        <button
          type="button"
          className="log-find__button log-find__clear"
          aria-label="Clear search"
          title="Clear search"
          onClick={() => {
            model.setText('');
            fieldRef.current?.focus();
          }}
        >
          ×
        </button>
      )}
      <span className="log-find__count" title={model.count?.error ?? ''}>
        {label}
      </span>
      <button type="button" className="log-find__button" aria-label="Next match" title="Next match" onClick={() => void model.search(false)}>
        ↓
      </button>
      <button type="button" className="log-find__button" aria-label="Previous match" title="Previous match" onClick={() => void model.search(true)}>
        ↑
      </button>
      <button type="button" className="log-find__button" aria-label="Close find" title="Close find" onClick={() => model.close()}>
        ×
      </button>
    </div>
  );
}
