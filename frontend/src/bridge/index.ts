import type { DownloadState, EventRecord, ShellBridge } from "./types";

export type { DownloadState, EventRecord, JobId, OutputSource, ShellBridge } from "./types";

export const DOWNLOAD_STATE_EVENT = "download://state";
export const ROUTE_LOG_EVENT = "app://route/log";

/** Removes a subscription again; the page itself keeps its subscriptions for its whole life. */
export type Unlisten = () => Promise<void>;

/** Everything the page asks of the back-end. */
export interface Backend {
  startDownload(url: string): Promise<void>;
  cancelDownload(): Promise<void>;
  revealDownloadedFile(path: string): Promise<void>;
  listenDownloadState(handler: (payload: DownloadState) => void): Promise<Unlisten>;
  listenRouteLog(handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** The bridge the shell injected, read when a call is made so that a late injection still counts. */
export function injectedBridge(): ShellBridge {
  const bridge = window.__QORX_BRIDGE__;
  if (!bridge) throw new Error("window.__QORX_BRIDGE__ is missing");
  return bridge;
}

export function createBackend(bridge: () => ShellBridge = injectedBridge): Backend {
  // The commands answer null on success; only the refusal matters to the page.
  const command = async (name: string, args: Record<string, unknown>): Promise<void> => {
    await bridge().invoke(name, args);
  };

  const listen = async <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => {
    const shell = bridge();
    const callbackId = shell.transformCallback((value) => {
      handler((value as EventRecord<T>).payload);
    }, false);
    const listenerId = (await shell.invoke("event_listen", {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    })) as number;
    // The page-side registry lets a later removal drop the callback before the shell hears of it.
    shell.event.registerListener(event, listenerId, callbackId);
    return async () => {
      shell.event.unregisterListener(event, listenerId);
      await shell.invoke("event_unlisten", { event, eventId: listenerId });
    };
  };

  return {
    startDownload: (url) => command("start_download", { url }),
    cancelDownload: () => command("cancel_download", {}),
    revealDownloadedFile: (path) => command("reveal_downloaded_file", { path }),
    listenDownloadState: (handler) => listen<DownloadState>(DOWNLOAD_STATE_EVENT, handler),
    listenRouteLog: (handler) => listen<unknown>(ROUTE_LOG_EVENT, handler),
  };
}
