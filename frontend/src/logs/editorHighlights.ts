// The highlighters' colours in a log's editor window: whole-line decorations,
// one run of lines per colour. Only the lines in view and a margin around
// them are tested, so that a 2 MiB window costs no more than a screenful.
import { monaco } from '../editor/monaco';
import { highlightClass, highlightRuns, type Highlighters } from './highlighters';

/** Lines coloured beyond each side of the visible ones: a scroll of a page or two needs no new pass. */
const marginLines = 200;
/** What is coloured while the editor has no size yet (hidden, or not laid out). */
const unlaidLines = 100;

export class EditorHighlights {
  private highlighters: Highlighters | null = null;
  private readonly decorations: monaco.editor.IEditorDecorationsCollection;
  /** The lines the decorations were computed for; null once the text or the rules changed. */
  private covered: { first: number; last: number } | null = null;
  private frame = 0;
  private readonly subscriptions: monaco.IDisposable[];

  constructor(private readonly editor: monaco.editor.IStandaloneCodeEditor) {
    this.decorations = editor.createDecorationsCollection();
    this.subscriptions = [
      editor.onDidChangeModelContent(() => this.schedule(true)),
      editor.onDidChangeModel(() => this.schedule(true)),
      editor.onDidScrollChange(() => this.schedule(false)),
      editor.onDidLayoutChange(() => this.schedule(false)),
    ];
  }

  set(highlighters: Highlighters): void {
    if (highlighters === this.highlighters) return;
    this.highlighters = highlighters;
    this.schedule(true);
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.subscriptions.forEach((s) => s.dispose());
    this.decorations.clear();
  }

  // Once a frame at most: a window load or a followed log's growth brings many changes at once.
  private schedule(stale: boolean): void {
    if (stale) this.covered = null;
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.apply();
    });
  }

  private apply(): void {
    const model = this.editor.getModel();
    const highlighters = this.highlighters;
    if (!model || !highlighters) return;
    const lineCount = model.getLineCount();
    const visible = this.editor.getVisibleRanges();
    const firstVisible = visible.length > 0 ? visible[0].startLineNumber : 1;
    const lastVisible = visible.length > 0 ? visible[visible.length - 1].endLineNumber : Math.min(lineCount, unlaidLines);
    const covered = this.covered;
    if (covered && firstVisible >= covered.first && lastVisible <= covered.last) return;
    const first = Math.max(1, firstVisible - marginLines);
    const last = Math.min(lineCount, lastVisible + marginLines);
    this.covered = { first, last };
    const runs = highlightRuns(highlighters, (line) => model.getLineContent(line), first, last);
    this.decorations.set(
      runs.map((run) => ({
        range: new monaco.Range(run.from, 1, run.to, 1),
        options: {
          isWholeLine: true,
          className: highlightClass(run.color),
          stickiness: monaco.editor.TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges,
        },
      })),
    );
  }
}
