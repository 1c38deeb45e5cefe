import { batch, createSignal } from "solid-js";
import type { Backend, DownloadState, JobId } from "../bridge";
import { type Route, hashOf, routeFromHash } from "./route";
import { IDLE_STATUS, MISSING_URL_ERROR, PREPARING_STATUS, START_FAILED_STATUS } from "./texts";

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

/** Refusals are plain texts; anything that arrives as an Error shows its message. */
export function rejectionText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/**
 * The log's lines: a list that only grows at its end. Appending gives a new list, one text longer,
 * and leaves the list it came from as it was, but the two share their texts, so a flood of lines
 * costs time in proportion to its length rather than to its square.
 */
export class LogLines implements Iterable<string> {
  private constructor(
    private readonly store: string[],
    readonly length: number,
  ) {}

  static empty(): LogLines {
    return new LogLines([], 0);
  }

  append(line: string): LogLines {
    // Only the newest list of a store extends it; appending to an older one copies its part.
    const store = this.store.length === this.length ? this.store : this.store.slice(0, this.length);
    store.push(line);
    return new LogLines(store, this.length + 1);
  }

  /** Whether this list is `earlier` with lines added at its end, so a view need only add those. */
  extends(earlier: LogLines): boolean {
    return earlier.store === this.store && earlier.length <= this.length;
  }

  /** As for an array: a negative index counts from the end. */
  at(index: number): string | undefined {
    const i = index < 0 ? this.length + index : index;
    return i >= 0 && i < this.length ? this.store[i] : undefined;
  }

  /** As for an array, within this list's own lines. */
  slice(start = 0, end = this.length): string[] {
    const bound = (i: number) => (i < 0 ? Math.max(0, this.length + i) : Math.min(i, this.length));
    return this.store.slice(bound(start), bound(end));
  }

  join(separator: string): string {
    return (this.store.length === this.length ? this.store : this.slice()).join(separator);
  }

  [Symbol.iterator](): Iterator<string> {
    return this.slice()[Symbol.iterator]();
  }
}

export type AppState = ReturnType<typeof createAppState>;

/** A change that takes part of the page back to where a download starts; `progress` is all three numbers. */
type ClearStep =
  "isDownloading" | "statusMessage" | "errorMessage" | "downloadedFilePath" | "progress" | "logLines" | "logPath";

