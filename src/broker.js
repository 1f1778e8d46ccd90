// The link to the service's print broker: one WebSocket while signed in with a printer selected, a heartbeat
// with a watchdog, a reconnect after every close, and every print job handed to the host as it arrives.
import { invoke } from './bridge.js';
import { $, h, page, showToast, addActivity, loadLogs, showPrintedToday, serviceConfig } from './ui.js';
import {
  socketAddress, brokerComputerName, registerMessage, pingMessage, printStatusMessage, errorText, displayText, timeOfDay,
} from './format.js';

const HEARTBEAT_MS = 25000;
const WATCHDOG_MS = 10000;
const RECONNECT_MS = 5000;
const REJECTED_RECONNECT_MS = 60000;
const LOG_PRINTER = 'Cloud Server';

let brokerSocket = null;
let brokerReconnectTimeout = null;
let brokerReconnectDelay = RECONNECT_MS;
let brokerHeartbeatInterval = null;
let brokerPongWatchdog = null;
let currentBrokerUrl = '';
let currentBrokerClientId = '';
let currentBrokerToken = '';
let cachedComputerName = null;

export async function fetchBrokerUrl() {
  return serviceConfig().brokerUrl;
}

function siteAddress() {
  return serviceConfig().siteOrigin;
}

function addLogEntry(orderNumber, status, message) {
  return invoke('add_log_entry', { orderNumber, status, message, printerName: LOG_PRINTER });
}

// Records a link event and redraws the Logs page; neither may disturb the link.
function recordLinkEvent(message) {
  addLogEntry('Cloud Connection', 'error', message)
    .then(() => loadLogs())
    .catch((err) => console.error('Failed to record link event:', err));
}

function isOpen(ws) {
  return !!ws && ws.readyState === WebSocket.OPEN;
}

export function updateBrokerUI(state) {
  const el = $('dash-status');
  if (!el) return;
  const [dotClass, label] = state === 'connected' ? ['pulse-dot', 'Online']
    : state === 'connecting' ? ['pulse-dot connecting', 'Connecting']
      : ['pulse-dot stopped', 'Offline'];
  el.replaceChildren(h('span', { class: dotClass }), label);
}

export async function getComputerName() {
  if (cachedComputerName) return cachedComputerName;
  let name;
  try {
    name = brokerComputerName(await invoke('get_computer_name'));
  } catch (err) {
    console.error('Failed to get computer name:', err);
    name = 'Unknown Computer';
  }
  if (name && !cachedComputerName) cachedComputerName = name;
  return name;
}

export async function initWebSocket(settings) {
  const url = await fetchBrokerUrl();
  const field = $('broker-url');
  if (field) field.value = url;
  if (settings.broker_url !== url) {
    settings.broker_url = url;
    invoke('save_settings', { settings }).catch((err) => console.error('Failed to store broker address:', err));
  }
  const clientId = settings.broker_client_id ?? '';
  const token = settings.socket_token ?? '';
  const selected = settings.selected_printers;
  if (!Array.isArray(selected) || selected.length === 0 || !clientId) {
    disconnectBroker();
    updateBrokerUI('offline');
    return;
  }
  connectToBroker(url, clientId, token);
}

export function connectToBroker(url, clientId, token) {
  if (brokerSocket && (brokerSocket.readyState === WebSocket.OPEN || brokerSocket.readyState === WebSocket.CONNECTING)) {
    if (url === currentBrokerUrl && clientId === currentBrokerClientId && token === currentBrokerToken) return;
    disconnectBroker();
  }
  currentBrokerUrl = url;
  currentBrokerClientId = clientId;
  currentBrokerToken = token;
  updateBrokerUI('connecting');
  const site = siteAddress();
  console.log(`Connecting to Cloud Server: ${site} (Client: ${clientId})`);
  let ws;
  try {
    ws = new WebSocket(socketAddress(url, clientId, token));
  } catch (err) {
    console.error('Failed to create WebSocket:', err);
    updateBrokerUI('offline');
    return;
  }
  brokerSocket = ws;
  ws.onopen = () => onSocketOpen(ws, site);
  ws.onmessage = (event) => onSocketMessage(event);
  ws.onerror = (event) => onSocketError(ws, event, site);
  ws.onclose = (event) => onSocketClose(ws, event);
}

export function disconnectBroker() {
  stopHeartbeat();
  if (brokerReconnectTimeout) {
    clearTimeout(brokerReconnectTimeout);
    brokerReconnectTimeout = null;
  }
  const ws = brokerSocket;
  if (ws) {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) {
      try { ws.close(); } catch { /* already going */ }
    }
    brokerSocket = null;
  }
  console.log('Disconnected from Cloud Broker');
}

async function onSocketOpen(ws, site) {
  updateBrokerUI('connected');
  brokerReconnectDelay = RECONNECT_MS;
  startHeartbeat();
  console.log(`Connected to Cloud ${site}`);
  try {
    await addLogEntry('Cloud Connection', 'success', `Connected successfully to ${site}`);
    let printers;
    try {
      printers = await invoke('list_printers');
    } catch (err) {
      console.error('list_printers failed:', err);
      await addLogEntry('Printer Scan Error', 'error', `list_printers failed: ${errorText(err)}`);
      printers = page.scannedPrinters;
    }
    if (!Array.isArray(printers)) printers = [];
    const computerName = await getComputerName();
    await addLogEntry('Cloud Sync', 'success', `Registering device with ${printers.length} printers.`);
    // A socket replaced meanwhile registers itself when it opens.
    if (ws !== brokerSocket) return;
    ws.send(registerMessage(currentBrokerClientId, computerName, printers));
  } catch (err) {
    console.error('Error in onopen:', err);
    addLogEntry('Cloud Connection', 'error', `Connection error: ${errorText(err)}`).catch(() => {});
  }
}

