// The broker link as the page has it: the link object wired to the host bridge, the browser's WebSocket and
// timers, and what it shows on the page (the Cloud Status card, toasts, Recent Activity, the Logs list, the
// printed-today count, desktop notifications).
import { invoke } from './bridge.js';
import { $, h, page, showToast, addActivity, loadLogs, showPrintedToday, serviceConfig } from './ui.js';
import { createBrokerLink } from './broker-link.js';

export function updateBrokerUI(state) {
  const el = $('dash-status');
  if (!el) return;
  const [dotClass, label] = state === 'connected' ? ['pulse-dot', 'Online']
    : state === 'connecting' ? ['pulse-dot connecting', 'Connecting']
      : ['pulse-dot stopped', 'Offline'];
  el.replaceChildren(h('span', { class: dotClass }), label);
}

function notifyJob(title) {
  if (typeof Notification !== 'undefined' && Notification.permission === 'granted') {
    new Notification('Orvanel', { body: `New print job: ${title}`, icon: 'icons/128x128.png' });
  }
}

// The page's one link. The timers are looked up at each call: a browser's own ones refuse to run with
// another object as `this`.
export function createPageBrokerLink() {
  return createBrokerLink({
    WebSocket: globalThis.WebSocket,
    clock: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (id) => clearInterval(id),
    },
    invoke,
    service: serviceConfig,
    scannedPrinters: () => page.scannedPrinters,
    display: {
      status: updateBrokerUI,
      brokerAddress(url) {
        const field = $('broker-url');
        if (field) field.value = url;
      },
      toast: (text, type) => showToast(text, type),
      activity: (kind, text, time) => addActivity(kind, text, time),
      loadLogs: () => loadLogs(),
      printed() {
        page.printedToday += 1;
        showPrintedToday();
      },
      notify: notifyJob,
    },
  });
}
