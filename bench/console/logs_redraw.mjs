#!/usr/bin/env node
// Page work of one Logs redraw with 200 entries shown, in headless Chromium against the test suite's fake host:
// the redraw after a job (one entry in, the oldest out) beside a full draw of the same 200 entries (what every
// redraw cost before the list learned to move by the entries that changed). Both are timed inside the page,
// from the call to the end of style and layout, with the Logs page on screen.
//
//     node bench/console/logs_redraw.mjs [ROUNDS]      (default 40; not run by make test)
import { FakeHost } from '../../tests/support/fake-host.mjs';
import { launchBrowser } from '../../tests/support/browser.mjs';
import { startConsoleServer } from '../../tests/support/console-server.mjs';
import { openSession, bootDone } from '../../tests/support/console-page.mjs';

const ROUNDS = Number(process.argv[2] ?? 40);
let serial = 0;
const entry = () => {
  const i = serial++;
  return {
    order_id: 0, order_number: `Order #${1000 + i}`, printed_at: `2025-03-01 10:${String(i % 60).padStart(2, '0')}:00`,
    printer_name: 'Front Desk Printer', status: i % 9 === 0 ? 'error' : 'success',
    message: `Job 'Order #${1000 + i}' printed successfully on Front Desk Printer`,
  };
};

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (ms) => `${ms.toFixed(2)} ms`;

const browser = await launchBrowser();
const server = await startConsoleServer();
const session = await openSession(browser, server, { clock: false });
try {
  const host = new FakeHost({ settings: { broker_client_id: 'c', selected_printers: [] }, logs: Array.from({ length: 200 }, entry) });
  const { page } = await session.load({ host, storage: { has_run_before: 'true' } });
  await bootDone({ page, host });
  await page.click('#nav-logs');
  // One timed redraw: the reply is fetched first, then handed to the module's own loadLogs at once, so that
  // only the page's work is timed (the fake bridge's trip to the test process is not), up to the end of a
  // forced style and layout of the list.
  const timed = () => page.evaluate(async () => {
    const ui = await import('/ui.js');
    const reply = await window.__orvanelHost(window.__orvanelLoad, 'get_print_logs', null);
    const real = window.__orvanelHost;
    window.__orvanelHost = () => Promise.resolve(reply);
    try {
      const t0 = performance.now();
      await ui.loadLogs();
      document.getElementById('logs-list').getBoundingClientRect();
      void document.body.offsetHeight;
      return performance.now() - t0;
    } finally {
      window.__orvanelHost = real;
    }
  });
  await timed();
  const moved = [];
  const full = [];
  for (let r = 0; r < ROUNDS; r++) {
    host.logs.push(entry());
    host.logs.shift();
    moved.push(await timed());
    // The same 200 entries drawn whole: the first one no longer matches, so nothing is kept.
    host.logs[0] = { ...host.logs[0], message: `${host.logs[0].message} (${r})` };
    full.push(await timed());
  }
  console.log(`Logs redraw, 200 entries, ${ROUNDS} rounds each, Chromium ${browser.version()}`);
  console.log(`after one job (one in, one out)  median ${fmt(median(moved))}  max ${fmt(Math.max(...moved))}`);
  console.log(`full draw of 200 entries         median ${fmt(median(full))}  max ${fmt(Math.max(...full))}`);
  console.log(`ratio (after one job / full draw) ${(median(moved) / median(full)).toFixed(3)}`);
} finally {
  await session.close();
  await server.close();
  await browser.close();
}
