import { Show } from "solid-js";
import { formatEta } from "../format/formatEta";
import { formatSpeed } from "../format/formatSpeed";

export interface ProgressPanelProps {
  isDownloading: boolean;
  statusMessage: string;
  progressPercent: number;
  etaSeconds: number | null;
  speedBytes: number | null;
}

// From here on the last step is merging or moving the file, so time and speed say nothing useful.
const FINISHING_FROM = 99.9;

export function ProgressPanel(props: ProgressPanelProps) {
  const finishing = () => props.progressPercent >= FINISHING_FROM;
  // A null time or speed (not finite on the back-end's side) counts as not above zero.
  const eta = () => props.etaSeconds ?? 0;
  const speed = () => props.speedBytes ?? 0;

  return (
    <Show when={props.isDownloading}>
      <section class="flex flex-col gap-3 rounded-2xl border border-slate-800 bg-slate-950/40 p-5">
        <Show when={props.statusMessage !== ""}>
          <p class="text-sm text-slate-400">{props.statusMessage}</p>
        </Show>
        <div class="flex items-center justify-between gap-4 text-sm">
          <span class="font-medium text-slate-100">
            {finishing() ? "Завершение..." : `${props.progressPercent.toFixed(1)}%`}
          </span>
          <Show when={!finishing() && eta() > 0}>
            <span class="font-mono text-slate-400">Осталось: {formatEta(eta())}</span>
          </Show>
        </div>
        <div class="h-3 overflow-hidden rounded-full bg-slate-800">
          <div
            data-testid="progress-fill"
            class="h-full rounded-full bg-sky-400 transition-[width] duration-300 ease-in-out"
            style={{ width: `${Math.min(props.progressPercent, 100)}%` }}
          />
        </div>
        <Show when={!finishing() && speed() > 0}>
          <p class="text-xs text-slate-400">Скорость: {formatSpeed(speed())}</p>
        </Show>
      </section>
    </Show>
  );
}