// Sent after a printer scan while the link is open.
export async function sendRegister(printers) {
  if (!isOpen(brokerSocket) || !currentBrokerClientId) return;
  const computerName = await getComputerName();
  if (isOpen(brokerSocket) && currentBrokerClientId) {
    brokerSocket.send(registerMessage(currentBrokerClientId, computerName, printers));
  }
}

function onSocketMessage(event) {
  if (brokerPongWatchdog) {
    clearTimeout(brokerPongWatchdog);
    brokerPongWatchdog = null;
  }
  let msg;
  try {
    msg = JSON.parse(event.data);
    if (msg === null || typeof msg !== 'object' || Array.isArray(msg)) throw new Error('not a JSON object');
  } catch (err) {
    console.error('Failed to handle WebSocket message:', err);
    return;
  }
  if (msg.type === 'pong') return;
  if (msg.type === 'error') {
    onBrokerError(msg);
    return;
  }
  console.log('WebSocket message received:', msg);
  if (msg.type === 'print_job') {
    handlePrintJob(msg).catch((err) => console.error('Failed to handle WebSocket message:', err));
  }
}

function onBrokerError(msg) {
  const text = typeof msg.message === 'string' && msg.message !== '' ? msg.message : 'Connection rejected by cloud server';
  console.error('Cloud error:', text);
  showToast(text, 'error');
  updateBrokerUI('offline');
  brokerReconnectDelay = REJECTED_RECONNECT_MS;
  addLogEntry('Cloud Connection', 'error', text).then(() => loadLogs()).catch(() => {});
}

// Every job is answered exactly once, whatever its fields hold: the one status is settled inside the try and
// sent after it, and no step around the printing (activity, notification, redraw) can skip or repeat it.
async function handlePrintJob(job) {
  const title = displayText(job.title);
  quietly('Failed to show activity:', () => addActivity('print', `Received job: ${title}`, timeOfDay(), { hold: true }));
  let status;
  let message;
  try {
    // The notification's settings read is asked for first but not waited for: the job need not sit behind a
    // round trip to the host that only decides whether to show a notification.
    notifyJob(title);
    const printerName = typeof job.printer_name === 'string' && job.printer_name !== '' ? job.printer_name : null;
    const log = await invoke('print_raw_job', {
      jobId: job.job_id, title: job.title, contentType: job.content_type, content: job.content, printerName,
    });
    status = 'success';
    message = displayText(log?.message ?? '');
  } catch (err) {
    status = 'error';
    message = errorText(err);
  }
  quietly('Failed to send print status:', () => {
    if (isOpen(brokerSocket)) brokerSocket.send(printStatusMessage(job.job_id, status, message));
  });
  quietly('Failed to show activity:', () => {
    if (status === 'success') {
      page.printedToday += 1;
      showPrintedToday();
      addActivity('success', `Printed successfully: ${title}`, timeOfDay());
    } else {
      addActivity('error', `Print failed: ${message}`, timeOfDay());
    }
  });
  await loadLogs();
}

// Never rejects: a failure to notify goes to the developer console only.
async function notifyJob(title) {
  try {
    const settings = await invoke('get_settings');
    if (settings && settings.enable_notifications === true
        && typeof Notification !== 'undefined' && Notification.permission === 'granted') {
      new Notification('Orvanel', { body: `New print job: ${title}`, icon: 'icons/128x128.png' });
    }
  } catch (err) {
    console.error('Failed to show notification:', err);
  }
}

function quietly(label, step) {
  try {
    step();
  } catch (err) {
    console.error(label, err);
  }
}

// A socket that has been replaced reports its own end in the log but no longer drives the link.
function onSocketError(ws, event, site) {
  console.error('WebSocket error:', event);
  if (ws === brokerSocket) updateBrokerUI('offline');
  recordLinkEvent(`Connection error encountered on ${site}`);
}

function onSocketClose(ws, event) {
  console.log('Cloud connection closed:', event.reason);
  recordLinkEvent(`Connection closed: ${event.reason || 'No specific reason given'}`);
  if (ws !== brokerSocket) return;
  stopHeartbeat();
  updateBrokerUI('offline');
  if (brokerReconnectTimeout) clearTimeout(brokerReconnectTimeout);
  brokerReconnectTimeout = setTimeout(() => {
    brokerReconnectTimeout = null;
    connectToBroker(currentBrokerUrl, currentBrokerClientId, currentBrokerToken);
  }, brokerReconnectDelay);
}

export function startHeartbeat() {
  stopHeartbeat();
  brokerHeartbeatInterval = setInterval(() => {
    const ws = brokerSocket;
    if (!isOpen(ws)) return;
    try {
      ws.send(pingMessage());
    } catch (err) {
      console.error('Heartbeat send failed:', err);
    }
    if (brokerPongWatchdog) clearTimeout(brokerPongWatchdog);
    brokerPongWatchdog = setTimeout(() => {
      brokerPongWatchdog = null;
      console.warn('No response from broker — link is dead, forcing reconnect');
      try { brokerSocket?.close(); } catch { /* the close event still follows */ }
    }, WATCHDOG_MS);
  }, HEARTBEAT_MS);
}

export function stopHeartbeat() {
  if (brokerHeartbeatInterval) {
    clearInterval(brokerHeartbeatInterval);
    brokerHeartbeatInterval = null;
  }
  if (brokerPongWatchdog) {
    clearTimeout(brokerPongWatchdog);
    brokerPongWatchdog = null;
  }
}
