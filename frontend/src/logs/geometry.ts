// Sizes of the navigation list, derived from the font size. The list draws
// rows itself (it is not an editor), so it needs the character width to know
// how many characters fit before wrapping.

export const logFontFamily = 'Consolas, monospace';
export const topPadding = 12;
export const textPadding = 16;
export const thumbHeight = 24;

export interface LogGeometry {
  rowHeight: number;
  charWidth: number;
  gutterWidth: number;
  columns: number;
}

export function rowHeightFor(fontSize: number): number {
  return Math.max(22, fontSize + 7);
}

type Measure = (text: string, font: string) => number | undefined;

let canvasContext: CanvasRenderingContext2D | null | undefined;

/** Width of `text` in `font` from a canvas; undefined where there is no canvas. */
export const measureText: Measure = (text, font) => {
  if (canvasContext === undefined) {
    canvasContext = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  }
  if (!canvasContext) return undefined;
  canvasContext.font = font;
  const width = canvasContext.measureText(text).width;
  return width > 0 ? width : undefined;
};

export function fontFor(fontSize: number): string {
  return `${fontSize}px ${logFontFamily}`;
}

export function charWidthFor(fontSize: number, measure: Measure = measureText): number {
  return measure('M', fontFor(fontSize)) ?? fontSize * 0.602;
}

/** Room for the largest offset the log can show, in the locale's digit grouping. */
export function gutterWidthFor(size: number, fontSize: number, charWidth: number, measure: Measure = measureText): number {
  const text = Math.max(0, size).toLocaleString();
  const measured = measure(text, fontFor(fontSize));
  return measured !== undefined ? Math.ceil(measured) + 10 : text.length * charWidth + 10;
}

export function columnsFor(listWidth: number, gutterWidth: number, charWidth: number): number {
  return Math.max(1, Math.floor((listWidth - gutterWidth - textPadding) / charWidth));
}
