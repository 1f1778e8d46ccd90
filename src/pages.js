// The four pages: navigation, settings load and save, printer scan and cards, logs, quick actions.
import { invoke } from './bridge.js';
import {
  $, h, icon, spinner, setButtonContent, emptyState, page, showToast, loadLogs, updateDashboardPrinters,
  serviceConfig,
} from './ui.js';
import { createPageBrokerLink, updateBrokerUI } from './broker.js';
import { errorText, makeClientId, orDefault, paperSizeText } from './format.js';

// The page's one broker link, for its life.
const brokerLink = createPageBrokerLink();

const selectedOf = (settings) => (Array.isArray(settings?.selected_printers) ? settings.selected_printers : []);

function showSignIn(signedIn) {
  $('login-container').style.display = signedIn ? 'none' : 'flex';
  $('app-container').style.display = signedIn ? 'flex' : 'none';
}

export async function loadSettings() {
  let settings;
  try {
    settings = await invoke('get_settings');
  } catch (err) {
    console.error('Failed to load settings:', err);
    return;
  }
  settings = settings ?? {};
  if (settings.broker_url) $('broker-url').value = settings.broker_url;
  $('notifications-toggle').checked = settings.enable_notifications === true;
  if (settings.broker_client_id) {
    showSignIn(true);
    $('broker-client-id').value = settings.broker_client_id;
    $('dash-client-id').textContent = settings.broker_client_id;
    updateDashboardPrinters(settings.selected_printers);
    try {
      $('autostart-toggle').checked = (await invoke('plugin:autostart|is_enabled')) === true;
    } catch (err) {
      console.error('Failed to check autostart status:', err);
    }
    brokerLink.initWebSocket(settings);
  } else {
    showSignIn(false);
    brokerLink.disconnectBroker();
    updateBrokerUI('offline');
  }
}

export function navigateTo(name) {
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.page === name);
  }
  for (const section of document.querySelectorAll('.page')) section.classList.remove('active');
  const target = $(`page-${name}`);
  if (target) {
    void target.offsetWidth; // restart the entry animation
    target.classList.add('active');
  }
  if (name === 'logs') loadLogs();
  else if (name === 'printer') scanPrinters();
}

function printerCard(printer, selected) {
  const status = orDefault(printer.status, 'Unknown');
  const header = h('div', { class: 'printer-card-header' }, h('span', { class: 'printer-emoji' }, '🖨️'));
  if (printer.is_default === true) header.append(h('span', { class: 'badge-default' }, '⭐ Default'));
  const detail = (label, value) => h('div', { class: 'printer-detail' },
    h('span', { class: 'detail-label' }, label), ' ', value);
  const card = h('div', { class: selected ? 'printer-card selected' : 'printer-card' },
    h('span', { class: 'printer-check' }, '✓'),
    header,
    h('div', { class: 'printer-name' }, String(printer.name ?? '')),
    h('div', { class: 'printer-details' },
      detail('ID:', h('span', { class: 'detail-value' }, orDefault(printer.id, 'N/A'))),
      detail('Status:', h('span', { class: `status-badge ${status.toLowerCase()}` }, status)),
      detail('Paper Size:', h('span', { class: 'detail-value' }, paperSizeText(printer.page_width, printer.page_height)))));
  card.dataset.printerName = String(printer.name ?? '');
  card.addEventListener('click', () => togglePrinter(card.dataset.printerName));
  return card;
}

export async function renderPrinters() {
  let selected = [];
  try {
    selected = selectedOf(await invoke('get_settings'));
  } catch {
    selected = [];
  }
  const grid = $('printers-grid');
  if (page.scannedPrinters.length === 0) {
    grid.replaceChildren(emptyState(h('span', { class: 'empty-emoji' }, '🖨️'),
      'No printers found. Check your connections and try again.'));
    return;
  }
  grid.replaceChildren(...page.scannedPrinters.map((p) => printerCard(p, selected.includes(p.name))));
}

async function listPrinters() {
  const printers = await invoke('list_printers');
  page.scannedPrinters = Array.isArray(printers) ? printers : [];
  return page.scannedPrinters;
}

export async function scanPrinters() {
  const button = $('btn-scan-printers');
  button.disabled = true;
  setButtonContent(button, spinner(), 'Scanning...');
  try {
    const printers = await listPrinters();
    await renderPrinters();
    const settings = await invoke('get_settings');
    if (selectedOf(settings).length === 0 && printers.length > 0) {
      settings.selected_printers = [printers[0].name];
      await invoke('save_settings', { settings });
      await renderPrinters();
    }
    updateDashboardPrinters(settings.selected_printers);
    brokerLink.initWebSocket(settings);
    await brokerLink.sendRegister(printers);
  } catch (err) {
    showToast(`Failed to scan printers: ${errorText(err)}`, 'error');
  } finally {
    button.disabled = false;
    setButtonContent(button, icon('search'), 'Scan Printers');
  }
}