/** Every value the page shows, and the only operations that change them. */
export function createAppState(backend: Backend) {
  const [route, setRoute] = createSignal<Route>(routeFromHash());
  const [url, setUrl] = createSignal("");
  const [isDownloading, setIsDownloading] = createSignal(false);
  const [statusMessage, setStatusMessage] = createSignal(IDLE_STATUS);
  const [errorMessage, setErrorMessage] = createSignal<string | null>(null);
  const [progressPercent, setProgressPercent] = createSignal(0);
  const [etaSeconds, setEtaSeconds] = createSignal<number | null>(0);
  const [speedBytes, setSpeedBytes] = createSignal<number | null>(0);
  const [downloadedFilePath, setDownloadedFilePath] = createSignal<string | null>(null);
  const [logLines, setLogLines] = createSignal(LogLines.empty());
  const [logPath, setLogPath] = createSignal<string | null>(null);
  // No view reads the current job, so it is a plain variable rather than a cell.
  let currentJobId: JobId | null = null;

  const appendLogLine = (line: string) => setLogLines((lines) => lines.append(line));

  /**
   * Takes the download's values back to where a download starts. A new start, a cancelled download
   * and a reset each do so with a status and a change to the log lines of their own, and each makes
   * its own set of changes in its own order: `steps` lists them.
   */
  const clearDownload = (
    steps: readonly ClearStep[],
    status: string,
    changeLines: (lines: LogLines) => LogLines,
  ) => {
    const make: Record<ClearStep, () => void> = {
      isDownloading: () => setIsDownloading(false),
      statusMessage: () => setStatusMessage(status),
      errorMessage: () => setErrorMessage(null),
      downloadedFilePath: () => setDownloadedFilePath(null),
      progress: () => {
        setProgressPercent(0);
        setEtaSeconds(0);
        setSpeedBytes(0);
      },
      logLines: () => setLogLines(changeLines),
      logPath: () => setLogPath(null),
    };
    batch(() => {
      for (const step of steps) make[step]();
    });
  };

  const isStalePayload = (payload: DownloadState): boolean =>
    payload.type !== "started" && currentJobId !== null && payload.id !== currentJobId;

  const applyDownloadState = (payload: DownloadState) => {
    if (isStalePayload(payload)) return;
    batch(() => {
      switch (payload.type) {
        case "started":
          currentJobId = payload.id;
          setIsDownloading(true);
          setErrorMessage(null);
          setDownloadedFilePath(null);
          setLogPath(payload.logPath);
          break;
        case "status":
          setStatusMessage(payload.message);
          break;
        case "progress":
          setProgressPercent(payload.percent);
          setEtaSeconds(payload.etaSeconds);
          setSpeedBytes(payload.speedBytes);
          break;
        case "log": {
          appendLogLine(`[${payload.source}] ${payload.line}`);
          const hint = progressHintFor(payload.line);
          if (hint !== null && progressPercent() === 0) setStatusMessage(hint);
          break;
        }
        case "completed":
          setIsDownloading(false);
          setStatusMessage(payload.message);
          setDownloadedFilePath(payload.outputPath ?? null);
          setErrorMessage(null);
          setProgressPercent(100);
          appendLogLine(`[result] ${payload.message}`);
          currentJobId = null;
          break;
        case "cancelled":
          clearDownload(
            ["isDownloading", "statusMessage", "downloadedFilePath", "errorMessage", "progress", "logLines"],
            payload.message,
            (lines) => lines.append(`[result] ${payload.message}`),
          );
          currentJobId = null;
          break;
        case "failed":
          setIsDownloading(false);
          setStatusMessage(payload.title);
          setErrorMessage(payload.message);
          setDownloadedFilePath(null);
          appendLogLine(`[error] ${payload.message}`);
          currentJobId = null;
          break;
        default:
          // A payload type this page does not know changes nothing.
          break;
      }
    });
  };

  const prepareStart = () =>
    clearDownload(
      ["errorMessage", "downloadedFilePath", "progress", "logLines", "logPath", "statusMessage"],
      PREPARING_STATUS,
      () => LogLines.empty(),
    );

  const handleStart = async () => {
    const trimmed = url().trim();
    if (trimmed === "") {
      setErrorMessage(MISSING_URL_ERROR);
      return;
    }
    prepareStart();
    try {
      await backend.startDownload(trimmed);
    } catch (reason) {
      batch(() => {
        setIsDownloading(false);
        setStatusMessage(START_FAILED_STATUS);
        setErrorMessage(rejectionText(reason));
      });
    }
  };

  const handleCancel = async () => {
    try {
      await backend.cancelDownload();
    } catch (reason) {
      setErrorMessage(rejectionText(reason));
    }
  };

  const handleReveal = async (path: string) => {
    try {
      await backend.revealDownloadedFile(path);
    } catch (reason) {
      setErrorMessage(rejectionText(reason));
    }
  };

  const resetState = () => {
    currentJobId = null;
    batch(() => {
      setUrl("");
      clearDownload(
        ["isDownloading", "statusMessage", "errorMessage", "downloadedFilePath", "progress", "logLines", "logPath"],
        IDLE_STATUS,
        () => LogLines.empty(),
      );
    });
  };

  const navigate = (next: Route) => {
    const hash = hashOf(next);
    // Setting the hash adds a history entry; its later "hashchange" finds the same route.
    if (window.location.hash !== hash) window.location.hash = hash;
    setRoute(next);
  };

  const followHash = () => setRoute(routeFromHash());

  return {
    route,
    url,
    isDownloading,
    statusMessage,
    errorMessage,
    progressPercent,
    etaSeconds,
    speedBytes,
    downloadedFilePath,
    logLines,
    logPath,
    currentJobId: () => currentJobId,
    onUrlChange: setUrl,
    applyDownloadState,
    isStalePayload,
    prepareStart,
    handleStart,
    handleCancel,
    handleReveal,
    resetState,
    navigate,
    followHash,
  };
}
