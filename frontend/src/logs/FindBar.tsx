// The floating find bar of the log viewer. Its state lives in FindModel.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import type { FindModel } from './findModel';

export interface FindBarProps {
  model: FindModel;
  /** Bumped when the field should take the focus. */
  focusRequest: number;
  /** The pane of matching lines is shown. */
  filterShown: boolean;
  onToggleFilter: () => void;
  /** Enter in the field: the pattern is complete, no need to wait for more typing. */
  onCommit: () => void;
}

export function FindBar({ model, focusRequest, filterShown, onToggleFilter, onCommit }: FindBarProps) {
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
      return;
    }
    // Alt+R and Alt+C switch the options wherever the focus is in the bar; by key position, as every shortcut here.
    if (event.altKey && !event.ctrlKey && !event.metaKey && (event.code === 'KeyR' || event.code === 'KeyC')) {
      event.preventDefault();
      event.stopPropagation();
      if (event.code === 'KeyR') model.toggleRegex();
      else model.toggleMatchCase();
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
          onCommit();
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
      <button
        type="button"
        className={'log-find__button log-find__option' + (model.matchCase ? ' log-find__option--on' : '')}
        aria-label="Match case"
        aria-pressed={model.matchCase}
        title="Match case (Alt+C)"
        onClick={() => model.toggleMatchCase()}
      >
        Aa
      </button>
      <button
        type="button"
        className={'log-find__button log-find__option' + (model.regex ? ' log-find__option--on' : '')}
        aria-label="Use regular expression"
        aria-pressed={model.regex}
        title="Use regular expression (Alt+R)"
        onClick={() => model.toggleRegex()}
      >
        .*
      </button>
      <button
        type="button"
        className={'log-find__button log-find__option log-find__filter' + (filterShown ? ' log-find__option--on' : '')}
        aria-label="Show matching lines"
        aria-pressed={filterShown}
        title="Show matching lines (Ctrl+Shift+F)"
        onClick={onToggleFilter}
      >
        ≡
      </button>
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
      {model.patternError !== '' && (
        <div className="log-find__error" role="alert">
          {model.patternError}
        </div>
      )}
    </div>
  );
}
