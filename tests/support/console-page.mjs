// Loads the console against a fake host. One browser page serves a whole test file: each case loads the
// console afresh into it (a new document, its own host, config and page-local storage), which costs a
// fraction of a new page. Playwright's clock is installed once and paused: page timers run only when a case
// advances them with page.clock.runFor().
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost } from './fake-host.mjs';
import { launchBrowser } from './browser.mjs';
import { startConsoleServer } from './console-server.mjs';

export const CLOCK_START = new Date('2025-03-01T10:00:00');

// clock: false leaves the page's real clock (for timing the page itself); cases always pause it.
export async function openSession(browser, server, { viewport = { width: 1100, height: 760 }, clock = true } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const loads = new Map(); // load id -> the case's record
  let current = null;
  let nextId = 0;

  page.on('console', (msg) => current?.consoleLines.push(msg.text()));
  page.on('pageerror', (err) => current?.pageErrors.push(err));
  context.on('request', (req) => current?.requests.push(req.url()));
  await page.exposeFunction('__orvanelHost', (loadId, cmd, args) => {
    // hostCaughtUp's marker: calls reach this function in the order the page made them.
    if (cmd === '__caught_up') return null;
    const con = loads.get(loadId);
    // A call from a document that has been replaced never reaches the next case's host.
    return con && con === current ? con.host.handle(cmd, args) : new Promise(() => {});
  });
  await page.addInitScript(() => {
    const raw = new URLSearchParams(location.search).get('case');
    if (!raw) return;
    const caseSetup = JSON.parse(raw);
    window.__orvanelLoad = caseSetup.id;
    window.__orvanelConfig = caseSetup.config;
    if (sessionStorage.getItem('__orvanel_case') !== String(caseSetup.id)) {
      localStorage.clear();
      for (const [key, value] of Object.entries(caseSetup.storage)) localStorage.setItem(key, value);
      sessionStorage.setItem('__orvanel_case', String(caseSetup.id));
    }
    // What the page's sockets do, counted in the page as it happens, so that a test can tell that something
    // did not happen without waiting for it: sockets made, frames sent, frames received (the count moves in
    // the same dispatch as the page's own handler), closes asked for.
    window.__sockets = { opened: 0, sent: 0, received: 0, closed: 0 };
    const NativeSocket = window.WebSocket;
    window.WebSocket = class extends NativeSocket {
      constructor(...args) {
        super(...args);
        window.__sockets.opened++;
        this.addEventListener('message', () => { window.__sockets.received++; });
      }
      send(data) {
        if (this.readyState === NativeSocket.OPEN) window.__sockets.sent++; // else the frame goes nowhere
        return super.send(data);
      }
      close(...args) { window.__sockets.closed++; return super.close(...args); }
    };
    // Desktop notifications are recorded, not shown.
    window.__notifications = [];
    const permission = caseSetup.notificationPermission;
    if (permission) {
      window.Notification = class {
        static permission = permission;
        static requestPermission() { return Promise.resolve(permission); }
        constructor(title, options) { window.__notifications.push({ title, ...options }); }
      };
    }
  });
  // The clock runs from install until paused; a minute's head start keeps pauseAt in the future.
  if (clock) {
    await page.clock.install({ time: new Date(CLOCK_START.getTime() - 60000) });
    await page.clock.pauseAt(CLOCK_START);
  }

  return {
    page,
    // host: a FakeHost; config: what hostConfig() answers; storage: page-local storage at load;
    // notificationPermission: replaces the Notification API with a recorder holding that permission.
    async load({ host = new FakeHost(), config = {}, storage = {}, notificationPermission = null } = {}) {
      const id = ++nextId;
      const con = {
        id, page, host, consoleLines: [], pageErrors: [], requests: [],
        config: { brokerUrl: 'ws://127.0.0.1:9/tq-broker/', siteOrigin: 'https://orvanel.example', ...config },
      };
      loads.set(id, con);
      current = con;
      const caseSetup = { id, config: con.config, storage, notificationPermission };
      await page.goto(`${server.origin}/?case=${encodeURIComponent(JSON.stringify(caseSetup))}`);
      return con;
    },
    async close() {
      current = null;
      await context.close();
    },
  };
}

// One browser, one console server and one session for the test file that calls this at its top level.
export function sessionPerFile() {
  const shared = { browser: null, server: null, session: null };
  before(async () => {
    shared.browser = await launchBrowser();
    shared.server = await startConsoleServer();
    shared.session = await openSession(shared.browser, shared.server);
  });
  after(async () => {
    await shared.session?.close();
    await shared.server?.close();
    await shared.browser?.close();
  });
  return shared;
}

// Waits until the boot has made its last call: after a successful list_printers it reads the selection to
// draw the cards, then again for the first-printer selection (so the cards are drawn by then); after a
// failed one only the second read follows.
export async function bootDone(con) {
  const { host } = con;
  const scan = await host.waitForCall('list_printers');
  await eventually(() => {
    const reads = host.calls.slice(host.calls.indexOf(scan) + 1).filter((c) => c.cmd === 'get_settings').length;
    assert.ok(scan.reply && reads >= ('err' in scan.reply ? 1 : 2), `boot still scanning: ${host.names().join(', ')}`);
  });
  if (con.page) await hostCaughtUp(con.page);
}

// Retries an assertion until it holds (real time; the page's own clock is paused).
export async function eventually(check, { timeout = 5000, interval = 15 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }
}

// The toasts showing, oldest first.
export function toasts(page) {
  return page.$$eval('#toast-container > .toast', (els) => els.map((el) => ({
    type: [...el.classList].filter((c) => c !== 'toast' && c !== 'removing').join(' '),
    icon: el.querySelector('.toast-icon')?.textContent,
    text: el.querySelector('.toast-message')?.textContent,
    removing: el.classList.contains('removing'),
  })));
}

export const toastTexts = async (page) => (await toasts(page)).map((t) => t.text);

export function visible(page, selector) {
  return page.locator(selector).isVisible();
}

// Resolves once every host call the page has made so far has reached the fake host: a test can then tell
// that a call was not made.
export async function hostCaughtUp(page) {
  await page.evaluate(() => window.__orvanelHost(window.__orvanelLoad, '__caught_up', null));
}

// The page's socket counts (see openSession).
export const sockets = (page) => page.evaluate(() => ({ ...window.__sockets }));
