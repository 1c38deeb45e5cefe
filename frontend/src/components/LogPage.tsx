import { Show, createEffect } from "solid-js";
import type { LogLines } from "../app/state";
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
 * Keeps the text of `block` equal to the lines joined by line feeds, adding only what is new.
 * Lines that arrive together (the shell delivers many events in one script) go in together, once
 * that script is through, so a flood costs the page one text change per delivery, not per line.
 */
function followLines(block: HTMLElement, lines: () => LogLines) {
  let shown: LogLines | null = null;
  // The last section: its block and the one text node that holds its lines.
  let section: { block: HTMLElement; text: Text } | null = null;
  let sectionLines = 0;
  let pending = false;

  const update = () => {
    pending = false;
    const next = lines();
    if (shown === next) return;
    // Another download's lines, or none: the block starts again.
    if (next.length === 0 || shown === null || shown.length === 0 || !next.extends(shown)) {
      block.textContent = next.length === 0 ? EMPTY_LOG : "";
      section = null;
      shown = next.length === 0 ? next : null;
      if (next.length === 0) return;
    }
    let from = shown?.length ?? 0;
    while (from < next.length) {
      if (section === null || sectionLines === LINES_PER_SECTION) {
        // The line feed between two sections ends the earlier one.
        if (section !== null) section.text.appendData("\n");
        const element = document.createElement("span");
        element.className = "block";
        // Sections out of sight are neither laid out nor painted, so that a long log costs each
        // delivery only the sections on screen; their text stays in the document, and finding,
        // selecting and copying it work as before.
        element.style.contentVisibility = "auto";
        section = { block: element, text: element.appendChild(document.createTextNode("")) };
        block.appendChild(element);
        sectionLines = 0;
      }
      const to = Math.min(next.length, from + LINES_PER_SECTION - sectionLines);
      const text = next.slice(from, to).join("\n");
      section.text.appendData(sectionLines === 0 ? text : `\n${text}`);
      sectionLines += to - from;
      // The height a section out of sight stands in for, one line height (leading-6) a line, so
      // that the scroll bar tells the log's length before the sections are ever shown.
      section.block.style.containIntrinsicBlockSize = `auto ${sectionLines * 1.5}rem`;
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