export async function togglePrinter(name) {
  try {
    const settings = await invoke('get_settings');
    let selected = selectedOf(settings).slice();
    if (selected.includes(name)) {
      if (selected.length <= 1) {
        showToast('You must select at least one printer for the app to run!', 'warning');
        return;
      }
      selected = selected.filter((n) => n !== name);
      showToast(`Unselected printer: ${name}`, 'info');
    } else {
      selected.push(name);
      showToast(`Selected printer: ${name}`, 'success');
    }
    settings.selected_printers = selected;
    await invoke('save_settings', { settings });
    for (const card of $('printers-grid').querySelectorAll('.printer-card')) {
      card.classList.toggle('selected', selected.includes(card.dataset.printerName));
    }
    updateDashboardPrinters(selected);
  } catch (err) {
    showToast(`Failed to select printer: ${errorText(err)}`, 'error');
  }
}

export async function initialScan() {
  try {
    await listPrinters();
    await renderPrinters();
  } catch (err) {
    console.error('Initial printer scan failed:', err);
  }
  await ensureDefaultPrinterSelected();
}

export async function ensureDefaultPrinterSelected() {
  try {
    const settings = await invoke('get_settings');
    if (selectedOf(settings).length > 0 || page.scannedPrinters.length === 0) return;
    const name = page.scannedPrinters[0].name;
    settings.selected_printers = [name];
    await invoke('save_settings', { settings });
    showToast(`Default printer selected: ${name}`, 'info');
    await renderPrinters();
    updateDashboardPrinters(settings.selected_printers);
    brokerLink.initWebSocket(settings);
  } catch (err) {
    console.error('Failed to ensure default printer selection:', err);
  }
}

async function notificationPermission() {
  if (typeof Notification === 'undefined' || Notification.permission === 'granted') return;
  try {
    await Notification.requestPermission();
  } catch (err) {
    console.error('Failed to request notification permission:', err);
  }
}

export async function saveSettings() {
  const button = $('btn-save-settings');
  button.disabled = true;
  setButtonContent(button, spinner(), 'Saving...');
  try {
    const brokerUrl = $('broker-url').value.trim();
    let clientId = $('broker-client-id').value.trim();
    const notify = $('notifications-toggle').checked;
    if (!clientId) {
      clientId = makeClientId();
      $('broker-client-id').value = clientId;
    }
    if (notify) await notificationPermission();
    const current = await invoke('get_settings');
    const record = {
      selected_printers: selectedOf(current),
      broker_url: brokerUrl,
      broker_client_id: clientId,
      socket_token: current?.socket_token ?? '',
      enable_notifications: notify,
    };
    await invoke('save_settings', { settings: record });
    try {
      await invoke($('autostart-toggle').checked ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
    } catch (err) {
      console.error('Failed to update autostart setting:', err);
    }
    showToast('Settings saved successfully!', 'success');
    $('dash-client-id').textContent = clientId;
    brokerLink.initWebSocket(record);
  } catch (err) {
    showToast(`Failed to save settings: ${errorText(err)}`, 'error');
  } finally {
    button.disabled = false;
    setButtonContent(button, icon('save'), 'Save Settings');
  }
}

export async function clearLogs() {
  try {
    await invoke('clear_print_logs');
    showToast('Print logs cleared', 'success');
    await loadLogs();
  } catch (err) {
    showToast(`Failed to clear logs: ${errorText(err)}`, 'error');
  }
}

export async function openWebDashboard() {
  try {
    const settings = await invoke('get_settings');
    const clientId = settings?.broker_client_id;
    const token = settings?.socket_token;
    if (!clientId || !token) {
      showToast('Please sign in first.', 'warning');
      return;
    }
    const { siteOrigin } = serviceConfig();
    const url = `${siteOrigin}/?tq_sso_user=${encodeURIComponent(clientId)}&tq_sso_token=${encodeURIComponent(token)}`;
    await invoke('open_url', { url });
  } catch (err) {
    showToast(`Failed to open dashboard: ${errorText(err)}`, 'error');
  }
}

export async function quickScan() {
  navigateTo('printer');
  scanPrinters();
}
