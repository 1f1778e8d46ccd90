// Opens the console in a fresh browser context against a fake host, and collects what a case looks at.
import { FakeHost } from './fake-host.mjs';

export const CLOCK_START = new Date('2025-03-01T10:00:00');

// host: a FakeHost; config: what hostConfig() answers; clock: install Playwright's clock, paused at start
// (timers then run only when the case advances them); storage: page-local storage before the page loads.
export async function openConsole(browser, server, {
  host = new FakeHost(), config = {}, clock = true, storage = {}, permissions = [],
} = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, permissions });
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  const requests = [];
  page.on('console', (msg) => consoleLines.push(msg.text()));
  page.on('pageerror', (err) => pageErrors.push(err));
  context.on('request', (req) => requests.push(req.url()));
  await page.exposeFunction('__orvanelHost', (cmd, args) => host.handle(cmd, args));
  await page.addInitScript(({ cfg, items, origin }) => {
    window.__orvanelConfig = cfg;
    if (location.origin === origin && !sessionStorage.getItem('__seeded')) {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }
  }, {
    cfg: { brokerUrl: 'ws://127.0.0.1:9/tq-broker/', siteOrigin: 'https://orvanel.example', ...config },
    items: storage,
    origin: server.origin,
  });
  if (clock) {
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START);
  }
  await page.goto(`${server.origin}/`);
  return {
    page, context, host, consoleLines, pageErrors, requests,
    close: () => context.close(),
  };
}

// Waits until the boot has run its last step (the first-printer selection reads the settings last).
export async function bootDone(con) {
  await con.page.waitForFunction(() => document.readyState === 'complete');
  await con.host.waitForCall('list_printers');
}
