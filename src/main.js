// The console's entry: wires the page and runs the boot steps in order.
import { invoke } from './bridge.js';
import { $, loadLogs } from './ui.js';
import { computerLabelName } from './format.js';
import {
  loadSettings, navigateTo, scanPrinters, saveSettings, clearLogs, openWebDashboard, quickScan, initialScan,
} from './pages.js';
import { setupSignIn } from './signin.js';

const FIRST_RUN_KEY = 'has_run_before';

async function setupEventListeners() {
  $('btn-scan-printers').addEventListener('click', () => scanPrinters());
  $('btn-quick-printers').addEventListener('click', () => quickScan());
  $('btn-quick-settings').addEventListener('click', () => navigateTo('settings'));
  $('btn-open-web-dashboard').addEventListener('click', () => openWebDashboard());
  try {
    await setupSignIn();
  } catch (err) {
    console.error('Failed to subscribe to sign-in events:', err);
  }
}

async function loadComputerName() {
  try {
    const name = await invoke('get_computer_name');
    $('computer-name-label').textContent = `💻 ${computerLabelName(name)}`;
  } catch (err) {
    console.error('Failed to load computer name:', err);
  }
}

async function setupAutostart() {
  const toggle = $('autostart-toggle');
  if (localStorage.getItem(FIRST_RUN_KEY) === null) {
    try {
      await invoke('plugin:autostart|enable');
      toggle.checked = true;
    } catch (err) {
      console.error('Failed to enable default autostart:', err);
    }
    localStorage.setItem(FIRST_RUN_KEY, 'true');
  } else {
    try {
      toggle.checked = (await invoke('plugin:autostart|is_enabled')) === true;
    } catch (err) {
      console.error(err);
    }
  }
}

async function init() {
  // A failed step must not keep the later ones from running.
  for (const step of [setupEventListeners, loadSettings, loadLogs, loadComputerName, setupAutostart, initialScan]) {
    try {
      await step();
    } catch (err) {
      console.error(`Start-up step ${step.name} failed:`, err);
    }
  }
}

for (const item of document.querySelectorAll('.nav-item')) {
  item.addEventListener('click', () => navigateTo(item.dataset.page));
}
$('btn-save-settings').addEventListener('click', () => saveSettings());
$('btn-clear-logs').addEventListener('click', () => clearLogs());

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
