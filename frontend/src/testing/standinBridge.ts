import type { ShellBridge } from "../bridge";

/** One command call the page made, with the means to answer it. */
export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
  resolve(value?: unknown): void;
  reject(reason: unknown): void;
}

/**
 * A shell bridge in memory: it records every command call and leaves the back-end's answers to
 * the test, answers the event subscription itself, and delivers emitted events the way the shell
 * does, through runCallback with the shell's event record.
 */
export function createStandinBridge() {
  const callbacks = new Map<number, { callback: (value: unknown) => void; once: boolean }>();
  const listeners: { event: string; listenerId: number; callbackId: number }[] = [];
  const calls: Call[] = [];
  const log: string[] = [];
  let nextCallbackId = 1;
  let nextListenerId = 100;
  let refuseSubscriptions = false;

  const runCallback = (id: number, value: unknown) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(value);
  };

  const bridge: ShellBridge = {
    invoke(command, args) {
      log.push(`invoke ${command}`);
      if (command === "event_listen") {
        if (refuseSubscriptions) return Promise.reject("event_listen not allowed");
        const listenerId = nextListenerId++;
        listeners.push({ event: args!.event as string, listenerId, callbackId: args!.handler as number });
        calls.push({ command, args, resolve() {}, reject() {} });
        return Promise.resolve(listenerId);
      }
      return new Promise((resolve, reject) => {
        calls.push({ command, args, resolve: (value) => resolve(value ?? null), reject });
      });
    },
    transformCallback(callback, once = false) {
      const id = nextCallbackId++;
      callbacks.set(id, { callback, once });
      log.push(`transformCallback once=${once}`);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback,
    event: {
      registerListener(event, listenerId, callbackId) {
        log.push(`registerListener ${event} ${listenerId} ${callbackId}`);
      },
      unregisterListener(event, listenerId) {
        log.push(`unregisterListener ${event} ${listenerId}`);
        const index = listeners.findIndex((l) => l.event === event && l.listenerId === listenerId);
        if (index >= 0) {
          callbacks.delete(listeners[index].callbackId);
          listeners.splice(index, 1);
        }
      },
    },
  };

  return {
    bridge,
    calls,
    log,
    listeners,
    /** Makes every later event subscription fail, as a shell without the permission would. */
    refuseSubscriptions() {
      refuseSubscriptions = true;
    },
    /** Calls of one back-end command, oldest first. */
    callsOf(command: string): Call[] {
      return calls.filter((c) => c.command === command);
    },
    lastCall(command: string): Call {
      const found = calls.filter((c) => c.command === command);
      if (found.length === 0) throw new Error(`no call of ${command}`);
      return found[found.length - 1];
    },
    emit(event: string, payload: unknown) {
      for (const l of listeners.filter((x) => x.event === event)) {
        runCallback(l.callbackId, { event, id: l.listenerId, payload });
      }
    },
  };
}

export type StandinBridge = ReturnType<typeof createStandinBridge>;

/** Lets every pending promise reaction and queued task run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
