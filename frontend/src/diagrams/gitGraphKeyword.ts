// Mermaid only knows the keyword "gitGraph"; documents often write it in
// lower case. The keyword is found after front matter and comment lines.

const frontMatter = /^([^\S\n\r]*)-{3}\s*[\n\r](.*?)[\n\r]\1-{3}\s*[\n\r]+/s;

export function fixGitGraphKeyword(text: string): string {
  let pos = 0;
  const fm = frontMatter.exec(text);
  if (fm) pos = fm[0].length;
  for (;;) {
    while (pos < text.length && /\s/.test(text[pos])) pos++;
    if (text.startsWith('%%{', pos)) {
      const end = text.indexOf('}%%', pos + 3);
      if (end < 0) return text;
      pos = end + 3;
      continue;
    }
    if (text.startsWith('%%', pos)) {
      const end = text.slice(pos).search(/[\n\r]/);
      if (end < 0) return text;
      pos += end + 1;
      continue;
    }
    break;
  }
  if (!text.startsWith('gitgraph', pos)) return text;
  const after = text[pos + 8];
  if (after !== undefined && !/\s/.test(after)) return text;
  return text.slice(0, pos) + 'gitGraph' + text.slice(pos + 8);
}
