import { Index, Show } from "solid-js";
import { productName } from "../app/texts";
import { PageFrame } from "./PageFrame";

export interface LogPageProps {
  logLines: readonly string[];
  logPath: string | null;
  onClose: () => void;
  onRevealLogFile: (path: string) => void;
}

const actionClass = "text-slate-400 transition enabled:hover:text-slate-200";

export function LogPage(props: LogPageProps) {
  // Joined only when copied: while yt-dlp floods the log, each new line adds two text nodes to
  // the block instead of rebuilding and re-laying out the whole text.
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
      <pre class="max-h-[calc(100vh-16rem)] min-h-80 overflow-auto rounded-xl border border-slate-800 bg-slate-950/80 p-4 text-xs leading-6 whitespace-pre-wrap break-words text-slate-300">
        <Show when={props.logLines.length > 0} fallback="Лог пока пуст">
          <Index each={props.logLines}>
            {(line, index) => (
              <>
                {index > 0 ? "\n" : ""}
                {line()}
              </>
            )}
          </Index>
        </Show>
      </pre>
    </PageFrame>
  );
}
