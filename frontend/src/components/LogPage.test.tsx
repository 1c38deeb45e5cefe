import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { LogLines } from "../app/logLines";
import { settle } from "../testing/standinBridge";
import { LINES_PER_SECTION, LogPage, SECTIONS_PER_CHAPTER } from "./LogPage";

afterEach(cleanup);

const lineNumbers = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, i) => `[stdout] line ${from + i}`);
const appended = (lines: LogLines, texts: readonly string[]) =>
  texts.reduce((list, text) => list.append(text), lines);

function mountLog(initial = LogLines.empty()) {
  const [lines, setLines] = createSignal(initial);
  render(() => <LogPage logLines={lines()} logPath={null} onClose={() => {}} onRevealLogFile={() => {}} />);
  const block = document.querySelector("pre")!;
  return { lines, setLines, block };
}

describe("log block", () => {
  it("holds every line in order, one line feed between them, whatever the deliveries", async () => {
    const { lines, setLines, block } = mountLog();
    const texts: string[] = [];
    // Deliveries of many sizes, some ending and some crossing a section's or a chapter's end, each
    // line set on its own as the state does and the block brought up to date between deliveries.
    const chapterLines = SECTIONS_PER_CHAPTER * LINES_PER_SECTION;
    for (const size of [1, 255, 256, 744, LINES_PER_SECTION, 1, 2 * LINES_PER_SECTION + 3, chapterLines]) {
      const batch = lineNumbers(texts.length, texts.length + size);
      for (const text of batch) setLines(lines().append(text));
      texts.push(...batch);
      await settle();
      expect(block.textContent).toBe(texts.join("\n"));
    }
    // One text node per section, not per line, and no block with more than a chapter's sections.
    const sections = Math.ceil(texts.length / LINES_PER_SECTION);
    const textNodes = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let textCount = 0;
    while (textNodes.nextNode()) textCount += 1;
    expect(textCount).toBe(sections);
    expect(block.childNodes.length).toBe(Math.ceil(sections / SECTIONS_PER_CHAPTER));
    for (const chapter of block.children) {
      expect(chapter.childElementCount).toBeLessThanOrEqual(SECTIONS_PER_CHAPTER);
    }
    expect(block.querySelectorAll("span").length).toBe(sections + block.childNodes.length);
  });

  it("starts again for another download's lines and reads Лог пока пуст without lines", async () => {
    const { setLines, block } = mountLog(appended(LogLines.empty(), lineNumbers(0, 1500)));
    await settle();
    expect(block.textContent).toBe(lineNumbers(0, 1500).join("\n"));

    setLines(LogLines.empty());
    await settle();
    expect(block.textContent).toBe("Лог пока пуст");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Скопировать лог" }).disabled).toBe(true);

    setLines(appended(LogLines.empty(), ["[stdout] first"]));
    await settle();
    expect(block.textContent).toBe("[stdout] first");

    // A list that does not continue the shown one (here a fresh one) replaces it whole.
    setLines(appended(LogLines.empty(), ["[stdout] other", "[result] Отменено"]));
    await settle();
    expect(block.textContent).toBe("[stdout] other\n[result] Отменено");
  });

  it("gives Лог пока пуст's place to the first line of the list it showed empty", async () => {
    const { lines, setLines, block } = mountLog();
    await settle();
    expect(block.textContent).toBe("Лог пока пуст");
    // As the state does: the first line is appended to the very list that was shown empty.
    setLines(lines().append("[stdout] first"));
    await settle();
    expect(block.textContent).toBe("[stdout] first");
  });

  it("copies the same text it shows", async () => {
    const user = userEvent.setup();
    const texts = [...lineNumbers(0, LINES_PER_SECTION + 1), 'ERROR: "quoted"\ttab', "[result] Загрузка завершена"];
    const { block } = mountLog(appended(LogLines.empty(), texts));
    await settle();
    await user.click(screen.getByRole("button", { name: "Скопировать лог" }));
    expect(await navigator.clipboard.readText()).toBe(texts.join("\n"));
    expect(block.textContent).toBe(texts.join("\n"));
  });
});
