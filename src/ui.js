// Shared pieces of the console's view: element building, toasts, Recent Activity, the Logs list and the
// dashboard cards. Every text that comes from the host or the broker goes in as a text node, never as mark-up.
import { invoke, hostConfig } from './bridge.js';
import { trimSlash } from './format.js';

export const page = {
  scannedPrinters: [], // last successful list_printers, in host order
  printedToday: 0,
};

export const $ = (id) => document.getElementById(id);

// h('div', { class: 'x' }, 'text', child): strings become text nodes.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'style') el.style.cssText = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    el.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return el;
}

export function icon(name, extraClass) {
  return h('span', { class: extraClass ? `material-icons-outlined ${extraClass}` : 'material-icons-outlined' }, name);
}

export function spinner() {
  return h('span', { class: 'spinner' });
}

// Puts new content into a button: a leading node (icon, spinner, mark) and a label.
export function setButtonContent(button, lead, label) {
  button.replaceChildren(...(lead ? [lead] : []), h('span', { class: 'btn-label' }, label));
}

export function emptyState(iconNode, text) {
  return h('div', { class: 'empty-state' }, iconNode, h('p', {}, text));
}

// The service's site and broker addresses as the host configured them.
export function serviceConfig() {
  const config = hostConfig() || {};
  return { brokerUrl: String(config.brokerUrl ?? ''), siteOrigin: trimSlash(config.siteOrigin ?? '') };
}

const TOAST_ICONS = { success: '✅', error: '❌', warning: '⚠️', info: 'ℹ️' };

export function showToast(message, type = 'info', duration = 4000) {
  const container = $('toast-container');
  if (!container) return;
  const toast = h('div', { class: `toast ${type}` },
    h('span', { class: 'toast-icon' }, TOAST_ICONS[type] ?? TOAST_ICONS.info),
    h('span', { class: 'toast-message' }, String(message)));
  const close = h('button', { class: 'toast-close', type: 'button', 'aria-label': 'Close' }, '✕');
  close.addEventListener('click', () => toast.remove());
  toast.append(close);
  container.append(toast);
  setTimeout(() => {
    toast.classList.add('removing');
    setTimeout(() => toast.remove(), 300);
  }, duration);
}

const ACTIVITY_ICONS = { print: '🖨️', success: '✅', error: '❌', info: 'ℹ️' };
const MAX_ACTIVITY = 20;
// How long a Recent Activity line or the printed count may wait before it reaches the window.
const ACTIVITY_HOLD_MS = 150;

// Lines not yet in the list, oldest first, and whether the printed count is to be shown anew. They reach the
// window together, in the order they were added, ACTIVITY_HOLD_MS after the first of them: a quick job's
// lines and count then cost the window one repaint, after its status has been sent and not while the host
// prints it, and a stream of jobs repaints a few times a second rather than once per job (each repaint of
// the software-drawn view costs some milliseconds that a job arriving meanwhile would wait behind).
const pendingActivity = [];
let countPending = false;
let holdTimer = null;

function holdForView() {
  if (!holdTimer) holdTimer = setTimeout(showHeldView, ACTIVITY_HOLD_MS);
}

export function addActivity(kind, text, time) {
  pendingActivity.push({ kind, text: String(text), time: String(time) });
  holdForView();
}

export function showPrintedToday() {
  countPending = true;
  holdForView();
}

function showHeldView() {
  holdTimer = null;
  if (countPending) {
    countPending = false;
    const el = $('dash-printed');
    if (el) el.textContent = String(page.printedToday);
  }
  const lines = pendingActivity.splice(0);
  const list = $('recent-activity-list');
  if (!list || lines.length === 0) return;
  if (list.querySelector(':scope > .empty-state')) list.replaceChildren();
  list.prepend(...lines.slice(-MAX_ACTIVITY).reverse().map(({ kind, text, time }) => h('div', { class: `activity-item ${kind}` },
    h('span', { class: 'activity-icon' }, ACTIVITY_ICONS[kind] ?? ACTIVITY_ICONS.info),
    h('span', { class: 'activity-text' }, text),
    h('span', { class: 'activity-time' }, time))));
  while (list.children.length > MAX_ACTIVITY) list.lastElementChild.remove();
}

