// Finds the registered language for a fenced code block's language word.

export interface LanguageDescription {
  id: string;
  aliases?: readonly string[];
}

const wordAliases: Readonly<Record<string, string>> = { bash: 'shell', cmd: 'bat' };

export function findLanguageId(word: string, languages: readonly LanguageDescription[]): string | undefined {
  let wanted = word.trim().toLowerCase();
  wanted = wordAliases[wanted] ?? wanted;
  if (wanted === '') return undefined;
  const found = languages.find(
    (lang) => lang.id.toLowerCase() === wanted || (lang.aliases ?? []).some((alias) => alias.toLowerCase() === wanted),
  );
  return found?.id;
}
