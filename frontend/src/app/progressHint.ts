const HINTS: ReadonlyArray<readonly [needle: string, hint: string]> = [
  ["Extracting URL", "Подготавливаем запрос к видео..."],
  ["Downloading webpage", "Сайт отвечает медленно, получаем страницу видео..."],
  ["Retrying", "Сайт не ответил вовремя, повторяем запрос..."],
];

/** A reassuring status for slow early stages of yt-dlp, or null when the line has none. */
export function progressHintFor(line: string): string | null {
  for (const [needle, hint] of HINTS) {
    if (line.includes(needle)) return hint;
  }
  return null;
}
