// Log text for the soak: blocks of service-log lines, some of which carry the
// counted word in different letter cases (one with the Kelvin sign, which
// folds to k). Every block ends with a line break and knows how many times
// the word occurs in it, so the number of matches in any prefix made of
// whole blocks is a sum.
export const word = 'soak-kelvin';
const spellings = ['soak-kelvin', 'SOAK-KELVIN', 'Soak-Kelvin', 'sOaK-\u212Aelvin'];

// A small deterministic generator, so that a run can be repeated byte for byte.
export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 2 ** 32;
  };
}

const levels = ['INFO', 'DEBUG', 'WARN', 'ERROR', 'TRACE'];
const parts = ['gateway', 'billing', 'scheduler', 'cache', 'auth', 'storage', 'indexer'];
const verbs = ['handled request', 'retried job', 'flushed queue', 'evicted entries', 'renewed lease', 'closed stream'];
const paths = ['/api/v1/items', '/api/v1/users/42', '/health', '/api/v2/orders?page=3', '/static/app.js'];

// How many times the word occurs, found independently of how the block was
// built: case folding of the spellings used, then a plain scan.
export function countWord(text) {
  const folded = text.replace(/\u212A/g, 'k').toLowerCase();
  let n = 0;
  for (let i = folded.indexOf(word); i >= 0; i = folded.indexOf(word, i + 1)) n++;
  return n;
}

// One block of about `bytes` bytes of whole lines.
export function makeBlock(rand, bytes, first = 0) {
  const lines = [];
  let size = 0;
  for (let i = first; size < bytes; i++) {
    const ms = Math.floor(rand() * 1000);
    let line = `2026-12-16 10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')},` +
      `${String(ms).padStart(3, '0')} [${levels[Math.floor(rand() * levels.length)]}] ` +
      `${parts[Math.floor(rand() * parts.length)]}-${Math.floor(rand() * 16)}: ` +
      `${verbs[Math.floor(rand() * verbs.length)]} ${i} in ${Math.floor(rand() * 900)} ms path=${paths[Math.floor(rand() * paths.length)]}`;
    if (rand() < 0.03) line += ` user=${spellings[Math.floor(rand() * spellings.length)]}`;
    // Now and then a long line, so that blocks and lines do not fall into step.
    if (rand() < 0.002) line += ' payload=' + 'x'.repeat(2000 + Math.floor(rand() * 20000));
    line += '\n';
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  const text = lines.join('');
  return {bytes: Buffer.from(text), tokens: countWord(text)};
}

// A set of blocks of different sizes (64 KiB to 640 KiB) to be written in a
// pseudo-random order.
export function makeBlocks(seed, count = 24) {
  const rand = random(seed);
  return Array.from({length: count}, (_, i) => makeBlock(rand, 65536 + Math.floor(rand() * 589824), i * 7919));
}
