import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createBackend } from "../bridge";
import type { DownloadState } from "../bridge";
import { createStandinBridge, settle, type StandinBridge } from "../testing/standinBridge";
import { App } from "./App";

let standin: StandinBridge;
let user: ReturnType<typeof userEvent.setup>;

async function mount(hash = "") {
  window.history.replaceState(null, "", `/${hash}`);
  standin = createStandinBridge();
  user = userEvent.setup();
  render(() => <App backend={createBackend(() => standin.bridge)} />);
  await settle();
}

const emit = async (payload: DownloadState) => {
  standin.emit("download://state", payload);
  await settle();
};

const field = () => screen.queryByPlaceholderText<HTMLInputElement>("Укажите ссылку на видео");
const mainButton = () => screen.queryByRole<HTMLButtonElement>("button", { name: /^(Скачать|Отмена)$/ });
const text = (t: string | RegExp) => screen.queryByText(t);

async function startWith(url: string) {
  await user.type(field()!, url);
  await user.click(mainButton()!);
  standin.lastCall("start_download").resolve(null);
  await emit({ type: "started", id: 5, logPath: "/tmp/Кромлет-developer.log" });
}

beforeEach(() => window.history.replaceState(null, "", "/"));
afterEach(cleanup);

describe("mounting", () => {
  it("subscribes to the download state, then to the log route, for every target", async () => {
    await mount();
    expect(standin.listeners.map((l) => l.event)).toEqual(["download://state", "app://route/log"]);
    expect(standin.callsOf("event_listen").map((c) => c.args!.target)).toEqual([{ kind: "Any" }, { kind: "Any" }]);
  });

  it("keeps working without events when the shell refuses the subscriptions", async () => {
    window.history.replaceState(null, "", "/");
    standin = createStandinBridge();
    standin.refuseSubscriptions();
    render(() => <App backend={createBackend(() => standin.bridge)} />);
    await settle();
    expect(text("Вставьте ссылку, чтобы начать загрузку")).not.toBeNull();
  });
});

