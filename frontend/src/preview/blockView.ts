// Owns the preview's content element: its children are the nodes of the
// document's top-level blocks, kept across updates. An update rebuilds only
// the blocks whose HTML changed and writes the new source lines into the
// others, so colouring, resolved images and drawn diagrams of unchanged
// blocks stay as they are.
//
// Parsing the blocks one by one must give the DOM that parsing their
// concatenation gives. It does when a block leaves the HTML parser as it
// found it: no element left open (raw HTML such as an unclosed `<div>` would
// take the following blocks in) and no formatting element waiting to be
// reopened (`<p><b>x</p>` reopens the `b` in the next paragraph). Each
// block's HTML is parsed with a probe behind it that shows both: an `i`
// element, before which the parser reopens waiting formatting elements, and
// a `template`, which goes into whatever element is still open, even a
// table. A block that fails is parsed together with the blocks after it
// until the group passes; such a group is then one unit.
import { blockHtml } from './blockParser';
import { diffKeys, type BlockUpdate } from './renderSession';

const probe = (index: number) => `<i data-tavlo-probe="${index}"></i><template data-tavlo-probe="${index}"></template>`;
// Blocks parsed with one assignment of `innerHTML`: fewer, longer parses are cheaper.
const batchBlocks = 256;
const batchChars = 1 << 16;

interface Unit {
  /** Number of blocks. */
  count: number;
  nodes: ChildNode[];
  /** Elements with a source line, in document order, and their current lines. */
  elements: Element[];
  lines: number[];
  /** False when the parser moved elements out of HTML order: new lines then need a rebuild. */
  renumberable: boolean;
}

// New blocks in the first slice of a stepped update: more than a screenful.
const firstSlice = 48;

export interface SteppedApply {
  /** Applies slices until `deadline` (a `performance.now()` time) passes, at least one; true once all are in. */
  step(deadline: number): boolean;
  /** The block list once every slice is in. */
  readonly keys: readonly string[];
}

/**
 * An update made against the list a stepped update is heading for (`target`),
 * as a whole list: it then fits whatever part of the target is in, and only
 * the changed blocks had to cross from the worker.
 */
export function wholeAgainst(target: readonly string[], update: BlockUpdate): BlockUpdate {
  if (update.base === 0) return update;
  if (update.start < 0 || update.deleteCount < 0 || update.start + update.deleteCount > target.length) {
    throw new Error(`block update ${update.start}+${update.deleteCount} does not fit ${target.length} blocks`);
  }
  const insert = target.slice(0, update.start).concat(update.insert, target.slice(update.start + update.deleteCount));
  return { ...update, base: 0, start: 0, deleteCount: 0, insert };
}

export interface SourceElement {
  line: number;
  element: HTMLElement;
  /** Whether the element is a child of the content element (a top-level block). */
  topLevel: boolean;
}

export class BlockView {
  private keys: string[] = [];
  private units: Unit[] = [];
  private lines: Int32Array = new Int32Array(0);
  private lineStarts = new Int32Array(1);
  private sourceCache: SourceElement[] | undefined;

  /** `added` receives the top-level nodes of every rebuilt unit, once they are in the page. */
  constructor(
    private readonly root: HTMLElement,
    private readonly added: (nodes: readonly ChildNode[]) => void = () => {},
  ) {}

  /** Applies a worker's answer; `base` must be the last update applied, or 0. */
  apply(update: BlockUpdate): void {
    const { start, deleteCount, insert } = this.spliceOf(update);
    this.splice(start, deleteCount, insert, update.lines, update.lineCounts);
  }

  /**
   * Applies a worker's answer a slice of new blocks at a time, so that the
   * page paints and takes keys between slices: what is shown stays, new
   * blocks appear in order. Until the last slice the blocks after the
   * change keep their old source lines. Another update may be applied
   * instead of the remaining slices as long as it has base 0.
   */
  applyInSteps(update: BlockUpdate): SteppedApply {
    const { start, deleteCount, insert } = this.spliceOf(update);
    const oldLines = this.lines;
    const oldStarts = this.lineStarts;
    const oldCount = this.keys.length;
    const newStarts = new Int32Array(update.lineCounts.length + 1);
    for (let i = 0; i < update.lineCounts.length; i++) newStarts[i + 1] = newStarts[i] + update.lineCounts[i];
    let done = 0;
    // Blocks per millisecond, learnt from the slices so far; the first slice is a screenful.
    let rate = 0;
    const keys = this.keys.slice(0, start).concat(insert, this.keys.slice(start + deleteCount));
    return {
      keys,
      step: (deadline: number) => {
        for (;;) {
          const began = performance.now();
          // Laying out the page after a slice costs more the more it holds:
          // slices grow with it, so that a huge document fills in tens of
          // seconds rather than minutes, at the price of longer slices.
          const room =
            rate > 0 ? Math.max(16, Math.floor(rate * (deadline - began)), Math.floor(this.keys.length / 32)) : firstSlice;
          const to = Math.min(insert.length, done + room);
          if (to === insert.length) {
            this.splice(done === 0 ? start : start + done, done === 0 ? deleteCount : 0, insert.slice(done), update.lines, update.lineCounts);
            done = to;
            return true;
          }
          // The list as it stands after this slice: new blocks up to it, then the old ones after the change.
          const tailLines = oldLines.subarray(oldStarts[start + deleteCount]);
          const lines = new Int32Array(newStarts[start + to] + tailLines.length);
          lines.set(update.lines.subarray(0, newStarts[start + to]));
          lines.set(tailLines, newStarts[start + to]);
          const counts = new Int32Array(start + to + oldCount - start - deleteCount);
          counts.set(update.lineCounts.subarray(0, start + to));
          for (let b = start + deleteCount; b < oldCount; b++) counts[start + to + b - start - deleteCount] = oldStarts[b + 1] - oldStarts[b];
          this.splice(done === 0 ? start : start + done, done === 0 ? deleteCount : 0, insert.slice(done, to), lines, counts);
          const spent = performance.now() - began;
          rate = (to - done) / Math.max(spent, 0.5);
          done = to;
          if (performance.now() >= deadline) return false;
        }
      },
    };
  }

