import { batch, createSignal } from "solid-js";
import { LogLines } from "./logLines";

/** The log of the current or last download: the lines the log view shows, and the path of its file. */
export function createLog() {
  const [logLines, setLogLines] = createSignal(LogLines.empty());
  const [logPath, setLogPath] = createSignal<string | null>(null);

  const appendLogLine = (line: string) => setLogLines((lines) => lines.append(line));

  /** Empties the log for a new download: no lines, and no file until its start names one. */
  const clearLog = () =>
    batch(() => {
      setLogLines(LogLines.empty());
      setLogPath(null);
    });

  return { logLines, logPath, setLogPath, appendLogLine, clearLog };
}

export type Log = ReturnType<typeof createLog>;
