import { describe, expect, it } from "vitest";
import { progressHintFor } from "./progressHint";

describe("progressHintFor", () => {
  it.each([
    ["[youtube] Extracting URL: https://e.x", "Подготавливаем запрос к видео..."],
    ["[youtube] v: Downloading webpage", "Сайт отвечает медленно, получаем страницу видео..."],
    ["Retrying (1/3)...", "Сайт не ответил вовремя, повторяем запрос..."],
    ["Retrying after Extracting URL", "Подготавливаем запрос к видео..."],
    ["Downloading webpage, Retrying", "Сайт отвечает медленно, получаем страницу видео..."],
    ["extracting url", null],
    ["[download] 5% of 10MiB", null],
  ])("%j gives %j", (line, hint) => {
    expect(progressHintFor(line)).toBe(hint);
  });
});
