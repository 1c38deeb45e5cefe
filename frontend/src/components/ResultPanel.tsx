import { Show } from "solid-js";

export interface ResultPanelProps {
  isDownloading: boolean;
  statusMessage: string;
  errorMessage: string | null;
  downloadedFilePath: string | null;
  onRevealFile: (path: string) => void;
  onDownloadAnother: () => void;
}

export function ResultPanel(props: ResultPanelProps) {
  return (
    <Show when={!props.isDownloading}>
      <section class="flex min-h-24 flex-col justify-center gap-2 rounded-2xl border border-slate-800 bg-slate-950/40 p-5">
        <Show
          when={props.downloadedFilePath}
          fallback={<p class="text-sm text-slate-400">{props.statusMessage}</p>}
        >
          {(path) => (
            <div class="flex flex-col gap-4">
              <div class="flex flex-col gap-1">
                <p class="text-sm text-slate-400">Загрузка завершена:</p>
                <button
                  type="button"
                  class="truncate text-left text-sky-400 transition hover:text-sky-300"
                  onClick={() => props.onRevealFile(path())}
                >
                  {path()}
                </button>
              </div>
              <button
                type="button"
                class="self-start rounded-xl border border-slate-700 px-4 py-2.5 text-slate-200 transition hover:border-slate-600 hover:bg-slate-800 hover:text-white"
                onClick={() => props.onDownloadAnother()}
              >
                Скачать другое видео
              </button>
            </div>
          )}
        </Show>
        <Show when={props.errorMessage}>
          <p class="text-xs text-rose-400">{props.errorMessage}</p>
        </Show>
      </section>
    </Show>
  );
}
