// Runs in each page of the program's own scheme before the page's scripts. `config` is supplied by the
// host: the service's addresses. It offers the page's bridge module its way to the host, sends links to
// the desktop's default handler, and lets elements marked data-drag-region move the window.
(function (config) {
  'use strict';
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvanel;
  const listeners = new Map();
  let nextListener = 1;

  function invoke(cmd, args) {
    if (!port) return Promise.reject('The host bridge is not available');
    const message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message.bytes = true;
    } else if (args !== undefined) {
      message.args = args;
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
