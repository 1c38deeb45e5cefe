import type { Accessor } from "solid-js";
import type { Backend } from "../bridge";
import type { Download } from "./createDownload";
import { rejectionText } from "./rejectionText";
import { MISSING_URL_ERROR } from "./texts";

/** The page's three commands to the back-end. A refusal shows as the error; a refused start also ends the start. */
export function createCommands(backend: Backend, url: Accessor<string>, download: Download) {
  const handleStart = async () => {
    const trimmed = url().trim();
    if (trimmed === "") {
      download.showError(MISSING_URL_ERROR);
      return;
    }
    download.prepareStart();
    try {
      await backend.startDownload(trimmed);
    } catch (reason) {
      download.refuseStart(rejectionText(reason));
    }
  };

  const handleCancel = async () => {
    try {
      await backend.cancelDownload();
    } catch (reason) {
      download.showError(rejectionText(reason));
    }
  };

  const handleReveal = async (path: string) => {
    try {
      await backend.revealDownloadedFile(path);
    } catch (reason) {
      download.showError(rejectionText(reason));
    }
  };

  return { handleStart, handleCancel, handleReveal };
}
