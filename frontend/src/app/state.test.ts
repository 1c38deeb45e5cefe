import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createBackend } from "../bridge";
import type { DownloadState } from "../bridge";
import { createStandinBridge, settle, type StandinBridge } from "../testing/standinBridge";
import { type AppState, createAppState } from "./state";

let standin: StandinBridge;
let state: AppState;
let dispose: () => void;

beforeEach(() => {
  window.history.replaceState(null, "", "/");
  standin = createStandinBridge();
  createRoot((d) => {
    dispose = d;
    state = createAppState(createBackend(() => standin.bridge));
  });
});
afterEach(() => dispose());

const snapshot = () => ({
  url: state.url(),
  isDownloading: state.isDownloading(),
  statusMessage: state.statusMessage(),
  errorMessage: state.errorMessage(),
  progressPercent: state.progressPercent(),
  etaSeconds: state.etaSeconds(),
  speedBytes: state.speedBytes(),
  downloadedFilePath: state.downloadedFilePath(),
  logLines: [...state.logLines()],
  logPath: state.logPath(),
  currentJobId: state.currentJobId(),
});

type Snapshot = ReturnType<typeof snapshot>;

const INITIAL: Snapshot = {
  url: "",
  isDownloading: false,
  statusMessage: "Вставьте ссылку, чтобы начать загрузку",
  errorMessage: null,
  progressPercent: 0,
  etaSeconds: 0,
  speedBytes: 0,
  downloadedFilePath: null,
  logLines: [],
  logPath: null,
  currentJobId: null,
};
const started = (id: number, logPath = "/tmp/Кромлет-developer.log"): DownloadState => ({
  type: "started",
  id,
  logPath,
});
const progress = (
  id: number,
  percent: number,
  etaSeconds: number | null = 30,
  speedBytes: number | null = 2048,
): DownloadState => ({ type: "progress", id, percent, etaSeconds, speedBytes });
const log = (id: number, line: string, source: "stdout" | "stderr" = "stdout"): DownloadState => ({
  type: "log",
  id,
  source,
  line,
});
const status = (id: number, message: string): DownloadState => ({ type: "status", id, message });

/** A download of job 7 that has got as far as 42.5 %. */
function runningDownload() {
  state.onUrlChange("  https://e.x/v  ");
  void state.handleStart();
  for (const p of [
    started(7),
    status(7, "Загрузка…"),
    log(7, "[download] Destination: v.mp4"),
    progress(7, 42.5, 12, 4096),
  ]) {
    state.applyDownloadState(p);
  }
}

describe("initial values", () => {
  it("start idle with no job", () => {
    expect(snapshot()).toEqual(INITIAL);
    expect(state.route()).toBe("/");
  });
});