export function updateDashboardPrinters(selected) {
  const el = $('dash-printer');
  if (!el) return;
  if (Array.isArray(selected) && selected.length > 0) {
    el.textContent = selected.join(', ');
    el.style.fontSize = selected.length > 2 ? '11px' : '14px';
  } else {
    el.textContent = 'None selected';
    el.style.fontSize = '14px';
  }
}

function logItem(entry) {
  const ok = entry.status === 'success';
  return h('div', { class: `log-item ${ok ? 'success' : 'error'}` },
    icon(ok ? 'check_circle' : 'error_outline', 'log-icon'),
    h('div', { class: 'log-body' },
      h('div', { class: 'log-title' }, String(entry.order_number ?? '')),
      h('div', { class: 'log-meta' },
        h('span', {}, '🕒 ' + String(entry.printed_at ?? '')),
        h('span', {}, '🖨️ ' + String(entry.printer_name ?? ''))),
      h('div', { class: 'log-message' }, String(entry.message ?? ''))));
}

// What the Logs list shows, oldest first, beside the item drawn for each entry. A redraw after one job
// usually adds an entry or two at the top and drops as many at the bottom (the host keeps 200): only those
// items are touched, since rebuilding all of them cost far more than the rest of the job's path.
let shownLogs = [];

function sameEntry(a, b) {
  return a.order_number === b.order_number && a.printed_at === b.printed_at && a.printer_name === b.printer_name
    && a.status === b.status && a.message === b.message && a.order_id === b.order_id;
}

// How many of the shown entries fell off the old end, if the rest of them start the new log; -1 if not.
function droppedFromFront(shown, logs) {
  for (let dropped = 0; dropped <= shown.length; dropped++) {
    const kept = shown.length - dropped;
    if (kept > logs.length) continue;
    let same = true;
    for (let i = 0; i < kept && same; i++) same = sameEntry(shown[dropped + i].entry, logs[i]);
    if (same) return dropped;
  }
  return -1;
}

// One redraw at a time: a call made while one is under way gets one more after it, which every call made
// meanwhile shares, so a burst of jobs redraws the list a few times rather than once per job, and each
// caller still sees the log as it was at its call or later.
let logsDrawing = null;
let logsAgain = false;

export function loadLogs() {
  if (logsDrawing) {
    logsAgain = true;
    return logsDrawing;
  }
  logsDrawing = (async () => {
    do {
      logsAgain = false;
      await drawLogs();
    } while (logsAgain);
  })().finally(() => {
    logsDrawing = null;
  });
  return logsDrawing;
}

async function drawLogs() {
  const list = $('logs-list');
  if (!list) return;
  let logs;
  try {
    logs = await invoke('get_print_logs');
  } catch (err) {
    console.error('Failed to load logs:', err);
    return;
  }
  if (!Array.isArray(logs) || logs.length === 0) {
    shownLogs = [];
    list.replaceChildren(emptyState(icon('history'), 'No print logs available.'));
    return;
  }
  // The items must still be ours: anything else in the list (the empty state, a page reload) means a full draw.
  const intact = shownLogs.length > 0 && list.childElementCount === shownLogs.length
    && shownLogs.every((shown) => shown.node.parentNode === list);
  const dropped = intact ? droppedFromFront(shownLogs, logs) : -1;
  if (dropped < 0) {
    shownLogs = logs.map((entry) => ({ entry, node: logItem(entry) }));
    list.replaceChildren(...shownLogs.slice().reverse().map((shown) => shown.node));
    return;
  }
  for (const gone of shownLogs.splice(0, dropped)) gone.node.remove();
  const added = logs.slice(shownLogs.length).map((entry) => ({ entry, node: logItem(entry) }));
  if (added.length > 0) list.prepend(...added.slice().reverse().map((shown) => shown.node));
  shownLogs.push(...added);
}
