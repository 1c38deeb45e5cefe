import { describe, expect, it } from "vitest";
import { createStandinBridge } from "../testing/standinBridge";
import { type Backend, createBackend } from "./index";

describe("back-end commands", () => {
  const cases: { name: string; call: (b: Backend) => Promise<void>; command: string; args: object }[] = [
    {
      name: "startDownload",
      call: (b) => b.startDownload("https://e.x/v"),
      command: "start_download",
      args: { url: "https://e.x/v" },
    },
    { name: "cancelDownload", call: (b) => b.cancelDownload(), command: "cancel_download", args: {} },
    {
      name: "revealDownloadedFile",
      call: (b) => b.revealDownloadedFile(" /tmp/Видео \\ 1.mp4 "),
      command: "reveal_downloaded_file",
      args: { path: " /tmp/Видео \\ 1.mp4 " },
    },
  ];

  it.each(cases)("$name sends its command with exactly its arguments and resolves with nothing", async (c) => {
    const standin = createStandinBridge();
    const done = c.call(createBackend(() => standin.bridge));
    const call = standin.lastCall(c.command);
    expect(call.args).toEqual(c.args);
    call.resolve(null);
    await expect(done).resolves.toBeUndefined();
  });

  it.each(cases)("$name passes the shell's refusal text on unchanged", async (c) => {
    const standin = createStandinBridge();
    const done = c.call(createBackend(() => standin.bridge));
    standin.lastCall(c.command).reject("Нет активной загрузки");
    await expect(done).rejects.toBe("Нет активной загрузки");
  });

  it("turns a missing shell bridge into a refusal rather than a thrown error", async () => {
    const backend = createBackend(() => {
      throw new Error("no bridge");
    });
    await expect(backend.startDownload("u")).rejects.toThrow("no bridge");
  });
});

describe("event subscriptions", () => {
  it.each([
    ["listenDownloadState", "download://state"],
    ["listenRouteLog", "app://route/log"],
  ] as const)("%s subscribes to %s for every target and hands on only the payload", async (method, event) => {
    const standin = createStandinBridge();
    const received: unknown[] = [];
    const unlisten = await createBackend(() => standin.bridge)[method]((p) => received.push(p));

    const listen = standin.lastCall("event_listen");
    const { callbackId, listenerId: registered } = standin.listeners[0];
    expect(standin.log.slice(0, 3)).toEqual([
      "transformCallback once=false",
      "invoke event_listen",
      `registerListener ${event} ${registered} ${callbackId}`,
    ]);
    expect(listen.args).toEqual({ event, target: { kind: "Any" }, handler: standin.listeners[0].callbackId });

    const payload = { type: "status", id: 3, message: "Загрузка…" };
    standin.emit(event, payload);
    standin.emit(event, null);
    standin.emit("some://other", payload);
    expect(received).toEqual([payload, null]);

    // Removal drops the page-side listener first, then tells the shell.
    const listenerId = standin.listeners[0].listenerId;
    const removed = unlisten();
    expect(standin.log.slice(-2)).toEqual([`unregisterListener ${event} ${listenerId}`, "invoke event_unlisten"]);
    expect(standin.lastCall("event_unlisten").args).toEqual({ event, eventId: listenerId });
    standin.lastCall("event_unlisten").resolve(null);
    await removed;
    standin.emit(event, payload);
    expect(received).toHaveLength(2);
  });

  it("reports a refused subscription to its caller", async () => {
    const standin = createStandinBridge();
    standin.refuseSubscriptions();
    await expect(createBackend(() => standin.bridge).listenDownloadState(() => {})).rejects.toBe(
      "event_listen not allowed",
    );
  });
});