describe("applyDownloadState", () => {
  const running: Snapshot = {
    url: "  https://e.x/v  ",
    isDownloading: true,
    statusMessage: "Загрузка…",
    errorMessage: null,
    progressPercent: 42.5,
    etaSeconds: 12,
    speedBytes: 4096,
    downloadedFilePath: null,
    logLines: ["[stdout] [download] Destination: v.mp4"],
    logPath: "/tmp/Кромлет-developer.log",
    currentJobId: 7,
  };
  const cases: { name: string; payload: DownloadState; changes: Partial<typeof running> }[] = [
    {
      name: "status replaces the status line",
      payload: status(7, "Завершение…"),
      changes: { statusMessage: "Завершение…" },
    },
    {
      name: "progress takes the numbers as they come, even backwards and null",
      payload: progress(7, 10.25, null, null),
      changes: { progressPercent: 10.25, etaSeconds: null, speedBytes: null },
    },
    {
      name: "log appends the line with its source and gives no hint after progress",
      payload: log(7, 'Downloading webpage "q"\t', "stderr"),
      changes: { logLines: [...running.logLines, '[stderr] Downloading webpage "q"\t'] },
    },
    {
      name: "completed shows the file and keeps the time and speed",
      payload: { type: "completed", id: 7, message: "Загрузка завершена", outputPath: "C:\\Видео\\v.mp4" },
      changes: {
        isDownloading: false,
        statusMessage: "Загрузка завершена",
        downloadedFilePath: "C:\\Видео\\v.mp4",
        progressPercent: 100,
        logLines: [...running.logLines, "[result] Загрузка завершена"],
        currentJobId: null,
      },
    },
    {
      name: "completed without a path leaves no finished file",
      payload: { type: "completed", id: 7, message: "Загрузка завершена", outputPath: null },
      changes: {
        isDownloading: false,
        statusMessage: "Загрузка завершена",
        progressPercent: 100,
        logLines: [...running.logLines, "[result] Загрузка завершена"],
        currentJobId: null,
      },
    },
    {
      name: "cancelled zeroes the numbers",
      payload: { type: "cancelled", id: 7, message: "Отменено" },
      changes: {
        isDownloading: false,
        statusMessage: "Отменено",
        progressPercent: 0,
        etaSeconds: 0,
        speedBytes: 0,
        logLines: [...running.logLines, "[result] Отменено"],
        currentJobId: null,
      },
    },
    {
      name: "failed shows the title and the message and keeps the numbers",
      payload: { type: "failed", id: 7, title: "Ошибка при загрузке", message: "yt-dlp завершился\nс ошибкой" },
      changes: {
        isDownloading: false,
        statusMessage: "Ошибка при загрузке",
        errorMessage: "yt-dlp завершился\nс ошибкой",
        logLines: [...running.logLines, "[error] yt-dlp завершился\nс ошибкой"],
        currentJobId: null,
      },
    },
    {
      name: "an unknown type changes nothing",
      payload: { type: "paused", id: 7 } as unknown as DownloadState,
      changes: {},
    },
  ];

  it.each(cases)("$name", ({ payload, changes }) => {
    runningDownload();
    expect(snapshot()).toEqual(running);
    state.applyDownloadState(payload);
    expect(snapshot()).toEqual({ ...running, ...changes });
  });

  it("started makes its job current and keeps what the preparation set", () => {
    state.onUrlChange("u");
    void state.handleStart();
    state.applyDownloadState(started(3, "/tmp/a.log"));
    expect(snapshot()).toEqual({
      ...INITIAL,
      url: "u",
      isDownloading: true,
      statusMessage: "Получение информации о видео...",
      logPath: "/tmp/a.log",
      currentJobId: 3,
    });
  });
});

