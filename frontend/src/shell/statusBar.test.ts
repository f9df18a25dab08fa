import { describe, expect, it } from 'vitest';
import { encodingChoices, encodingLabels } from './StatusBar';

describe('encodingChoices', () => {
  it.each([
    ['a log without a byte-order mark', undefined, ['UTF-8', 'Latin-1', 'Windows-1252']],
    ['a UTF-16 LE log, its own encoding first', 'utf-16le', ['UTF-16 LE', 'UTF-8', 'Latin-1', 'Windows-1252']],
    ['a UTF-16 BE log', 'utf-16be', ['UTF-16 BE', 'UTF-8', 'Latin-1', 'Windows-1252']],
  ] as const)('%s', (_name, bom, expected) => {
    expect(encodingChoices(bom).map((encoding) => encodingLabels[encoding])).toEqual(expected);
  });
});
