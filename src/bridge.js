// The console's only way to the host. Inside the program's window the host has set up its side before any
// page script runs; elsewhere (a plain browser) every call rejects and hostConfig() answers empty values.
//
//   invoke(cmd, args)        -> Promise: resolves with the command's reply (parsed JSON), rejects with its
//                               error, a string such as "Command foo not found".
//   listen(event, handler)   -> Promise of an unlisten function; handler(payload) gets the event's payload
//                               itself (for "sso_login_success": { client_id, socket_token }).
//   hostConfig()             -> { brokerUrl, siteOrigin }: the service's addresses as the host has them.
//
// Window drag regions: an element carrying the attribute data-drag-region moves the window when pressed.

const host = () => globalThis.__ORVANEL__;

export function invoke(cmd, args = {}) {
  const h = host();
  if (!h) return Promise.reject('The host bridge is not available');
  return h.invoke(cmd, args);
}

export function listen(event, handler) {
  const h = host();
  if (!h) return Promise.reject('The host bridge is not available');
  return Promise.resolve(h.listen(String(event), handler));
}

export function hostConfig() {
  const h = host();
  const config = (h && h.config) || {};
  return { brokerUrl: config.brokerUrl || '', siteOrigin: config.siteOrigin || '' };
}
