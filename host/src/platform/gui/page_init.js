// Runs in each page of the program's own scheme before the page's scripts. `config` is supplied by the
// host: the service's addresses. It offers the page's bridge module its way to the host, sends links to
// the desktop's default handler, and lets elements marked data-drag-region move the window.
(function (config) {
  'use strict';
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvanel;
  const listeners = new Map();
  let nextListener = 1;

  // A long text of a call's arguments goes ahead of the call in pieces, which the host joins: posted whole it
  // would cross to the host, and be held there, as a serialized copy, a script value and its JSON text, each
  // of its full size.
  const pieces = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvanelPiece;
  const LONG = 1 << 16;  // units from which a text goes in pieces
  const PIECE = 1 << 17;  // units of one piece
  let nextText = 1;

  // Answers the arguments to post, with each long text replaced by null and its id in texts.
  function sendLongTexts(args, texts) {
    if (!pieces || args === null || typeof args !== 'object' || Array.isArray(args)) return args;
    let rest = args;
    for (const key of Object.keys(args)) {
      const text = args[key];
      if (typeof text !== 'string' || text.length < LONG) continue;
      const id = nextText++;
      for (let at = 0; at < text.length;) {
        let end = Math.min(text.length, at + PIECE);
        if ((text.charCodeAt(end - 1) & 0xFC00) === 0xD800 && end < text.length) end++;  // keep a pair whole
        pieces.postMessage(at === 0 ? { id, piece: text.substring(at, end), units: text.length }
          : { id, piece: text.substring(at, end) });
        at = end;
      }
      if (rest === args) rest = Object.assign({}, args);
      rest[key] = null;
      texts[key] = id;
    }
    return rest;
  }

  function invoke(cmd, args) {
    if (!port) return Promise.reject('The host bridge is not available');
    const message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message.bytes = true;
    } else if (args !== undefined) {
      const texts = {};
      message.args = sendLongTexts(args, texts);
      if (Object.keys(texts).length > 0) message.texts = texts;
    }
    return port.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply.err;
    });
  }

  function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    };
  }

  // Called by the host with the payload as JSON text.
  function emit(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadText);
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__ORVANEL__', {
    value: Object.freeze({ config: Object.freeze(Object.assign({}, config)), invoke, listen, emit }),
    writable: false,
    configurable: false,
  });

  // Links that would open a new browsing context go to the desktop's default handler instead.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });

  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    invoke('plugin:window|start_dragging').catch(() => {});
  });
})
