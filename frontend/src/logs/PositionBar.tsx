// The narrow bar that stands for the whole log: its thumb shows where the view
// is, and dragging it or pressing keys on it moves both views to any byte.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { thumbHeight } from './geometry';

/** A drag sends at most one seek per this many milliseconds. */
const seekThrottleMs = 100;

export interface PositionBarProps {
  size: number;
  /** Where the view is, 0 to 1, while the thumb is not dragged. */
  fraction: number;
  /** Offset of the top line, the base of key steps. */
  topOffset: number;
  onSeekFraction: (fraction: number) => Promise<void>;
  onSeekOffset: (offset: number) => void;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/** The byte a fraction of the bar stands for. */
export function targetOfFraction(fraction: number, size: number): number {
  return fraction >= 1 ? size : Math.floor(size * fraction);
}

/** Target of a key on the focused bar, or undefined for keys the bar ignores. */
export function targetOfKey(key: string, topOffset: number, size: number): number | undefined {
  const step = Math.max(1, Math.floor(size / 100));
  const clampOffset = (value: number) => Math.min(size, Math.max(0, value));
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return size;
    case 'ArrowDown':
    case 'PageDown':
      return clampOffset(topOffset + step);
    case 'ArrowUp':
    case 'PageUp':
      return clampOffset(topOffset - step);
    default:
      return undefined;
  }
}

export function PositionBar(props: PositionBarProps) {
  const barRef = useRef<HTMLDivElement>(null);
  const [dragFraction, setDragFraction] = useState<number | null>(null);
  const drag = useRef<{ grab: number; lastSent: number; lastFraction: number } | null>(null);

  const fractionAt = (event: PointerEvent<HTMLDivElement>, grab: number) => {
    const rect = (barRef.current as HTMLDivElement).getBoundingClientRect();
    return clamp01((event.clientY - rect.top - grab) / Math.max(1, rect.height - thumbHeight));
  };

  const seek = (fraction: number) => {
    if (drag.current) {
      drag.current.lastSent = performance.now();
      drag.current.lastFraction = fraction;
    }
    return props.onSeekFraction(fraction);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !barRef.current) return;
    event.preventDefault();
    barRef.current.focus();
    const target = event.target instanceof Element ? event.target : null;
    const thumb = barRef.current.querySelector('.log-global-thumb');
    const grab =
      target?.closest('.log-global-thumb') && thumb ? event.clientY - thumb.getBoundingClientRect().top : thumbHeight / 2;
    drag.current = { grab, lastSent: 0, lastFraction: -1 };
    const fraction = fractionAt(event, grab);
    event.currentTarget.setPointerCapture(event.pointerId);
    setDragFraction(fraction);
    void seek(fraction);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    if (!state) return;
    const fraction = fractionAt(event, state.grab);
    setDragFraction(fraction);
    if (performance.now() - state.lastSent >= seekThrottleMs && fraction !== state.lastFraction) void seek(fraction);
  };

  const endDrag = (event: PointerEvent<HTMLDivElement>, cancelled: boolean) => {
    const state = drag.current;
    if (!state) return;
    if (event.currentTarget.hasPointerCapture(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    drag.current = null;
    if (cancelled) {
      setDragFraction(null);
      return;
    }
    const fraction = fractionAt(event, state.grab);
    setDragFraction(fraction);
    // The thumb follows the view again once the view got there.
    void props.onSeekFraction(fraction).finally(() => {
      if (!drag.current) setDragFraction(null);
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = targetOfKey(event.key, props.topOffset, props.size);
    if (target === undefined) return;
    event.preventDefault();
    props.onSeekOffset(target);
  };

  const fraction = clamp01(dragFraction ?? props.fraction);
  return (
    <div
      ref={barRef}
      className="log-global-scroll"
      role="scrollbar"
      aria-label="Log position"
      aria-orientation="vertical"
      aria-valuemin={0}
      aria-valuemax={props.size}
      aria-valuenow={Math.round(fraction * props.size)}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={(event) => endDrag(event, false)}
      onPointerCancel={(event) => endDrag(event, true)}
      onKeyDown={onKeyDown}
    >
      <div
        className="log-global-thumb"
        style={{ top: `calc((100% - ${thumbHeight}px) * ${fraction})` }}
      />
    </div>
  );
}