  /** The update as a splice of the blocks shown now. */
  private spliceOf(update: BlockUpdate): { start: number; deleteCount: number; insert: string[] } {
    let { start, deleteCount, insert } = update;
    if (update.base === 0 && this.keys.length > 0) ({ start, deleteCount, insert } = diffKeys(this.keys, update.insert));
    if (start < 0 || deleteCount < 0 || start + deleteCount > this.keys.length) {
      throw new Error(`block update ${start}+${deleteCount} does not fit ${this.keys.length} blocks`);
    }
    return { start, deleteCount, insert };
  }

  private splice(start: number, deleteCount: number, insert: string[], lines: Int32Array, lineCounts: Int32Array): void {
    const keys = this.keys.slice(0, start).concat(insert, this.keys.slice(start + deleteCount));
    this.keys = keys;
    this.lines = lines;
    this.lineStarts = new Int32Array(keys.length + 1);
    for (let i = 0; i < keys.length; i++) this.lineStarts[i + 1] = this.lineStarts[i] + lineCounts[i];
    this.sourceCache = undefined;

    // The units the splice touches: those overlapping the deleted blocks, and
    // a group that an insertion would split.
    const units = this.units;
    let first = 0;
    let firstStart = 0;
    while (first < units.length && firstStart + units[first].count <= start) firstStart += units[first++].count;
    let after = first;
    let afterStart = firstStart;
    const changeEnd = start + deleteCount;
    while (after < units.length && (afterStart < changeEnd || afterStart < start)) afterStart += units[after++].count;
    const from = after > first ? firstStart : start;
    const oldEnd = after > first ? afterStart : changeEnd;
    for (let u = first; u < after; u++) for (const node of units[u].nodes) node.remove();

    const rebuilt: Unit[] = [];
    const absorb = { next: after };
    this.build(from, oldEnd + insert.length - deleteCount, absorb, rebuilt);
    units.splice(first, absorb.next - first, ...rebuilt);
    this.renumber(rebuilt);
    for (const unit of rebuilt) this.added(unit.nodes);
  }

  /** Forgets every block; the next update must then bring the whole list. */
  clear(): void {
    this.root.replaceChildren();
    this.keys = [];
    this.units = [];
    this.lines = new Int32Array(0);
    this.lineStarts = new Int32Array(1);
    this.sourceCache = undefined;
  }

  /** Elements with a source line in document order; cached until the next update. */
  sourceElements(): SourceElement[] {
    if (this.sourceCache === undefined) {
      const list: SourceElement[] = [];
      for (const unit of this.units) {
        unit.elements.forEach((element, i) => {
          list.push({ line: unit.lines[i], element: element as HTMLElement, topLevel: element.parentNode === this.root });
        });
      }
      this.sourceCache = list;
    }
    return this.sourceCache;
  }

  private html(from: number, to: number): string {
    let html = '';
    for (let b = from; b < to; b++) html += blockHtml(this.keys[b], this.lines, this.lineStarts[b]);
    return html;
  }

