import { batch, createSignal } from "solid-js";
import type { DownloadState, JobId } from "../bridge";
import type { Log } from "./createLog";
import { progressHintFor } from "./progressHint";
import { IDLE_STATUS, PREPARING_STATUS, START_FAILED_STATUS } from "./texts";

/** The values of the current or last download, as its payloads and the page's own steps set them. */
export function createDownload(log: Log) {
  const [isDownloading, setIsDownloading] = createSignal(false);
  const [statusMessage, setStatusMessage] = createSignal(IDLE_STATUS);
  const [errorMessage, setErrorMessage] = createSignal<string | null>(null);
  const [progressPercent, setProgressPercent] = createSignal(0);
  const [etaSeconds, setEtaSeconds] = createSignal<number | null>(0);
  const [speedBytes, setSpeedBytes] = createSignal<number | null>(0);
  const [downloadedFilePath, setDownloadedFilePath] = createSignal<string | null>(null);
  // No view reads the current job, so it is a plain variable rather than a cell.
  let currentJobId: JobId | null = null;

  const setProgress = (percent: number, eta: number | null, speed: number | null) => {
    setProgressPercent(percent);
    setEtaSeconds(eta);
    setSpeedBytes(speed);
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
          log.setLogPath(payload.logPath);
          break;
        case "status":
          setStatusMessage(payload.message);
          break;
        case "progress":
          setProgress(payload.percent, payload.etaSeconds, payload.speedBytes);
          break;
        case "log": {
          log.appendLogLine(`[${payload.source}] ${payload.line}`);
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
          log.appendLogLine(`[result] ${payload.message}`);
          currentJobId = null;
          break;
        case "cancelled":
          setIsDownloading(false);
          setStatusMessage(payload.message);
          setDownloadedFilePath(null);
          setErrorMessage(null);
          setProgress(0, 0, 0);
          log.appendLogLine(`[result] ${payload.message}`);
          currentJobId = null;
          break;
        case "failed":
          setIsDownloading(false);
          setStatusMessage(payload.title);
          setErrorMessage(payload.message);
          setDownloadedFilePath(null);
          log.appendLogLine(`[error] ${payload.message}`);
          currentJobId = null;
          break;
        default:
          // A payload type this page does not know changes nothing.
          break;
      }
    });
  };

  /** A start's first step: no result, no numbers, no log; whether a download runs stays as it is. */
  const prepareStart = () =>
    batch(() => {
      setErrorMessage(null);
      setDownloadedFilePath(null);
      setProgress(0, 0, 0);
      log.clearLog();
      setStatusMessage(PREPARING_STATUS);
    });

  const refuseStart = (message: string) =>
    batch(() => {
      setIsDownloading(false);
      setStatusMessage(START_FAILED_STATUS);
      setErrorMessage(message);
    });

  /** Back to the values of a page that has not downloaded anything. */
  const reset = () => {
    currentJobId = null;
    batch(() => {
      setIsDownloading(false);
      setStatusMessage(IDLE_STATUS);
      setErrorMessage(null);
      setDownloadedFilePath(null);
      setProgress(0, 0, 0);
      log.clearLog();
    });
  };

  return {
    isDownloading,
    statusMessage,
    errorMessage,
    progressPercent,
    etaSeconds,
    speedBytes,
    downloadedFilePath,
    currentJobId: () => currentJobId,
    isStalePayload,
    applyDownloadState,
    prepareStart,
    refuseStart,
    showError: (message: string) => setErrorMessage(message),
    reset,
  };
}

export type Download = ReturnType<typeof createDownload>;
