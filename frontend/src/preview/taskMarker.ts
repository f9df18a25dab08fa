// Where a task's "[ ]" or "[x]" stands on its source line. The renderer asks
// it to decide which boxes stand for a line that can be edited, and a click
// on a box asks it again of the editor's line, so both agree on what counts
// as a task.

export interface TaskMarker {
  /** 0-based index (UTF-16 units) of the character between the brackets. */
  column: number;
  checked: boolean;
}

// What may stand in front of a block's first line: indentation, block quote
// marks and list markers, in any nesting.
const containerMark = /^[ \t]*(?:>[ \t]?|(?:[-*+]|\d{1,9}[.)])[ \t]+)/;
// The marker must be followed by a blank, or end the line (the item's text then starts on the next).
const marker = /^[ \t]*\[([ xX])\](?=[ \t]|$)/;

/** The task marker that opens `line`'s text after its containers' marks, if there is one. */
export function taskMarkerOn(line: string): TaskMarker | undefined {
  let at = 0;
  for (let m = containerMark.exec(line); m !== null; m = containerMark.exec(line.slice(at))) at += m[0].length;
  const found = marker.exec(line.slice(at));
  if (!found) return undefined;
  return { column: at + found[0].length - 2, checked: found[1] !== ' ' };
}

/** `line` with its task ticked when it was open and opened when it was ticked; undefined when it holds no task. */
export function toggledTask(line: string): string | undefined {
  const task = taskMarkerOn(line);
  if (!task) return undefined;
  return line.slice(0, task.column) + (task.checked ? ' ' : 'x') + line.slice(task.column + 1);
}
