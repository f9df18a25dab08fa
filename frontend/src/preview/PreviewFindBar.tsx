// The floating find bar of the preview. Its state lives in PreviewFindModel;
// it looks and answers keys as the log's find bar does.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import type { PreviewFindModel } from './previewFindModel';

export interface PreviewFindBarProps {
  model: PreviewFindModel;
  /** Bumped when the field should take the focus. */
  focusRequest: number;
  /** The bar closed from inside, with its current match if any: the keys go back to the preview. */
  onClosed: (match: Range | null) => void;
}

export function PreviewFindBar({ model, focusRequest, onClosed }: PreviewFindBarProps) {
  const fieldRef = useRef<HTMLInputElement>(null);

  // At once, not on a later frame: keys typed right after Ctrl+F come in
  // before the next frame, and must land here rather than in the preview.
  useLayoutEffect(() => {
    if (focusRequest === 0) return;
    fieldRef.current?.focus();
    fieldRef.current?.select();
  }, [focusRequest]);

  const close = () => {
    const match = model.currentRange();
    model.close();
    onClosed(match);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };

  return (
    <div className="preview-find" onKeyDown={onKeyDown}>
      <input
        ref={fieldRef}
        className="preview-find__input"
        aria-label="Find in preview"
        placeholder="Find in preview"
        spellCheck={false}
        value={model.text}
        onChange={(event) => model.setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter') return;
          event.preventDefault();
          model.step(event.shiftKey);
        }}
      />
      {model.text !== '' && (
        <button
          type="button"
          className="preview-find__button"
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
      <span className="preview-find__count">{model.label()}</span>
      <button type="button" className="preview-find__button" aria-label="Next match" title="Next match" onClick={() => model.step(false)}>
        ↓
      </button>
      <button
        type="button"
        className="preview-find__button"
        aria-label="Previous match"
        title="Previous match"
        onClick={() => model.step(true)}
      >
        ↑
      </button>
      <button type="button" className="preview-find__button" aria-label="Close find" title="Close find" onClick={close}>
        ×
      </button>
    </div>
  );
}
