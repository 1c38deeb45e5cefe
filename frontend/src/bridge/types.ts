/** The job id the back-end puts into every download payload. */
export type JobId = number;

export type OutputSource = "stdout" | "stderr";

/** One "download://state" payload, tagged by its "type". */
export type DownloadState =
  | { type: "started"; id: JobId; logPath: string }
  | { type: "status"; id: JobId; message: string }
  | {
      type: "progress";
      id: JobId;
      percent: number;
      // Values that were not finite on the back-end's side arrive as null.
      etaSeconds: number | null;
      speedBytes: number | null;
    }
  | { type: "completed"; id: JobId; message: string; outputPath: string | null }
  | { type: "cancelled"; id: JobId; message: string }
  | { type: "log"; id: JobId; source: OutputSource; line: string }
  | { type: "failed"; id: JobId; title: string; message: string };

/** What the shell hands a subscribed callback for each emitted event. */
export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

/** The object the shell injects into its local pages as window.__QORX_BRIDGE__. */
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, value: unknown): void;
  event: {
    registerListener(event: string, listenerId: number, callbackId: number): void;
    unregisterListener(event: string, listenerId: number): void;
  };
}

declare global {
  interface Window {
    __QORX_BRIDGE__?: ShellBridge;
  }
}
