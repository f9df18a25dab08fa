// The narrow bar that stands for the whole log: its thumb shows where the view
// is, and dragging it or pressing keys on it moves both views to any byte.
// Under the thumb, the match map shows where the find bar's matches lie; a
// click on a mark goes to the first match there. Ticks on the left edge show
// the marked lines; a click on one goes to its mark.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { thumbHeight } from './geometry';
import { markTicks } from './marks';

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
  /** Matches per equal stretch of the log (stretch i of n starts at i * mapSize / n); null for no map. */
  matchMap?: { size: number; buckets: number[] } | null;
  /** A click on a mark of the map: go to the first match at or after offset. */
  onMatchNear?: (offset: number) => void;
  /** The log's marks, sorted byte offsets: drawn as ticks. */
  marks?: readonly number[];
  /** A click on a tick: go to its mark. */
  onMark?: (offset: number) => void;
}

/** Ticks are kept apart by at least 1/this of the bar: more could not be told apart nor clicked. */
const tickSlots = 2000;

/** How far from a mark, in pixels, a click still takes it. */
export const mapClickTolerance = 4;

/**
 * The stretch with matches nearest to `y` pixels down a bar `height` pixels
 * tall, within `tolerance` pixels of the marks drawn for it; -1 when none.
 */
export function nearestMatchBucket(buckets: readonly number[], y: number, height: number, tolerance: number): number {
  const n = buckets.length;
  if (n === 0 || height <= 0) return -1;
  const per = height / n;
  const first = Math.min(n - 1, Math.max(0, Math.floor((y - tolerance) / per)));
  const last = Math.min(n - 1, Math.floor((y + tolerance) / per));
  let best = -1;
  let bestDistance = Infinity;
  for (let i = first; i <= last; i++) {
    if (buckets[i] === 0) continue;
    // A mark is drawn at least 2 px tall from its stretch's top.
    const top = i * per;
    const bottom = top + Math.max(per, 2);
    const distance = y < top ? top - y : y > bottom ? y - bottom : 0;
    if (distance <= tolerance && distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

/** Draws the marks: one per stretch with matches, stronger where there are more. */
function drawMatchMap(canvas: HTMLCanvasElement, buckets: readonly number[]): void {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const context = canvas.getContext('2d');
  if (!context) return;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  const n = buckets.length;
  if (n === 0 || height === 0) return;
  const most = Math.max(...buckets);
  if (most === 0) return;
  context.fillStyle = getComputedStyle(canvas).getPropertyValue('--log-map-mark').trim() || '#e5a50a';
  const per = height / n;
  for (let i = 0; i < n; i++) {
    const count = buckets[i];
    if (count === 0) continue;
    context.globalAlpha = 0.45 + (0.55 * Math.log1p(count)) / Math.log1p(most);
    context.fillRect(2, Math.floor(i * per), width - 4, Math.max(2, Math.ceil(per)));
  }
  context.globalAlpha = 1;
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
  const mapRef = useRef<HTMLCanvasElement>(null);
  const buckets = props.matchMap?.buckets ?? null;
  const ticks = useMemo(() => markTicks(props.marks ?? [], props.size, tickSlots), [props.marks, props.size]);

  // Drawn again when the map changes and when the bar changes height.
  useEffect(() => {
    const canvas = mapRef.current;
    if (!canvas || !buckets) return;
    drawMatchMap(canvas, buckets);
    const observer = new ResizeObserver(() => drawMatchMap(canvas, buckets));
    observer.observe(canvas);
    return () => observer.disconnect();
  }, [buckets]);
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
    const tick = target?.closest<HTMLElement>('.log-mark-tick');
    if (tick && props.onMark) {
      props.onMark(Number(tick.dataset.markOffset));
      return;
    }
    const map = props.matchMap;
    if (map && props.onMatchNear && !target?.closest('.log-global-thumb')) {
      const rect = barRef.current.getBoundingClientRect();
      const bucket = nearestMatchBucket(map.buckets, event.clientY - rect.top, rect.height, mapClickTolerance);
      if (bucket >= 0) {
        props.onMatchNear(Math.floor((bucket * map.size) / map.buckets.length));
        return;
      }
    }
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
      {buckets && <canvas ref={mapRef} className="log-match-map" aria-hidden="true" />}
      {/* Kept inside the bar at both ends: the tick's own height is taken back in step. */}
      {ticks.map((tick) => (
        <div
          key={tick.offset}
          className="log-mark-tick"
          data-mark-offset={tick.offset}
          title="Marked line"
          style={{ top: `${tick.fraction * 100}%`, transform: `translateY(${-tick.fraction * 100}%)` }}
        />
      ))}
      <div
        className="log-global-thumb"
        style={{ top: `calc((100% - ${thumbHeight}px) * ${fraction})` }}
      />
    </div>
  );
}