  /** Builds units for blocks [from, to) in front of the unit `absorb.next`, taking in following units a group needs. */
  private build(from: number, to: number, absorb: { next: number }, out: Unit[]): void {
    const box = this.root.ownerDocument.createElement('div');
    let placed = 0;
    const place = () => {
      const fragment = this.root.ownerDocument.createDocumentFragment();
      for (; placed < out.length; placed++) for (const node of out[placed].nodes) fragment.appendChild(node);
      this.root.insertBefore(fragment, this.firstNodeFrom(absorb.next));
      box.replaceChildren();
    };
    let block = from;
    let end = to;
    while (block < end) {
      // A batch: each block followed by its numbered probe, accepted up to the first block whose probe is not in place.
      const batchStart = block;
      let batchEnd = block;
      let html = '';
      while (batchEnd < end && batchEnd - batchStart < batchBlocks && html.length < batchChars) {
        html += blockHtml(this.keys[batchEnd], this.lines, this.lineStarts[batchEnd]) + probe(batchEnd);
        batchEnd++;
      }
      box.innerHTML = html;
      let nodes: ChildNode[] = [];
      for (let node = box.firstChild; node !== null && block < batchEnd; ) {
        if (!isProbe(node)) {
          nodes.push(node);
          node = node.nextSibling;
          continue;
        }
        const template = node.nextSibling;
        if (probeIndex(node, 'I') !== block || probeIndex(template, 'TEMPLATE') !== block) break;
        out.push(this.unit(1, nodes, block));
        nodes = [];
        node = template!.nextSibling;
        block++;
      }
      place();
      if (block === batchEnd) continue;

      // Block `block` leaves the parser changed: parse it with more and more of what follows.
      for (let size = 2; ; size *= 2) {
        let groupEnd = block + size;
        while (groupEnd > end && absorb.next < this.units.length) {
          const next = this.units[absorb.next++];
          for (const node of next.nodes) node.remove();
          end += next.count;
        }
        groupEnd = Math.min(groupEnd, end);
        box.innerHTML = this.html(block, groupEnd) + probe(groupEnd);
        const template = box.lastChild;
        const italic = template?.previousSibling ?? null;
        const passed = probeIndex(template, 'TEMPLATE') === groupEnd && probeIndex(italic, 'I') === groupEnd;
        // Past the last block nothing follows that the group could change.
        if (!passed && (groupEnd < end || absorb.next < this.units.length)) continue;
        if (passed) {
          template!.remove();
          italic!.remove();
        } else {
          box.innerHTML = this.html(block, groupEnd);
        }
        out.push(this.unit(groupEnd - block, [...box.childNodes], block));
        place();
        block = groupEnd;
        break;
      }
    }
  }

  private firstNodeFrom(unitIndex: number): ChildNode | null {
    for (let u = unitIndex; u < this.units.length; u++) if (this.units[u].nodes.length > 0) return this.units[u].nodes[0];
    return null;
  }

  private unit(count: number, nodes: ChildNode[], firstBlock: number): Unit {
    const elements: Element[] = [];
    for (const node of nodes) {
      if (node.nodeType !== 1) continue;
      const element = node as Element;
      if (element.hasAttribute('data-source-line')) elements.push(element);
      for (const inner of element.querySelectorAll('[data-source-line]')) elements.push(inner);
    }
    const lines = Array.from(this.lines.subarray(this.lineStarts[firstBlock], this.lineStarts[firstBlock + count]));
    const renumberable =
      elements.length === lines.length && elements.every((e, i) => e.getAttribute('data-source-line') === String(lines[i]));
    return { count, nodes, elements, lines, renumberable };
  }

  /** Writes the new source lines into the units kept from before. */
  private renumber(rebuilt: readonly Unit[]): void {
    const fresh = new Set(rebuilt);
    let block = 0;
    for (let u = 0; u < this.units.length; u++) {
      const unit = this.units[u];
      const at = this.lineStarts[block];
      block += unit.count;
      if (fresh.has(unit)) continue;
      let changed = false;
      for (let i = 0; i < unit.lines.length; i++) {
        const line = this.lines[at + i];
        if (unit.lines[i] === line) continue;
        changed = true;
        if (!unit.renumberable) break;
        unit.lines[i] = line;
        unit.elements[i].setAttribute('data-source-line', String(line));
      }
      if (changed && !unit.renumberable) this.rebuildUnit(u, block - unit.count);
    }
  }

  private rebuildUnit(index: number, firstBlock: number): void {
    const old = this.units[index];
    const box = this.root.ownerDocument.createElement('div');
    box.innerHTML = this.html(firstBlock, firstBlock + old.count);
    const unit = this.unit(old.count, [...box.childNodes], firstBlock);
    const anchor = this.firstNodeFrom(index + 1);
    for (const node of old.nodes) node.remove();
    const fragment = this.root.ownerDocument.createDocumentFragment();
    fragment.append(...unit.nodes);
    this.root.insertBefore(fragment, anchor);
    this.units[index] = unit;
    this.added(unit.nodes);
  }
}

function isProbe(node: ChildNode): boolean {
  return node.nodeType === 1 && (node as Element).hasAttribute('data-tavlo-probe');
}

/** The block number of a probe element of the given tag that stands empty where it is, or -1. */
function probeIndex(node: ChildNode | null, tag: 'I' | 'TEMPLATE'): number {
  if (node === null || node.nodeType !== 1 || node.firstChild !== null) return -1;
  const element = node as Element;
  if (element.tagName !== tag) return -1;
  const value = element.getAttribute('data-tavlo-probe');
  return value === null ? -1 : Number(value);
}

