// The link to the service's print broker, as an object: one WebSocket while signed in with a printer selected,
// the register sent on each open, a heartbeat with a watchdog, a reconnect after every close, and every print
// job handed to the host and answered with one status. It reaches nothing of the page by itself: the socket
// constructor, the clock, the host's commands and what it shows are given to it, so that plain Node can drive
// its timing with a fake socket and a fake clock.
import {
  socketAddress, brokerComputerName, registerMessage, pingMessage, printStatusMessage, errorText, displayText, timeOfDay,
} from './format.js';

const HEARTBEAT_MS = 25000;
const WATCHDOG_MS = 10000;
const RECONNECT_MS = 5000;
const REJECTED_RECONNECT_MS = 60000;
const LOG_PRINTER = 'Cloud Server';

// What the link is given:
//   WebSocket        the socket constructor, with the standard readyState constants (OPEN, CONNECTING)
//   clock            { setTimeout, clearTimeout, setInterval, clearInterval }
//   invoke           (cmd, args) -> Promise of the host command's reply
//   service          () -> { brokerUrl, siteOrigin }: the service's addresses, read at each use
//   scannedPrinters  () -> the page's last scanned printer list, used when list_printers fails on open
//   display          what the link shows:
//     status(state)                       'connected' Online, 'connecting' Connecting, any other Offline
//     brokerAddress(url)                  the page's hidden broker-address field
//     toast(text, type)
//     activity(kind, text, time)          a Recent Activity line
//     loadLogs() -> Promise               redraws the Logs list
//     printed()                           one more job printed since the page loaded
//     notify(title)                       a desktop notification for a job, where the page may show one
//   log              the developer console (console.log, error and warn)
export function createBrokerLink({ WebSocket, clock, invoke, service, scannedPrinters, display, log = console }) {
  let socket = null;
  let reconnectTimeout = null;
  let reconnectDelay = RECONNECT_MS;
  let heartbeatInterval = null;
  let pongWatchdog = null;
  let currentUrl = '';
  let currentClientId = '';
  let currentToken = '';
  let cachedComputerName = null;

  async function fetchBrokerUrl() {
    return service().brokerUrl;
  }

  function siteAddress() {
    return service().siteOrigin;
  }

  function addLogEntry(orderNumber, status, message) {
    return invoke('add_log_entry', { orderNumber, status, message, printerName: LOG_PRINTER });
  }

  // Records a link event and redraws the Logs page; neither may disturb the link.
  function recordLinkEvent(message) {
    addLogEntry('Cloud Connection', 'error', message)
      .then(() => display.loadLogs())
      .catch((err) => log.error('Failed to record link event:', err));
  }

  function isOpen(ws) {
    return !!ws && ws.readyState === WebSocket.OPEN;
  }

  async function getComputerName() {
    if (cachedComputerName) return cachedComputerName;
    let name;
    try {
      name = brokerComputerName(await invoke('get_computer_name'));
    } catch (err) {
      log.error('Failed to get computer name:', err);
      name = 'Unknown Computer';
    }
    if (name && !cachedComputerName) cachedComputerName = name;
    return name;
  }

  async function initWebSocket(settings) {
    const url = await fetchBrokerUrl();
    display.brokerAddress(url);
    if (settings.broker_url !== url) {
      settings.broker_url = url;
      invoke('save_settings', { settings }).catch((err) => log.error('Failed to store broker address:', err));
    }
    const clientId = settings.broker_client_id ?? '';
    const token = settings.socket_token ?? '';
    const selected = settings.selected_printers;
    if (!Array.isArray(selected) || selected.length === 0 || !clientId) {
      disconnectBroker();
      display.status('offline');
      return;
    }
    connectToBroker(url, clientId, token);
  }

  function connectToBroker(url, clientId, token) {
    if (socket && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING)) {
      if (url === currentUrl && clientId === currentClientId && token === currentToken) return;
      disconnectBroker();
    }
    currentUrl = url;
    currentClientId = clientId;
    currentToken = token;
    display.status('connecting');
    const site = siteAddress();
    log.log(`Connecting to Cloud Server: ${site} (Client: ${clientId})`);
    let ws;
    try {
      ws = new WebSocket(socketAddress(url, clientId, token));
    } catch (err) {
      log.error('Failed to create WebSocket:', err);
      display.status('offline');
      return;
    }
    socket = ws;
    ws.onopen = () => onSocketOpen(ws, site);
    ws.onmessage = (event) => onSocketMessage(event);
    ws.onerror = (event) => onSocketError(ws, event, site);
    ws.onclose = (event) => onSocketClose(ws, event);
  }

  function disconnectBroker() {
    stopHeartbeat();
    if (reconnectTimeout) {
      clock.clearTimeout(reconnectTimeout);
      reconnectTimeout = null;
    }
    const ws = socket;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) {
        try { ws.close(); } catch { /* already going */ }
      }
      socket = null;
    }
    log.log('Disconnected from Cloud Broker');
  }

  async function onSocketOpen(ws, site) {
    display.status('connected');
    reconnectDelay = RECONNECT_MS;
    startHeartbeat();
    log.log(`Connected to Cloud ${site}`);
    try {
      await addLogEntry('Cloud Connection', 'success', `Connected successfully to ${site}`);
      let printers;
      try {
        printers = await invoke('list_printers');
      } catch (err) {
        log.error('list_printers failed:', err);
        await addLogEntry('Printer Scan Error', 'error', `list_printers failed: ${errorText(err)}`);
        printers = scannedPrinters();
      }
      if (!Array.isArray(printers)) printers = [];
      const computerName = await getComputerName();
      await addLogEntry('Cloud Sync', 'success', `Registering device with ${printers.length} printers.`);
      // A socket replaced meanwhile registers itself when it opens.
      if (ws !== socket) return;
      ws.send(registerMessage(currentClientId, computerName, printers));
    } catch (err) {
      log.error('Error in onopen:', err);
      addLogEntry('Cloud Connection', 'error', `Connection error: ${errorText(err)}`).catch(() => {});
    }
  }

  // Sent after a printer scan while the link is open.
  async function sendRegister(printers) {
    if (!isOpen(socket) || !currentClientId) return;
    const computerName = await getComputerName();
    if (isOpen(socket) && currentClientId) {
      socket.send(registerMessage(currentClientId, computerName, printers));
    }
  }

  function onSocketMessage(event) {
    if (pongWatchdog) {
      clock.clearTimeout(pongWatchdog);
      pongWatchdog = null;
    }
    let msg;
    try {
      msg = JSON.parse(event.data);
      if (msg === null || typeof msg !== 'object' || Array.isArray(msg)) throw new Error('not a JSON object');
    } catch (err) {
      log.error('Failed to handle WebSocket message:', err);
      return;
    }
    if (msg.type === 'pong') return;
    if (msg.type === 'error') {
      onBrokerError(msg);
      return;
    }
    log.log('WebSocket message received:', msg);
    if (msg.type === 'print_job') {
      handlePrintJob(msg).catch((err) => log.error('Failed to handle WebSocket message:', err));
    }
  }

  function onBrokerError(msg) {
    const text = typeof msg.message === 'string' && msg.message !== '' ? msg.message : 'Connection rejected by cloud server';
    log.error('Cloud error:', text);
    display.toast(text, 'error');
    display.status('offline');
    reconnectDelay = REJECTED_RECONNECT_MS;
    addLogEntry('Cloud Connection', 'error', text).then(() => display.loadLogs()).catch(() => {});
  }

  // Every job is answered exactly once, whatever its fields hold: the one status is settled inside the try and
  // sent after it, and no step around the printing (activity, notification, redraw) can skip or repeat it.
  async function handlePrintJob(job) {
    const title = displayText(job.title);
    quietly('Failed to show activity:', () => display.activity('print', `Received job: ${title}`, timeOfDay()));
    let status;
    let message;
    try {
      // The notification's settings read is asked for first but not waited for: the job need not sit behind a
      // round trip to the host that only decides whether to show a notification.
      notifyJob(title);
      const printerName = typeof job.printer_name === 'string' && job.printer_name !== '' ? job.printer_name : null;
      const entry = await invoke('print_raw_job', {
        jobId: job.job_id, title: job.title, contentType: job.content_type, content: job.content, printerName,
      });
      status = 'success';
      message = displayText(entry?.message ?? '');
    } catch (err) {
      status = 'error';
      message = errorText(err);
    }
    quietly('Failed to send print status:', () => {
      if (isOpen(socket)) socket.send(printStatusMessage(job.job_id, status, message));
    });
    quietly('Failed to show activity:', () => {
      if (status === 'success') {
        display.printed();
        display.activity('success', `Printed successfully: ${title}`, timeOfDay());
      } else {
        display.activity('error', `Print failed: ${message}`, timeOfDay());
      }
    });
    await display.loadLogs();
  }

  // Never rejects: a failure to notify goes to the developer console only.
  async function notifyJob(title) {
    try {
      const settings = await invoke('get_settings');
      if (settings && settings.enable_notifications === true) display.notify(title);
    } catch (err) {
      log.error('Failed to show notification:', err);
    }
  }

  function quietly(label, step) {
    try {
      step();
    } catch (err) {
      log.error(label, err);
    }
  }

  // A socket that has been replaced reports its own end in the log but no longer drives the link.
  function onSocketError(ws, event, site) {
    log.error('WebSocket error:', event);
    if (ws === socket) display.status('offline');
    recordLinkEvent(`Connection error encountered on ${site}`);
  }

  function onSocketClose(ws, event) {
    log.log('Cloud connection closed:', event.reason);
    recordLinkEvent(`Connection closed: ${event.reason || 'No specific reason given'}`);
    if (ws !== socket) return;
    stopHeartbeat();
    display.status('offline');
    if (reconnectTimeout) clock.clearTimeout(reconnectTimeout);
    reconnectTimeout = clock.setTimeout(() => {
      reconnectTimeout = null;
      connectToBroker(currentUrl, currentClientId, currentToken);
    }, reconnectDelay);
  }

  function startHeartbeat() {
    stopHeartbeat();
    heartbeatInterval = clock.setInterval(() => {
      const ws = socket;
      if (!isOpen(ws)) return;
      try {
        ws.send(pingMessage());
      } catch (err) {
        log.error('Heartbeat send failed:', err);
      }
      if (pongWatchdog) clock.clearTimeout(pongWatchdog);
      pongWatchdog = clock.setTimeout(() => {
        pongWatchdog = null;
        log.warn('No response from broker — link is dead, forcing reconnect');
        try { socket?.close(); } catch { /* the close event still follows */ }
      }, WATCHDOG_MS);
    }, HEARTBEAT_MS);
  }

  function stopHeartbeat() {
    if (heartbeatInterval) {
      clock.clearInterval(heartbeatInterval);
      heartbeatInterval = null;
    }
    if (pongWatchdog) {
      clock.clearTimeout(pongWatchdog);
      pongWatchdog = null;
    }
  }

  return {
    initWebSocket, connectToBroker, disconnectBroker, sendRegister, getComputerName, fetchBrokerUrl,
    startHeartbeat, stopHeartbeat,
  };
}
