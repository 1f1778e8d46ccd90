// Served in place of the host bridge in browser tests. Every call goes to the test through the function the
// test exposes as window.__orvanelHost; it answers { ok: value } or { err: text }.
const handlers = new Map();

export function invoke(cmd, args) {
  return window.__orvanelHost(window.__orvanelLoad, cmd, args === undefined ? null : args).then((reply) => {
    if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply ? reply.ok : undefined;
  });
}

export function listen(event, handler) {
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(handler);
  // Recorded among the commands so that a test sees when the page subscribed.
  return invoke('__listen', { event }).then(() => () => handlers.get(event).delete(handler));
}

export function hostConfig() {
  return { ...window.__orvanelConfig };
}

window.__orvanelEmit = (event, payload) => {
  for (const handler of handlers.get(event) || []) handler(payload);
  return (handlers.get(event) || new Set()).size;
};