describe("download view situations", () => {
  const situations: {
    name: string;
    reach: () => Promise<void>;
    field: "enabled" | "disabled" | "absent";
    fieldValue?: string;
    button: { label: "Скачать" | "Отмена"; enabled: boolean } | "absent";
    shown: string[];
    hidden: string[];
  }[] = [
    {
      name: "idle",
      reach: async () => {},
      field: "enabled",
      fieldValue: "",
      button: { label: "Скачать", enabled: false },
      shown: ["Вставьте ссылку, чтобы начать загрузку", "Кромлет", "Скачивание видео"],
      hidden: ["0.0%"],
    },
    {
      name: "preparing",
      reach: async () => {
        await user.type(field()!, "https://e.x/v");
        await user.click(mainButton()!);
      },
      field: "enabled",
      button: { label: "Скачать", enabled: true },
      shown: ["Получение информации о видео..."],
      hidden: ["0.0%"],
    },
    {
      name: "downloading",
      reach: () => startWith("https://e.x/v"),
      field: "disabled",
      button: { label: "Отмена", enabled: true },
      shown: ["Получение информации о видео...", "0.0%"],
      hidden: ["Загрузка завершена:"],
    },
    {
      name: "finished",
      reach: async () => {
        await startWith("https://e.x/v");
        await emit({
          type: "completed",
          id: 5,
          message: "Загрузка завершена",
          outputPath: "/home/u/Downloads/Видео.mp4",
        });
      },
      field: "absent",
      button: "absent",
      shown: ["Загрузка завершена:", "/home/u/Downloads/Видео.mp4", "Скачать другое видео"],
      hidden: ["100.0%", "Завершение...", "Загрузка завершена"],
    },
    {
      name: "ended by a completion without a path",
      reach: async () => {
        await startWith("https://e.x/v");
        await emit({ type: "completed", id: 5, message: "Загрузка завершена", outputPath: null });
      },
      field: "enabled",
      fieldValue: "https://e.x/v",
      button: { label: "Скачать", enabled: true },
      shown: ["Загрузка завершена"],
      hidden: ["Загрузка завершена:", "Скачать другое видео"],
    },
    {
      // An empty path is no finished file: the page must not lose its URL field over it.
      name: "ended by a completion with an empty path",
      reach: async () => {
        await startWith("https://e.x/v");
        await emit({ type: "completed", id: 5, message: "Загрузка завершена", outputPath: "" });
      },
      field: "enabled",
      fieldValue: "https://e.x/v",
      button: { label: "Скачать", enabled: true },
      shown: ["Загрузка завершена"],
      hidden: ["Загрузка завершена:", "Скачать другое видео"],
    },
    {
      name: "ended by a cancel",
      reach: async () => {
        await startWith("https://e.x/v");
        await emit({ type: "cancelled", id: 5, message: "Отменено" });
      },
      field: "enabled",
      fieldValue: "https://e.x/v",
      button: { label: "Скачать", enabled: true },
      shown: ["Отменено"],
      hidden: ["0.0%"],
    },
    {
      name: "ended by a failure",
      reach: async () => {
        await startWith("https://e.x/v");
        await emit({ type: "failed", id: 5, title: "Ошибка при загрузке", message: "Видео недоступно" });
      },
      field: "enabled",
      fieldValue: "https://e.x/v",
      button: { label: "Скачать", enabled: true },
      shown: ["Ошибка при загрузке", "Видео недоступно"],
      hidden: [],
    },
  ];

  it.each(situations)("$name", async (s) => {
    await mount();
    await s.reach();
    const input = field();
    if (s.field === "absent") expect(input).toBeNull();
    else {
      expect(input!.disabled).toBe(s.field === "disabled");
      if (s.fieldValue !== undefined) expect(input!.value).toBe(s.fieldValue);
    }
    const button = mainButton();
    if (s.button === "absent") expect(button).toBeNull();
    else {
      expect(button!.textContent).toBe(s.button.label);
      expect(button!.disabled).toBe(!s.button.enabled);
    }
    for (const t of s.shown) expect(text(t), t).not.toBeNull();
    for (const t of s.hidden) expect(text(t), t).toBeNull();
    // Exactly one of the two panels is there at any time.
    expect(document.querySelectorAll("section")).toHaveLength(1);
  });

  it("keeps the button disabled for spaces and sends the URL trimmed once it has a visible character", async () => {
    await mount();
    await user.type(field()!, "   ");
    expect(mainButton()!.disabled).toBe(true);
    await user.click(mainButton()!);
    expect(standin.callsOf("start_download")).toHaveLength(0);
    await user.type(field()!, "x  ");
    expect(mainButton()!.disabled).toBe(false);
    await user.click(mainButton()!);
    expect(standin.lastCall("start_download").args).toEqual({ url: "x" });
  });

  it("starts nothing on Enter in the field", async () => {
    await mount();
    await user.type(field()!, "https://e.x/v{Enter}");
    expect(standin.callsOf("start_download")).toHaveLength(0);
  });

  it("cancels with Отмена and hides a refused cancel until the download ends", async () => {
    await mount();
    await startWith("https://e.x/v");
    await user.click(mainButton()!);
    standin.lastCall("cancel_download").reject("Нет активной загрузки");
    await settle();
    expect(text("Нет активной загрузки")).toBeNull();
    await emit({ type: "failed", id: 5, title: "Ошибка при загрузке", message: "Видео недоступно" });
    expect(text("Видео недоступно")).not.toBeNull();
  });

  it("reveals the finished file, shows a refusal under it, and starts over with Скачать другое видео", async () => {
    await mount();
    await startWith("https://e.x/v");
    await emit({ type: "completed", id: 5, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    await user.click(screen.getByRole("button", { name: "/d/v.mp4" }));
    expect(standin.lastCall("reveal_downloaded_file").args).toEqual({ path: "/d/v.mp4" });
    standin.lastCall("reveal_downloaded_file").reject("Файл не найден: /d/v.mp4");
    await settle();
    expect(text("Файл не найден: /d/v.mp4")).not.toBeNull();

    await user.click(screen.getByRole("button", { name: "Скачать другое видео" }));
    expect(field()!.value).toBe("");
    expect(mainButton()!.disabled).toBe(true);
    expect(text("Вставьте ссылку, чтобы начать загрузку")).not.toBeNull();
    expect(text("Файл не найден: /d/v.mp4")).toBeNull();
  });
});

describe("progress panel", () => {
  const progress = (percent: number, etaSeconds: number | null, speedBytes: number | null): DownloadState => ({
    type: "progress",
    id: 5,
    percent,
    etaSeconds,
    speedBytes,
  });

  it.each([
    {
      percent: 0,
      eta: 10,
      speed: 100,
      label: "0.0%",
      width: "0%",
      etaText: "Осталось: 00:10",
      speedText: "Скорость: 100 B/s",
    },
    {
      percent: 42.25,
      eta: 0.3,
      speed: 1048575,
      label: "42.3%",
      width: "42.25%",
      etaText: "Осталось: 00:00",
      speedText: "Скорость: 1024 KB/s",
    },
    {
      percent: 99.85,
      eta: 5,
      speed: 2048,
      label: "99.8%",
      width: "99.85%",
      etaText: "Осталось: 00:05",
      speedText: "Скорость: 2 KB/s",
    },
    {
      percent: 99.86,
      eta: 5,
      speed: 2048,
      label: "99.9%",
      width: "99.86%",
      etaText: "Осталось: 00:05",
      speedText: "Скорость: 2 KB/s",
    },
    { percent: 99.9, eta: 5, speed: 2048, label: "Завершение...", width: "99.9%", etaText: null, speedText: null },
    { percent: 100, eta: 5, speed: 2048, label: "Завершение...", width: "100%", etaText: null, speedText: null },
    { percent: 130, eta: 5, speed: 2048, label: "Завершение...", width: "100%", etaText: null, speedText: null },
    { percent: 50, eta: 0, speed: 0, label: "50.0%", width: "50%", etaText: null, speedText: null },
    { percent: 50, eta: null, speed: null, label: "50.0%", width: "50%", etaText: null, speedText: null },
  ])("at $percent % with eta $eta and speed $speed", async (c) => {
    await mount();
    await startWith("https://e.x/v");
    await emit(progress(c.percent, c.eta, c.speed));
    expect(text(c.label)).not.toBeNull();
    expect(screen.getByTestId("progress-fill").style.width).toBe(c.width);
    expect(text(/^Осталось: /)?.textContent ?? null).toBe(c.etaText);
    expect(text(/^Скорость: /)?.textContent ?? null).toBe(c.speedText);
  });

  it("hides an empty status line", async () => {
    await mount();
    await startWith("https://e.x/v");
    await emit({ type: "status", id: 5, message: "" });
    expect(document.querySelectorAll("section p")).toHaveLength(0);
  });
});

describe("routes", () => {
  it.each([
    ["#/log", "log"],
    ["", "download"],
    ["#/", "download"],
    ["#/LOG", "download"],
    ["#/log/", "download"],
    ["#log", "download"],
  ])("loading with hash %j opens the %s view", async (hash, view) => {
    await mount(hash);
    expect(text("Лог Кромлет") !== null).toBe(view === "log");
    expect(text("Скачивание видео") !== null).toBe(view === "download");
  });

  it("moves between the views with the menu event, the close button and the history", async () => {
    await mount();
    standin.emit("app://route/log", null);
    await settle();
    expect(window.location.hash).toBe("#/log");
    expect(text("Лог Кромлет")).not.toBeNull();

    // A second menu event while the log is shown changes nothing.
    const entries = window.history.length;
    standin.emit("app://route/log", null);
    await settle();
    expect(window.history.length).toBe(entries);

    await user.click(screen.getByRole("button", { name: "Закрыть лог" }));
    expect(window.location.hash).toBe("#/");
    expect(text("Скачивание видео")).not.toBeNull();

    window.location.hash = "#/log";
    await settle();
    expect(text("Лог Кромлет")).not.toBeNull();
  });

  it("keeps the state across switches: lines arrive in the log view, progress shows on return", async () => {
    await mount();
    await startWith("https://e.x/v");
    standin.emit("app://route/log", null);
    await emit({ type: "log", id: 5, source: "stderr", line: "WARNING: slow" });
    expect(document.querySelector("pre")!.textContent).toBe("[stderr] WARNING: slow");
    await emit({ type: "progress", id: 5, percent: 12.5, etaSeconds: 61, speedBytes: 1536 });
    await user.click(screen.getByRole("button", { name: "Закрыть лог" }));
    expect(text("12.5%")).not.toBeNull();
    expect(text("Осталось: 01:01")).not.toBeNull();
  });
});

describe("log view", () => {
  it("reads Лог пока пуст with copying disabled and no log file before a start", async () => {
    await mount("#/log");
    expect(document.querySelector("pre")!.textContent).toBe("Лог пока пуст");
    const copy = screen.getByRole<HTMLButtonElement>("button", { name: "Скопировать лог" });
    expect(copy.disabled).toBe(true);
    await navigator.clipboard.writeText("before");
    await user.click(copy);
    expect(await navigator.clipboard.readText()).toBe("before");
    expect(text("Открыть файл лога")).toBeNull();
  });

  it("lists the lines, copies them joined by line feeds and reveals the log file", async () => {
    await mount();
    await startWith("https://e.x/v");
    await emit({ type: "log", id: 5, source: "stdout", line: "[bootstrap] using embedded yt-dlp" });
    await emit({ type: "log", id: 5, source: "stderr", line: 'ERROR: "quoted"\ttab' });
    await emit({ type: "failed", id: 5, title: "Ошибка при загрузке", message: "Видео недоступно" });
    standin.emit("app://route/log", null);
    await settle();

    const expected =
      '[stdout] [bootstrap] using embedded yt-dlp\n[stderr] ERROR: "quoted"\ttab\n[error] Видео недоступно';
    expect(document.querySelector("pre")!.textContent).toBe(expected);
    await user.click(screen.getByRole("button", { name: "Скопировать лог" }));
    expect(await navigator.clipboard.readText()).toBe(expected);

    // The log file stays offered after the end; a refusal shows only back in the download view.
    await user.click(screen.getByRole("button", { name: "Открыть файл лога" }));
    expect(standin.lastCall("reveal_downloaded_file").args).toEqual({ path: "/tmp/Кромлет-developer.log" });
    standin.lastCall("reveal_downloaded_file").reject("Файл не найден");
    await settle();
    expect(text("Файл не найден")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Закрыть лог" }));
    expect(text("Файл не найден")).not.toBeNull();
  });

  it("empties again after Скачать другое видео", async () => {
    await mount();
    await startWith("https://e.x/v");
    await emit({ type: "completed", id: 5, message: "Загрузка завершена", outputPath: "/d/v.mp4" });
    await user.click(screen.getByRole("button", { name: "Скачать другое видео" }));
    standin.emit("app://route/log", null);
    await settle();
    expect(document.querySelector("pre")!.textContent).toBe("Лог пока пуст");
    expect(text("Открыть файл лога")).toBeNull();
  });
});
