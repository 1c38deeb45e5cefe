import { batch, createSignal } from "solid-js";
import type { Backend } from "../bridge";
import { createCommands } from "./createCommands";
import { createDownload } from "./createDownload";
import { createLog } from "./createLog";
import { createRoute } from "./createRoute";

export type AppState = ReturnType<typeof createAppState>;

/** Every value the page shows, and the only operations that change them. */
export function createAppState(backend: Backend) {
  const [url, setUrl] = createSignal("");
  const route = createRoute();
  const log = createLog();
  const download = createDownload(log);
  const commands = createCommands(backend, url, download);

  /** The idle page again, for another video; the view shown stays. */
  const resetState = () =>
    batch(() => {
      setUrl("");
      download.reset();
    });

  return {
    route: route.route,
    url,
    isDownloading: download.isDownloading,
    statusMessage: download.statusMessage,
    errorMessage: download.errorMessage,
    progressPercent: download.progressPercent,
    etaSeconds: download.etaSeconds,
    speedBytes: download.speedBytes,
    downloadedFilePath: download.downloadedFilePath,
    logLines: log.logLines,
    logPath: log.logPath,
    currentJobId: download.currentJobId,
    onUrlChange: setUrl,
    applyDownloadState: download.applyDownloadState,
    isStalePayload: download.isStalePayload,
    prepareStart: download.prepareStart,
    handleStart: commands.handleStart,
    handleCancel: commands.handleCancel,
    handleReveal: commands.handleReveal,
    resetState,
    navigate: route.navigate,
    followHash: route.followHash,
  };
}
