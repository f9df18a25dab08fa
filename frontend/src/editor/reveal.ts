/**
 * Decides whether a line asked for by the preview is to be revealed. Only a
 * change counts; no line at all (another document, or sync turned off)
 * forgets the last one, so that the same number is revealed again afterwards.
 */
export class RevealTracker {
  private last: number | undefined;

  next(line: number | undefined): boolean {
    const reveal = line !== undefined && line !== this.last;
    this.last = line;
    return reveal;
  }
}
