import { Show, createEffect } from "solid-js";
import type { LogLines } from "../app/logLines";
import { productName } from "../app/texts";
import { PageFrame } from "./PageFrame";

export interface LogPageProps {
  logLines: LogLines;
  logPath: string | null;
  onClose: () => void;
  onRevealLogFile: (path: string) => void;
}

const actionClass = "text-slate-400 transition enabled:hover:text-slate-200";

const EMPTY_LOG = "Лог пока пуст";

/**
 * Lines per section of the log block. Each section is a block of its own holding one text node,
 * so that new lines lay out again only the last section or two, never the whole log, and a long
 * log costs two nodes per section rather than one or two per line.
 */
export const LINES_PER_SECTION = 250;

/**
 * Sections per chapter: the sections go into chapters, blocks of their own, so that no block holds
 * more than a few dozen children, however long the log, and the work each new section costs the
 * blocks around it stays the same as the log grows.
 */
export const SECTIONS_PER_CHAPTER = 40;

/**
 * A section's block: neither laid out nor painted while out of sight, and standing in meanwhile
 * for a full section's lines of one line height (leading-6) each, so that the scroll bar tells the
 * log's length before the sections are ever shown. The figure is set once: the last section, still
 * filling, takes its own height once it comes into sight, and writing its style again for every
 * delivery would lay out what is on screen again each time. Chapters are plain blocks: one that
 * skips its content as well showed the wrong height once it came into sight.
 */
function sectionBlock(): HTMLElement {
  const element = document.createElement("span");
  element.className = "block";
  // Its text stays in the document, so selecting and copying it work as before.
  element.style.contentVisibility = "auto";
  element.style.containIntrinsicBlockSize = `auto ${LINES_PER_SECTION * 1.5}rem`;
  return element;
}

/**
 * Keeps the text of `block` equal to the lines joined by line feeds, adding only what is new.
 * Lines that arrive together (the shell delivers many events in one script) go in together, once
 * that script is through, so a flood costs the page one text change per delivery, not per line.
 */
function followLines(block: HTMLElement, lines: () => LogLines) {
  let shown: LogLines | null = null;
  let chapter: HTMLElement | null = null;
  // The one text node of the last section, which holds its lines.
  let section: Text | null = null;
  let sectionLines = 0;
  let pending = false;

  // The block holds only `text`, and the next line opens a first chapter.
  const startAgain = (text: string) => {
    block.textContent = text;
    chapter = null;
    section = null;
  };

  const update = () => {
    pending = false;
    const next = lines();
    if (shown === next) return;
    if (next.length === 0) {
      startAgain(EMPTY_LOG);
      shown = next;
      return;
    }
    // Lines that continue the shown ones are added after them. Any others (another download's, or
    // the first after the note of an empty log) take the block's place.
    let from = 0;
    if (shown !== null && shown.length > 0 && next.extends(shown)) from = shown.length;
    else startAgain("");
    while (from < next.length) {
      if (section === null || sectionLines === LINES_PER_SECTION) {
        // The line feed between two sections ends the earlier one.
        if (section !== null) section.appendData("\n");
        if (chapter === null || chapter.childElementCount === SECTIONS_PER_CHAPTER) {
          chapter = block.appendChild(document.createElement("span"));
          chapter.className = "block";
        }
        section = chapter.appendChild(sectionBlock()).appendChild(document.createTextNode(""));
        sectionLines = 0;
      }
      const to = Math.min(next.length, from + LINES_PER_SECTION - sectionLines);
      const text = next.slice(from, to).join("\n");
      section.appendData(sectionLines === 0 ? text : `\n${text}`);
      sectionLines += to - from;
      from = to;
    }
    shown = next;
  };

  createEffect(() => {
    lines();
    if (!pending) {
      pending = true;
      queueMicrotask(update);
    }
  });
}

export function LogPage(props: LogPageProps) {
  // Joined only when copied, so that the text a copy gives is the lines themselves.
  const copyLog = () => {
    const text = props.logLines.join("\n");
    if (text === "") return;
    // A failed write is not worth a message; the user simply copies again.
    navigator.clipboard?.writeText(text).catch(() => {});
  };

  return (
    <PageFrame wide>
      <div class="mb-8 flex flex-wrap items-center justify-between gap-4">
        <h1 class="text-3xl font-semibold text-white">Лог {productName}</h1>
        <button
          type="button"
          aria-label="Закрыть лог"
          title="Закрыть лог"
          class="flex size-10 shrink-0 items-center justify-center rounded-xl border border-slate-700 text-slate-300 outline-none transition hover:border-slate-500 hover:bg-slate-800 hover:text-white focus-visible:border-sky-400"
          onClick={() => props.onClose()}
        >
          <svg
            class="size-5"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            stroke-width="2"
            stroke-linecap="round"
            stroke-linejoin="round"
            aria-hidden="true"
          >
            <path d="M18 6 6 18" />
            <path d="m6 6 12 12" />
          </svg>
        </button>
      </div>
      <div class="mb-4 flex flex-wrap items-center gap-x-4 gap-y-2 text-sm">
        <Show when={props.logPath}>
          {(path) => (
            <button type="button" class={actionClass} onClick={() => props.onRevealLogFile(path())}>
              Открыть файл лога
            </button>
          )}
        </Show>
        <button
          type="button"
          class={`${actionClass} disabled:cursor-not-allowed disabled:text-slate-600`}
          disabled={props.logLines.length === 0}
          onClick={copyLog}
        >
          Скопировать лог
        </button>
      </div>
      <pre
        ref={(block) => followLines(block, () => props.logLines)}
        class="max-h-[calc(100vh-16rem)] min-h-80 overflow-auto rounded-xl border border-slate-800 bg-slate-950/80 p-4 text-xs leading-6 whitespace-pre-wrap break-words text-slate-300"
      />
    </PageFrame>
  );
}
