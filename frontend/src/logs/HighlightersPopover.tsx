// The highlighters' editor, opened from a log viewer's toolbar: one row per
// rule, in the order that decides a line's colour. Every change applies at
// once to every open log and is saved shortly after.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import type { HighlighterRule } from '../bridge/records';
import { highlighterPalette, maxHighlighters, newRule } from './highlighters';
import type { HighlighterState } from './highlighterStore';

export interface HighlightersPopoverProps {
  state: HighlighterState;
  onChange: (rules: HighlighterRule[]) => void;
  /** Escape or a press outside the popover and its button. */
  onClose: (byKey: boolean) => void;
  /** The toolbar button: a press on it toggles the popover, which is not a press outside. */
  anchor: RefObject<HTMLElement | null>;
}

export function HighlightersPopover({ state, onChange, onClose, anchor }: HighlightersPopoverProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const idBase = useId();
  /** Where the focus goes once the rows are drawn: a rule's pattern by index, or "Add rule". */
  const [focusTarget, setFocusTarget] = useState<number | 'add' | null>(null);
  const { rules, errors } = state.highlighters;
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  // Capture phase: the editor and the lists handle their own presses and may keep them from bubbling.
  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!target || rootRef.current?.contains(target) || anchor.current?.contains(target)) return;
      latestClose.current(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [anchor]);

  // Opened: the keys go to the first rule, or to "Add rule" when there is none.
  useLayoutEffect(() => {
    const root = rootRef.current;
    root?.querySelector<HTMLElement>('.log-highlighters__pattern, .log-highlighters__add')?.focus();
  }, [state.loaded]);

  // After adding (the new pattern is what the user types next) or removing a rule (its button is gone).
  useLayoutEffect(() => {
    if (focusTarget === null) return;
    const root = rootRef.current;
    const target =
      focusTarget === 'add'
        ? root?.querySelector<HTMLElement>('.log-highlighters__add')
        : root?.querySelectorAll<HTMLElement>('.log-highlighters__pattern')[focusTarget];
    target?.focus();
    setFocusTarget(null);
  }, [focusTarget]);

  const change = (index: number, patch: Partial<HighlighterRule>) =>
    onChange(rules.map((rule, i) => (i === index ? { ...rule, ...patch } : rule)));

  const remove = (index: number) => {
    onChange(rules.filter((_, i) => i !== index));
    // Onto the rule that takes the row's place, else the one before; the focus stays in the popover.
    setFocusTarget(rules.length === 1 ? 'add' : Math.min(index, rules.length - 2));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    onClose(true);
  };

  const full = rules.length >= maxHighlighters;
  return (
    <div ref={rootRef} className="log-highlighters" role="dialog" aria-label="Highlighters" onKeyDown={onKeyDown}>
      <div className="log-highlighters__title">Highlighters</div>
      {!state.loaded ? (
        <div className="log-highlighters__note">Loading…</div>
      ) : (
        <>
          {rules.length === 0 && (
            <div className="log-highlighters__note">
              No rules. A rule colours every line it matches; the first matching rule decides the colour.
            </div>
          )}
          <ol className="log-highlighters__rules">
            {rules.map((rule, index) => {
              const error = errors[index] ?? '';
              const errorId = `${idBase}-error-${index}`;
              return (
                <li
                  key={index}
                  className={'log-highlighters__rule' + (error !== '' ? ' log-highlighters__rule--invalid' : '')}
                  data-index={index}
                >
                  <input
                    type="checkbox"
                    className="log-highlighters__enabled"
                    aria-label="Rule enabled"
                    title="Rule enabled"
                    checked={rule.enabled}
                    onChange={(event) => change(index, { enabled: event.target.checked })}
                  />
                  <input
                    className="log-highlighters__pattern"
                    aria-label="Pattern"
                    aria-invalid={error !== ''}
                    aria-describedby={error !== '' ? errorId : undefined}
                    placeholder={rule.regex ? 'Regular expression' : 'Text'}
                    spellCheck={false}
                    value={rule.pattern}
                    onChange={(event) => change(index, { pattern: event.target.value })}
                  />
                  <button
                    type="button"
                    className={'log-highlighters__option' + (rule.regex ? ' log-highlighters__option--on' : '')}
                    aria-label="Use regular expression"
                    aria-pressed={rule.regex}
                    title="Use regular expression"
                    onClick={() => change(index, { regex: !rule.regex })}
                  >
                    .*
                  </button>
                  <button
                    type="button"
                    className={'log-highlighters__option' + (rule.matchCase ? ' log-highlighters__option--on' : '')}
                    aria-label="Match case"
                    aria-pressed={rule.matchCase}
                    title="Match case"
                    onClick={() => change(index, { matchCase: !rule.matchCase })}
                  >
                    Aa
                  </button>
                  <span className="log-highlighters__colors" role="radiogroup" aria-label="Colour">
                    {highlighterPalette.map(({ color, label }) => (
                      <label
                        key={color}
                        className={
                          `log-highlighters__swatch log-highlight--${color}` +
                          (rule.color === color ? ' log-highlighters__swatch--on' : '')
                        }
                        title={label}
                      >
                        <input
                          type="radio"
                          name={`${idBase}-color-${index}`}
                          value={color}
                          aria-label={label}
                          checked={rule.color === color}
                          onChange={() => change(index, { color })}
                        />
                      </label>
                    ))}
                  </span>
                  <button
                    type="button"
                    className="log-highlighters__remove"
                    aria-label="Remove rule"
                    title="Remove rule"
                    onClick={() => remove(index)}
                  >
                    ×
                  </button>
                  {error !== '' && (
                    <div id={errorId} className="log-highlighters__error" role="alert">
                      {error}
                    </div>
                  )}
                </li>
              );
            })}
          </ol>
          <button
            type="button"
            className="log-highlighters__add"
            disabled={full}
            title={full ? `At most ${maxHighlighters} rules` : undefined}
            onClick={() => {
              onChange([...rules, newRule(rules)]);
              setFocusTarget(rules.length);
            }}
          >
            Add rule
          </button>
        </>
      )}
      {state.saveError !== '' && (
        <div className="log-highlighters__save-error" role="alert">
          {state.saveError}
        </div>
      )}
    </div>
  );
}
