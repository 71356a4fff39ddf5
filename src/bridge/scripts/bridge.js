// The bridge object, installed before any page script runs, in the main frame only. Transport: the
// page posts {cmd, args, label, key} as one JSON text to the shell's script message handler
// "lumora", which answers with the command's result as JSON text or rejects with its error text;
// raw bytes come back as {"__lumoraBytes": base64} and become an ArrayBuffer.
(function () {
  'use strict';
  if (window.__LUMORA_BRIDGE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
  const label = '@WINDOW_LABEL@';
  // Every frame can reach the message handler; only this script knows the key the shell checks.
  const key = '@PAGE_KEY@';
  const callbacks = new Map();
  let nextId = 1;

  // One text each way: a string crosses the message channel as a single copy, where an object
  // is walked and rebuilt on both sides of it.
  function decodeResult(text) {
    const value = typeof text === 'string' ? JSON.parse(text) : text;
    if (value && typeof value === 'object' && typeof value.__lumoraBytes === 'string') {
      // The engine's own decoder where it has one: much faster than a loop over atob's text.
      if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(value.__lumoraBytes).buffer;
      const text = atob(value.__lumoraBytes);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      return bytes.buffer;
    }
    return value === undefined ? null : value;
  }

  // Byte strings travel as plain arrays of numbers: left alone, a typed array would arrive as an
  // index-keyed object and an ArrayBuffer as {}.
  function bytesAsArray(_key, value) {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) {
      return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return value;
  }

  // The part of every message that never changes, serialised once.
  const messageTail = ',"label":' + JSON.stringify(label) + ',"key":' + JSON.stringify(key) + '}';

  // Functions and class instances cannot cross the message channel; channels serialise
  // themselves through toJSON.
  function argsText(args) {
    if (args === undefined) return '{}';
    const text = JSON.stringify(args, bytesAsArray);
    if (text === undefined) throw new TypeError('the arguments cannot be sent: ' + typeof args);
    return text;
  }

  function rejected(e) {
    throw e && typeof e.message === 'string' ? e.message : e;
  }

  function invoke(cmd, args, _options) {
    if (!handler) return Promise.reject('bridge transport unavailable');
    let message;
    try {
      message = '{"cmd":' + JSON.stringify(String(cmd)) + ',"args":' + argsText(args) + messageTail;
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then(decodeResult, rejected);
  }

  function transformCallback(callback, once) {
    const id = nextId++;
    callbacks.set(id, { callback, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell to push a message to a registered callback.
  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(payload);
  }

  function convertFileSrc(path, protocol) {
    const scheme = protocol || 'asset';
    return scheme + '://localhost/' + encodeURIComponent(path);
  }

  // Event-bus internals: which callback serves which listener, so that unlistening stops
  // deliveries at once, before the shell has heard of it.
  const listeners = new Map();

  function registerListener(event, eventId, handlerId) {
    let byId = listeners.get(event);
    if (!byId) {
      byId = new Map();
      listeners.set(event, byId);
    }
    byId.set(eventId, handlerId);
  }

  function unregisterListener(event, eventId) {
    const byId = listeners.get(event);
    if (!byId || !byId.has(eventId)) return;
    unregisterCallback(byId.get(eventId));
    byId.delete(eventId);
    if (byId.size === 0) listeners.delete(event);
  }

  Object.defineProperty(window, '__LUMORA_EVENT_INTERNALS__', {
    value: Object.freeze({ registerListener, unregisterListener }),
    writable: false,
    configurable: false,
  });

  Object.defineProperty(window, '__LUMORA_BRIDGE__', {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      convertFileSrc,
      runCallback,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label }) }),
    }),
    writable: false,
    configurable: false,
  });
})();
