// The page side of the shell's bridge, injected at document start into the top frame of the
// application's pages. The shell calls this function with the key it made for the document: every
// call carries it, and frames that do not know it are refused whatever they post.
((key) => {
  if (window.__QORX_BRIDGE__ || location.protocol !== "qorx:") {
    return;
  }
  const handler = window.webkit.messageHandlers.qorx;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallbackId = 1;

  const transformCallback = (callback, once = false) => {
    const id = nextCallbackId++;
    callbacks.set(id, { callback, once });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };
  const runCallback = (id, value) => {
    const entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    entry.callback(value);
  };

  // The shell answers every call with {ok: value} or {error: text}; a refusal rejects with the
  // text itself.
  const invoke = (command, args = {}) =>
    handler.postMessage({ command, args, key }).then(
      (answer) => {
        if (answer && typeof answer === "object" && "error" in answer) {
          throw answer.error;
        }
        return answer && answer.ok !== undefined ? answer.ok : null;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      },
    );

  const event = Object.freeze({
    registerListener(name, listenerId, callbackId) {
      if (!listeners.has(name)) {
        listeners.set(name, new Map());
      }
      listeners.get(name).set(listenerId, callbackId);
    },
    unregisterListener(name, listenerId) {
      const byId = listeners.get(name);
      if (!byId || !byId.has(listenerId)) {
        return;
      }
      unregisterCallback(byId.get(listenerId));
      byId.delete(listenerId);
    },
  });

  Object.defineProperty(window, "__QORX_BRIDGE__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, event }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})
