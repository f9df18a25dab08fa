// The first lines of a log the window was started on, shown while the log
// viewer's editor code is still being evaluated (most of a second, more on a
// busy machine). It is drawn where the editor will draw the same lines, with
// the editor's font, line height and gutter, so that the swap to the real
// viewer changes colours rather than places. It lives in the shell's script:
// it must not bring the editor in.
import { useEffect, useState } from 'react';
import { hostBridge } from '../bridge/hostBridge';
import type { ThemeName } from '../bridge/records';

export interface LogFirstScreenProps {
  /** The open log, whose first lines are read; or null with `lines`. */
  handle: number | null;
  /** The first lines when they are known already (the host sends the start file's with the page). */
  lines?: string[];
  size: number;
  theme: ThemeName;
  fontSize: number;
  wordWrap: boolean;
}

/** The editor's line height for a font size (its ratio on Linux and Windows). */
export function editorLineHeight(fontSize: number): number {
  return Math.round(fontSize * 1.35);
}

// The editor numbers the lines of its 2 MiB window; its gutter is as wide as
// the window's last number needs (at least five characters). Before the
// window is read, the first lines' length tells about how many it holds.
const windowBytes = 2 * 1024 * 1024;

export function gutterCharsFor(lines: readonly string[], logSize: number): number {
  if (lines.length === 0) return 5;
  const bytes = lines.reduce((sum, line) => sum + line.length + 1, 0);
  const estimate = Math.ceil(Math.min(logSize, windowBytes) / Math.max(1, bytes / lines.length));
  return Math.max(5, String(Math.max(estimate, lines.length)).length + 1);
}

// No more rows than the window can show.
function rowsThatFit(fontSize: number): number {
  const height = typeof window.innerHeight === 'number' && window.innerHeight > 0 ? window.innerHeight : 2160;
  return Math.ceil(height / editorLineHeight(fontSize)) + 1;
}

export function LogFirstScreen({ handle, lines: known, size, theme, fontSize, wordWrap }: LogFirstScreenProps) {
  const [read, setRead] = useState<string[] | null>(null);
  useEffect(() => {
    if (known !== undefined || handle === null) return;
    let live = true;
    hostBridge.readLog(handle, 0).then(
      (chunk) => live && setRead(chunk.lines.map((line) => line.text)),
      // The viewer reads the log again and reports what is wrong.
      () => live && setRead([]),
    );
    return () => {
      live = false;
    };
  }, [handle, known]);

  const maxRows = rowsThatFit(fontSize);
  const lines = (known ?? read)?.slice(0, maxRows) ?? null;
  const chars = gutterCharsFor(lines ?? [], size);
  return (
    <div
      className={`log-first-screen${theme === 'light' ? ' log-first-screen--light' : ''}${wordWrap ? ' log-first-screen--wrap' : ''}`}
      aria-hidden="true"
    >
      <div className="log-first-screen__toolbar" />
      <div
        className="log-first-screen__text"
        style={{ fontSize: `${fontSize}px`, lineHeight: `${editorLineHeight(fontSize)}px`, ['--gutter-chars' as string]: chars }}
      >
        {(lines ?? []).map((text, index) => (
          <div className="log-first-screen__row" key={index}>
            <span className="log-first-screen__number">{index + 1}</span>
            <span className="log-first-screen__line">{text}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
