import { describe, expect, it } from 'vitest';
import { allowedTags, filterHtml, sourceLineTags } from './filterHtml';

describe('filterHtml', () => {
  it.each([
    ['keeps an allowed inline tag', 'a <b>bold</b> word', 'a <b>bold</b> word'],
    ['shows a link element as text around its content', '<a href="x">go</a>', '&lt;a href=&quot;x&quot;&gt;go&lt;/a&gt;'],
    ['shows an image element as text', '<img src="x.png">', '&lt;img src=&quot;x.png&quot;&gt;'],
    ['drops every attribute of an allowed tag', '<div class="x" onclick="evil()">t</div>', '<div>t</div>'],
    ['keeps details open', '<details open><summary>s</summary></details>', '<details open><summary>s</summary></details>'],
    ['keeps details open with a value', '<details open="">x</details>', '<details open>x</details>'],
    ['does not take "opened" for open', '<details opened>x</details>', '<details>x</details>'],
    ['shows a comment as text', '<!-- note -->', '&lt;!-- note --&gt;'],
    ['shows a declaration as text', '<!DOCTYPE html>', '&lt;!DOCTYPE html&gt;'],
    ['escapes text, so character references show as written', '&amp; <p>x</p>', '&amp;amp; <p>x</p>'],
    ['writes a closing br as an opening one', '</br>', '<br>'],
    ['shows closing col and hr as text', '</col></hr>', '&lt;/col&gt;&lt;/hr&gt;'],
    ['ignores a self-closing slash', '<br/><hr />', '<br><hr>'],
    ['lower-cases tag names', '<STRONG>x</STRONG>', '<strong>x</strong>'],
    ['tolerates blanks inside the brackets', '< b >x</ b >', '<b>x</b>'],
    ['shows a script as text', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['shows a style element as text', '<style>p{}</style>', '&lt;style&gt;p{}&lt;/style&gt;'],
    ['turns an input into a disabled checkbox', '<input type="text" value="x">', '<input type="checkbox" disabled>'],
    ['keeps a checked input checked', '<input type=checkbox checked>', '<input type="checkbox" disabled checked>'],
    ['keeps a self-closing checked input checked', '<input checked/>', '<input type="checkbox" disabled checked>'],
    ['shows a closing input as text', '</input>', '&lt;/input&gt;'],
    ['shows a broken tag as text', '<b', '&lt;b'],
    ['shows a tag whose name starts with a digit as text', '<1x>', '&lt;1x&gt;'],
  ])('%s', (_name, input, expected) => {
    expect(filterHtml(input)).toBe(expected);
  });

  it('puts the source line on the first block-level tag only', () => {
    expect(filterHtml('<span>a</span><div><p>x</p></div>', '7')).toBe(
      '<span>a</span><div data-source-line="7"><p>x</p></div>',
    );
  });

  it('puts no source line on tags without a line given', () => {
    expect(filterHtml('<div>x</div>')).toBe('<div>x</div>');
  });

  it('allows exactly 52 tags, 23 of which take a source line', () => {
    expect(allowedTags.size).toBe(52);
    expect(sourceLineTags.size).toBe(23);
    for (const tag of sourceLineTags) expect(allowedTags.has(tag)).toBe(true);
  });
});