describe("a finished file", () => {
  it.each([
    ["started", () => state.applyDownloadState(started(8))],
    ["cancelled", () => state.applyDownloadState({ type: "cancelled", id: 8, message: "Отменено" })],
    [
      "failed",
      () => state.applyDownloadState({ type: "failed", id: 8, title: "Ошибка при загрузке", message: "m" }),
    ],
    ["a new start", () => void state.handleStart()],
  ])("is cleared by %s, with no job held", (_, change) => {
    runningDownload();
    state.applyDownloadState({ type: "completed", id: 7, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    expect(state.downloadedFilePath()).toBe("/d/v.mp4");
    change();
    expect(state.downloadedFilePath()).toBeNull();
  });
});

describe("stale payloads", () => {
  it("are dropped while another job is current, except started", () => {
    runningDownload();
    const before = snapshot();
    for (const p of [
      status(8, "x"),
      progress(8, 90),
      log(8, "Extracting URL"),
      { type: "completed", id: 8, message: "m", outputPath: "/p" },
      { type: "cancelled", id: 8, message: "m" },
      { type: "failed", id: 8, title: "t", message: "m" },
    ] as DownloadState[]) {
      expect(state.isStalePayload(p)).toBe(true);
      state.applyDownloadState(p);
    }
    expect(snapshot()).toEqual(before);

    expect(state.isStalePayload(started(8))).toBe(false);
    state.applyDownloadState(started(8, "/tmp/b.log"));
    expect(state.currentJobId()).toBe(8);
    state.applyDownloadState(status(7, "old job"));
    expect(state.statusMessage()).toBe("Загрузка…");
  });

  it.each([
    ["before any start", () => {}],
    [
      "after a terminal payload",
      () => (runningDownload(), state.applyDownloadState({ type: "cancelled", id: 7, message: "Отменено" })),
    ],
    ["after resetState", () => (runningDownload(), state.resetState())],
  ])("are none while no job is held: %s", (_, setUp) => {
    setUp();
    state.applyDownloadState(status(42, "Загрузка…"));
    state.applyDownloadState(log(42, "line"));
    state.applyDownloadState({ type: "completed", id: 42, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    expect(state.statusMessage()).toBe("Загрузка завершена");
    expect(state.logLines().slice(-2)).toEqual(["[stdout] line", "[result] Загрузка завершена"]);
    expect(state.downloadedFilePath()).toBe("/d/v.mp4");
  });
});

describe("log lines", () => {
  it("a list read earlier keeps its lines while later ones arrive, and a new download empties it", () => {
    state.applyDownloadState(started(3));
    for (let i = 0; i < 20000; ++i) state.applyDownloadState(log(3, `line ${i}`));
    const during = state.logLines();
    state.applyDownloadState({ type: "completed", id: 3, message: "Загрузка завершена", outputPath: null });
    expect(during.length).toBe(20000);
    expect(during.at(-1)).toBe("[stdout] line 19999");
    const lines = state.logLines();
    expect(lines.length).toBe(20001);
    expect([...lines.slice(0, 2), ...lines.slice(-2)]).toEqual([
      "[stdout] line 0",
      "[stdout] line 1",
      "[stdout] line 19999",
      "[result] Загрузка завершена",
    ]);
    expect(lines.join("\n")).toBe([...lines].join("\n"));

    state.onUrlChange("https://e.x/next");
    void state.handleStart();
    expect([...state.logLines()]).toEqual([]);
    expect(lines.length).toBe(20001);
  });
});

describe("hints", () => {
  it("replace the status only while the percentage is exactly 0, from either stream", () => {
    state.applyDownloadState(started(1));
    state.applyDownloadState(log(1, "Downloading webpage", "stderr"));
    expect(state.statusMessage()).toBe("Сайт отвечает медленно, получаем страницу видео...");
    state.applyDownloadState(log(1, "no hint here"));
    expect(state.statusMessage()).toBe("Сайт отвечает медленно, получаем страницу видео...");
    state.applyDownloadState(progress(1, 0.1));
    state.applyDownloadState(log(1, "Retrying"));
    expect(state.statusMessage()).toBe("Сайт отвечает медленно, получаем страницу видео...");
    expect(state.logLines().at(-1)).toBe("[stdout] Retrying");
  });
});

describe("handleStart", () => {
  it.each(["", "   ", "\n\t \r\n"])("refuses a blank URL %j without sending anything", async (url) => {
    state.applyDownloadState({ type: "failed", id: 1, title: "Ошибка при загрузке", message: "old" });
    const before = snapshot();
    state.onUrlChange(url);
    await state.handleStart();
    expect(snapshot()).toEqual({ ...before, url, errorMessage: "Укажите ссылку на видео" });
    expect(standin.callsOf("start_download")).toHaveLength(0);
  });

  it("prepares the page and sends the trimmed URL", () => {
    runningDownload();
    state.applyDownloadState({ type: "failed", id: 7, title: "Ошибка при загрузке", message: "boom" });
    state.onUrlChange("\n https://e.x/другое \t");
    void state.handleStart();
    expect(standin.lastCall("start_download").args).toEqual({ url: "https://e.x/другое" });
    expect(snapshot()).toEqual({
      ...INITIAL,
      url: "\n https://e.x/другое \t",
      statusMessage: "Получение информации о видео...",
    });
  });

  it("shows a refused start as an error", async () => {
    state.onUrlChange("u");
    const done = state.handleStart();
    standin.lastCall("start_download").reject("Не удалось создать лог: Permission denied (os error 13)");
    await done;
    expect(snapshot()).toEqual({
      ...INITIAL,
      url: "u",
      statusMessage: "Ошибка при загрузке",
      errorMessage: "Не удалось создать лог: Permission denied (os error 13)",
    });
  });

  it.each(["answer first", "started first"])("ends in the same state whichever comes first: %s", async (order) => {
    state.onUrlChange("u");
    const done = state.handleStart();
    const answer = () => standin.lastCall("start_download").resolve(null);
    if (order === "answer first") {
      answer();
      await done;
      state.applyDownloadState(started(1, "/l"));
    } else {
      state.applyDownloadState(started(1, "/l"));
      answer();
      await done;
    }
    expect(snapshot()).toEqual({
      ...INITIAL,
      url: "u",
      isDownloading: true,
      statusMessage: "Получение информации о видео...",
      logPath: "/l",
      currentJobId: 1,
    });
  });

  it("second press before started: the first job's started arrives before the refusal", async () => {
    state.onUrlChange("u");
    const first = state.handleStart();
    const second = state.handleStart();
    expect(standin.callsOf("start_download")).toHaveLength(2);
    standin.callsOf("start_download")[0].resolve(null);
    state.applyDownloadState(started(1, "/l"));
    expect(state.isDownloading()).toBe(true);
    standin.callsOf("start_download")[1].reject("Загрузка уже выполняется");
    await Promise.all([first, second]);
    expect(snapshot()).toMatchObject({
      isDownloading: false,
      statusMessage: "Ошибка при загрузке",
      errorMessage: "Загрузка уже выполняется",
      currentJobId: 1,
    });
    // The first job still runs and its payloads still count.
    state.applyDownloadState(status(1, "Загрузка…"));
    state.applyDownloadState(progress(1, 50));
    expect(snapshot()).toMatchObject({ isDownloading: false, statusMessage: "Загрузка…", progressPercent: 50 });
    state.applyDownloadState({ type: "completed", id: 1, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    expect(snapshot()).toMatchObject({ downloadedFilePath: "/d/v.mp4", errorMessage: null, currentJobId: null });
  });

  it("second press before started: the refusal arrives first", async () => {
    state.onUrlChange("u");
    const first = state.handleStart();
    const second = state.handleStart();
    standin.callsOf("start_download")[1].reject("Загрузка уже выполняется");
    await second;
    expect(snapshot()).toMatchObject({
      isDownloading: false,
      statusMessage: "Ошибка при загрузке",
      errorMessage: "Загрузка уже выполняется",
    });
    state.applyDownloadState(started(1, "/l"));
    standin.callsOf("start_download")[0].resolve(null);
    await first;
    expect(snapshot()).toMatchObject({
      isDownloading: true,
      statusMessage: "Ошибка при загрузке",
      errorMessage: null,
      logPath: "/l",
      currentJobId: 1,
    });
  });
});

describe("cancel and reveal", () => {
  it("a refused cancel sets only the error, which the end payload then clears", async () => {
    runningDownload();
    const before = snapshot();
    const done = state.handleCancel();
    expect(standin.lastCall("cancel_download").args).toEqual({});
    standin.lastCall("cancel_download").reject("Нет активной загрузки");
    await done;
    expect(snapshot()).toEqual({ ...before, errorMessage: "Нет активной загрузки" });
    state.applyDownloadState({ type: "cancelled", id: 7, message: "Отменено" });
    expect(state.errorMessage()).toBeNull();
  });

  it("a refused cancel after the end stands as the error", async () => {
    runningDownload();
    const done = state.handleCancel();
    state.applyDownloadState({ type: "completed", id: 7, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    standin.lastCall("cancel_download").reject("Нет активной загрузки");
    await done;
    expect(snapshot()).toMatchObject({ downloadedFilePath: "/d/v.mp4", errorMessage: "Нет активной загрузки" });
  });

  it("a refused reveal sets the error; a successful one leaves it", async () => {
    runningDownload();
    state.applyDownloadState({ type: "completed", id: 7, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    const before = snapshot();
    const refused = state.handleReveal("/d/v.mp4");
    expect(standin.lastCall("reveal_downloaded_file").args).toEqual({ path: "/d/v.mp4" });
    standin.lastCall("reveal_downloaded_file").reject(new Error("Файл не найден"));
    await refused;
    expect(snapshot()).toEqual({ ...before, errorMessage: "Файл не найден" });
    const ok = state.handleReveal("/d/v.mp4");
    standin.lastCall("reveal_downloaded_file").resolve(null);
    await ok;
    expect(state.errorMessage()).toBe("Файл не найден");
  });
});

describe("resetState", () => {
  it("returns every value to its start but keeps the route", () => {
    state.navigate("/log");
    runningDownload();
    state.resetState();
    expect(snapshot()).toEqual(INITIAL);
    expect(state.route()).toBe("/log");
  });
});

describe("navigate", () => {
  it("sets the hash of the route once and follows it", async () => {
    state.navigate("/log");
    expect(window.location.hash).toBe("#/log");
    expect(state.route()).toBe("/log");
    const length = window.history.length;
    state.navigate("/log");
    expect(window.history.length).toBe(length);
    state.navigate("/");
    expect(window.location.hash).toBe("#/");
    expect(state.route()).toBe("/");
    await settle();
  });
});
