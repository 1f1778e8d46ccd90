// The sign-in screen: password sign-in, browser sign-in (Google, passkey) through a loopback listener on the
// host, the two links to the service's site, and Sign Out.
import { invoke, listen } from './bridge.js';
import { $, icon, spinner, setButtonContent, showToast, serviceConfig } from './ui.js';
import { loadSettings, navigateTo } from './pages.js';
import { errorText } from './format.js';

const BROWSER_BUSY_MS = 2000;

function googleMark() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'google-mark');
  svg.setAttribute('width', '18');
  svg.setAttribute('height', '18');
  svg.setAttribute('viewBox', '0 0 18 18');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', '#EA4335');
  path.setAttribute('stroke-width', '2.6');
  path.setAttribute('d', 'M13.7 4.3A6.6 6.6 0 1 0 15.6 9H9.2');
  svg.append(path);
  return svg;
}

const BROWSER_SIGN_IN = {
  google: {
    button: 'btn-google-login',
    path: '/wp-json/tessaly-auth/v1/google-login',
    name: 'Google',
    idle: () => [googleMark(), 'Sign In with Google'],
    started: 'Local SSO server started for Google login on port:',
  },
  passkey: {
    button: 'btn-passkey-login',
    path: '/wp-json/tessaly-auth/v1/passkey-login',
    name: 'Passkey',
    idle: () => [icon('fingerprint', 'passkey-icon'), 'Sign In with Passkey'],
    started: '📡 Local SSO server started for Passkey login on port:',
  },
};

const LINKS = {
  'link-forgot-password': { path: '/wp-login.php?action=lostpassword', failure: 'Failed to open forgot password link:' },
  'link-register': { path: '/api/', failure: 'Failed to open register link:' },
};

function setBrowserButtonIdle(kind) {
  const button = $(BROWSER_SIGN_IN[kind].button);
  button.disabled = false;
  setButtonContent(button, ...BROWSER_SIGN_IN[kind].idle());
}

// Stores the broker credentials and leaves every other setting as it is.
async function storeCredentials(clientId, token) {
  const settings = await invoke('get_settings');
  settings.broker_client_id = clientId;
  settings.socket_token = token;
  await invoke('save_settings', { settings });
}

async function passwordSignIn() {
  const username = $('login-username').value.trim();
  const password = $('login-password').value;
  if (!username || !password) {
    showToast('Please enter both username/email and password.', 'warning');
    return;
  }
  const button = $('btn-login');
  button.disabled = true;
  setButtonContent(button, spinner(), 'Signing In...');
  try {
    const reply = await invoke('login_user', { payload: { username, password } });
    showToast(`Welcome, ${reply.user_display_name}!`, 'success');
    await storeCredentials(reply.client_id, reply.socket_token);
    await loadSettings();
    navigateTo('dashboard');
    $('login-username').value = '';
    $('login-password').value = '';
  } catch (err) {
    showToast(errorText(err), 'error');
  } finally {
    button.disabled = false;
    button.textContent = 'Sign In';
  }
}

async function browserSignIn(kind) {
  const flow = BROWSER_SIGN_IN[kind];
  const button = $(flow.button);
  setButtonContent(button, spinner(), 'Opening Browser...');
  setTimeout(() => setBrowserButtonIdle(kind), BROWSER_BUSY_MS);
  try {
    const port = await invoke('start_sso_server');
    console.log(flow.started, port);
    await invoke('open_url', { url: `${serviceConfig().siteOrigin}${flow.path}?tq_port=${port}` });
    showToast(`Opening default browser for ${flow.name} Sign In...`, 'info');
  } catch (err) {
    showToast(`Failed to start ${flow.name} login: ${errorText(err)}`, 'error');
    setBrowserButtonIdle(kind);
  }
}

async function browserSignInDone(payload) {
  const clientId = payload?.client_id;
  const token = payload?.socket_token;
  showToast(`Welcome, ${clientId}!`, 'success');
  try {
    await storeCredentials(clientId, token);
    await loadSettings();
    navigateTo('dashboard');
  } catch (err) {
    // The host has already answered the browser; the operator must learn the sign-in did not stick.
    showToast(`Failed to complete sign-in: ${errorText(err)}`, 'error');
  } finally {
    setBrowserButtonIdle('google');
    setBrowserButtonIdle('passkey');
  }
}

async function openLink(id) {
  try {
    await invoke('open_url', { url: `${serviceConfig().siteOrigin}${LINKS[id].path}` });
  } catch (err) {
    console.error(LINKS[id].failure, err);
  }
}

async function signOut() {
  try {
    await storeCredentials('', '');
    showToast('Signed out successfully.', 'info');
    await loadSettings();
  } catch (err) {
    showToast(`Failed to sign out: ${errorText(err)}`, 'error');
  }
}

export function setupSignIn() {
  $('btn-login').addEventListener('click', passwordSignIn);
  $('login-username').form?.addEventListener('submit', (event) => event.preventDefault());
  $('login-username').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    $('login-password').focus();
  });
  $('login-password').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    $('btn-login').click();
  });
  for (const kind of Object.keys(BROWSER_SIGN_IN)) {
    $(BROWSER_SIGN_IN[kind].button).addEventListener('click', () => browserSignIn(kind));
  }
  for (const id of Object.keys(LINKS)) {
    $(id).addEventListener('click', (event) => {
      event.preventDefault();
      openLink(id);
    });
  }
  $('btn-logout').addEventListener('click', signOut);
  return listen('sso_login_success', browserSignInDone);
}
