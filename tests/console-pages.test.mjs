// The console page in headless Chromium against a fake host: boot, pages, printers, settings, logs, toasts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker } from './support/broker.mjs';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import {
  bootDone, eventually, toasts, toastTexts, visible, hostCaughtUp, sockets, sessionPerFile,
} from './support/console-page.mjs';

const shared = sessionPerFile();

const SIGNED_IN = { broker_client_id: 'client_abc123', socket_token: 'tok', selected_printers: ['Front'] };
const RAN_BEFORE = { has_run_before: 'true' };

// Loads the console for one case; with `broker: true` a broker on loopback is the link's address.
async function withConsole({ broker: wantBroker, ...options }, body) {
  const broker = wantBroker ? await startBroker() : null;
  try {
    if (broker) options.config = { ...options.config, brokerUrl: broker.url };
    const con = await shared.session.load(options);
    await body({ ...con, broker });
    assert.deepEqual(con.pageErrors, [], 'the page threw');
  } finally {
    await broker?.close();
  }
}

describe('boot', () => {
  test('signed out on a first run: steps in order, sign-in screen, first printer selected, no broker link', async () => {
    const host = new FakeHost({ printers: [printer('Front <b>1</b>'), printer('Back')], computerName: 'Shop-PC.LOCAL' });
    await withConsole({ host, broker: true }, async ({ page, consoleLines, broker }) => {
      await host.waitForCall('save_settings');
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Default printer selected: Front <b>1</b>']));
      assert.deepEqual(host.names().slice(0, 9), [
        '__listen', // the sign-in event is subscribed first
        'get_settings',
        'get_print_logs',
        'get_computer_name',
        'plugin:autostart|enable',
        'list_printers',
        'get_settings', // drawing the cards
        'get_settings', // first-printer selection
        'save_settings',
      ]);
      assert.deepEqual(host.callsOf('__listen')[0].args, { event: 'sso_login_success' });
      assert.deepEqual(host.settings.selected_printers, ['Front <b>1</b>']);
      assert.equal(await visible(page, '#login-container'), true);
      assert.equal(await visible(page, '#app-container'), false);
      assert.equal(await page.textContent('#computer-name-label'), '💻 Shop-PC');
      assert.equal(await page.isChecked('#autostart-toggle'), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('has_run_before')), 'true');
      // The toast shows the name literally, over the sign-in screen.
      assert.equal(await page.locator('#toast-container b').count(), 0);
      assert.equal((await sockets(page)).opened, 0);
      assert.equal(broker.connections.length, 0);
      assert.ok(consoleLines.includes('Disconnected from Cloud Broker'));
    });
  });

  test('signed in after the first run: pages show, autostart is only read, cards and labels filled', async () => {
    const host = new FakeHost({
      settings: { ...SIGNED_IN, selected_printers: ['Front', 'Back', 'Gone'], enable_notifications: true },
      printers: [printer('Front'), printer('Back')],
      autostart: true,
    });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await eventually(async () => assert.equal(host.callsOf('plugin:autostart|is_enabled').length, 2));
      assert.equal(host.callsOf('plugin:autostart|enable').length, 0);
      assert.equal(await visible(page, '#app-container'), true);
      assert.equal(await visible(page, '#login-container'), false);
      assert.equal(await page.textContent('#dash-client-id'), 'client_abc123');
      assert.equal(await page.inputValue('#broker-client-id'), 'client_abc123');
      assert.equal(await page.textContent('#dash-printer'), 'Front, Back, Gone');
      assert.equal(await page.$eval('#dash-printer', (el) => el.style.fontSize), '11px');
      assert.equal(await page.isChecked('#autostart-toggle'), true);
      assert.equal(await page.isChecked('#notifications-toggle'), true);
      assert.equal(await page.textContent('#dash-printed'), '0');
      assert.equal(await page.title(), 'Orvanel Client');
      assert.equal(await visible(page, '#page-dashboard'), true);
      assert.equal(await page.locator('.page:visible').count(), 1);
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  // Each boot step that fails alone writes its line and lets the others run.
  const failures = [
    { cmd: 'get_computer_name', line: 'Failed to load computer name: no name', check: async (page) => assert.equal(await page.textContent('#computer-name-label'), '') },
    { cmd: 'plugin:autostart|enable', line: 'Failed to enable default autostart: denied', check: async (page) => {
      assert.equal(await page.isChecked('#autostart-toggle'), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('has_run_before')), 'true');
    } },
    { cmd: 'list_printers', line: 'Initial printer scan failed: cups down' },
    { cmd: 'get_print_logs', line: 'Failed to load logs: locked' },
    { cmd: 'get_settings', line: 'Failed to load settings: poisoned lock: another task failed inside', check: async (page) => {
      // The screen stays as it was at load.
      assert.equal(await visible(page, '#app-container'), true);
      assert.equal(await visible(page, '#login-container'), false);
    } },
  ];
  for (const { cmd, line, check } of failures) {
    test(`a failing ${cmd} at boot writes "${line.split(':')[0]}" and the boot goes on`, async () => {
      const host = new FakeHost({ printers: [printer('Front')], settings: SIGNED_IN });
      host.answer(cmd, async () => { throw line.slice(line.indexOf(': ') + 2); });
      await withConsole({ host }, async ({ page, consoleLines }) => {
        await bootDone({ page, host });
        await eventually(() => assert.ok(consoleLines.includes(line), consoleLines.join('\n')));
        for (const later of ['get_print_logs', 'get_computer_name', 'plugin:autostart|enable', 'list_printers']) {
          assert.ok(host.callsOf(later).length >= 1, `${later} still ran`);
        }
        await check?.(page);
      });
    });
  }

  test('the page loads nothing from the network and serves its own fonts', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')] });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page, requests }) => {
      await bootDone({ page, host });
      await page.evaluate(() => document.fonts.ready);
      await page.focus('#login-username').catch(() => {});
      const foreign = requests.filter((url) => !url.startsWith(shared.server.origin + '/'));
      assert.deepEqual(foreign, []);
      const fonts = await page.evaluate(async () => {
        await Promise.all([document.fonts.load('400 14px Roboto', 'Aé'), document.fonts.load('24px "Material Icons Outlined"', 'print')]);
        return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
      });
      assert.ok(fonts.includes('Roboto 300 700'), fonts.join());
      assert.ok(fonts.includes('"Material Icons Outlined" 400') || fonts.includes('Material Icons Outlined 400'), fonts.join());
      assert.ok(requests.includes(`${shared.server.origin}/assets/fonts/material_icons_1.woff2`));
      assert.ok(requests.includes(`${shared.server.origin}/assets/fonts/roboto_9.woff2`));
      const logo = await page.$eval('.sidebar-logo img', (img) => [img.naturalWidth === img.naturalHeight && img.naturalWidth > 0, img.width, img.height]);
      assert.deepEqual(logo, [true, 22, 22]);
    });
  });
});

describe('printers', () => {
  test('cards show marks, badges, fallbacks and mark-up literally', async () => {
    const host = new FakeHost({
      settings: { ...SIGNED_IN, selected_printers: ['<img src=x onerror=alert(1)>', 'Gone'] },
      printers: [
        printer('<img src=x onerror=alert(1)>', { is_default: true, status: 'Printing' }),
        printer('Plain', { id: '', status: 'Offline', page_width: '210mm', page_height: '297mm' }),
        { name: 'Bare' },
        printer('Held', { status: 'Paused', page_width: 'A4' }),
        printer('Odd', { status: 'Warming Up' }),
      ],
    });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#nav-printer');
      await host.waitForCall('list_printers', 2);
      await eventually(async () => assert.equal(await page.locator('#printers-grid .printer-card').count(), 5));
      assert.equal(await page.locator('#printers-grid img').count(), 0);
      const cards = await page.$$eval('#printers-grid .printer-card', (els) => els.map((el) => ({
        name: el.querySelector('.printer-name').textContent,
        selected: el.classList.contains('selected'),
        check: getComputedStyle(el.querySelector('.printer-check')).display !== 'none',
        badge: el.querySelector('.badge-default')?.textContent ?? null,
        details: [...el.querySelectorAll('.printer-detail')].map((d) => d.textContent),
        statusClass: el.querySelector('.status-badge').className,
        statusColour: getComputedStyle(el.querySelector('.status-badge')).color,
      })));
      assert.deepEqual(cards.map((c) => [c.name, c.selected, c.check, c.badge]), [
        ['<img src=x onerror=alert(1)>', true, true, '⭐ Default'],
        ['Plain', false, false, null],
        ['Bare', false, false, null],
        ['Held', false, false, null],
        ['Odd', false, false, null],
      ]);
      assert.deepEqual(cards.map((c) => c.details), [
        ['ID: <img src=x onerror=alert(1)>', 'Status: Printing', 'Paper Size: Custom'],
        ['ID: N/A', 'Status: Offline', 'Paper Size: 210mm × 297mm'],
        ['ID: N/A', 'Status: Unknown', 'Paper Size: Custom'],
        ['ID: Held', 'Status: Paused', 'Paper Size: A4'],
        ['ID: Odd', 'Status: Warming Up', 'Paper Size: Custom'],
      ]);
      assert.deepEqual(cards.map((c) => c.statusClass),
        ['status-badge printing', 'status-badge offline', 'status-badge unknown', 'status-badge paused', 'status-badge warming up']);
      assert.deepEqual(cards.map((c) => c.statusColour),
        ['rgb(0, 86, 179)', 'rgb(199, 28, 19)', 'rgb(29, 29, 31)', 'rgb(179, 107, 0)', 'rgb(29, 29, 31)']);

      // Two selected (one no longer installed): the mark-up printer may be unselected.
      await page.click('#printers-grid .printer-card >> nth=0');
      await eventually(async () => assert.deepEqual(host.settings.selected_printers, ['Gone']));
      assert.deepEqual(await toasts(page).then((t) => t.at(-1)), { type: 'info', icon: 'ℹ️', text: 'Unselected printer: <img src=x onerror=alert(1)>', removing: false });
      await eventually(async () => assert.equal(await page.locator('#printers-grid .printer-card.selected').count(), 0));
      assert.equal(await page.textContent('#dash-printer'), 'Gone');
      assert.equal(await page.$eval('#dash-printer', (el) => el.style.fontSize), '14px');

      await page.click('#printers-grid .printer-card >> nth=1');
      await eventually(async () => assert.deepEqual(host.settings.selected_printers, ['Gone', 'Plain']));
      assert.equal((await toasts(page)).at(-1).text, 'Selected printer: Plain');
      assert.equal((await toasts(page)).at(-1).type, 'success');
      await eventually(async () => assert.equal(await page.getAttribute('#printers-grid .printer-card.selected', 'data-printer-name'), 'Plain'));
      assert.equal(await page.textContent('#dash-printer'), 'Gone, Plain');
    });
  });

  test('the only selected printer cannot be unselected; a failed toggle says so', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front'), printer('Back')] });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#nav-printer');
      await eventually(async () => assert.equal(await page.locator('.printer-card').count(), 2));
      const saves = host.callsOf('save_settings').length;
      await page.click('.printer-card >> nth=0');
      await eventually(async () => assert.deepEqual(await toasts(page).then((t) => t.map((x) => [x.type, x.text])),
        [['warning', 'You must select at least one printer for the app to run!']]));
      await hostCaughtUp(page);
      assert.equal(host.callsOf('save_settings').length, saves);
      assert.deepEqual(host.settings.selected_printers, ['Front']);

      host.answer('save_settings', async () => { throw 'Failed to write settings: disk full'; });
      await page.click('.printer-card >> nth=1');
      await eventually(async () => assert.equal((await toasts(page)).at(-1).text, 'Failed to select printer: Failed to write settings: disk full'));
      assert.equal((await toasts(page)).at(-1).type, 'error');
      assert.equal(await page.locator('.printer-card.selected').count(), 1);
    });
  });

  test('a scan with no printers shows the empty grid and selects nothing; a failed scan shows its toast', async () => {
    const host = new FakeHost({ settings: { ...SIGNED_IN, selected_printers: [] } });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      assert.equal((await page.textContent('#printers-grid')).trim(), '🖨️No printers found. Check your connections and try again.');
      assert.equal(host.callsOf('save_settings').filter((c) => c.args.settings.selected_printers.length).length, 0);
      assert.equal(await page.textContent('#dash-printer'), 'None selected');

      const listing = deferred();
      host.answer('list_printers', () => listing.promise);
      await page.click('#nav-printer');
      await eventually(async () => assert.equal(await page.textContent('#btn-scan-printers'), 'Scanning...'));
      assert.equal(await page.isDisabled('#btn-scan-printers'), true);
      assert.equal(await page.locator('#btn-scan-printers .spinner').count(), 1);
      listing.reject('enumeration failed');
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to scan printers: enumeration failed']));
      await eventually(async () => assert.equal(await page.isDisabled('#btn-scan-printers'), false));
      assert.equal((await page.textContent('#btn-scan-printers')).trim(), 'searchScan Printers');
    });
  });

  test('a scan selects the first printer without a toast and registers on an open link; quick scan runs two', async () => {
    const host = new FakeHost({ settings: { ...SIGNED_IN, selected_printers: [] } });
    await withConsole({ host, storage: RAN_BEFORE, broker: true }, async ({ page, broker }) => {
      await bootDone({ page, host });
      host.printers = [printer('New'), printer('Other')];
      await page.click('#nav-printer');
      const conn = await broker.connection(1);
      await broker.message('register');
      await eventually(async () => assert.deepEqual(host.settings.selected_printers, ['New']));
      assert.deepEqual(await toastTexts(page), []);
      await eventually(async () => assert.equal(await page.locator('.printer-card.selected').count(), 1));
      // The scan has ended and every frame the page sent has reached the broker.
      await eventually(async () => assert.equal(await page.isDisabled('#btn-scan-printers'), false));
      await eventually(async () => assert.equal(broker.frames.length, (await sockets(page)).sent));
      const before = broker.messagesOf('register').length;
      const scans = host.callsOf('list_printers').length;
      await page.click('#nav-dashboard');
      await page.click('#btn-quick-printers');
      assert.equal(await visible(page, '#page-printer'), true);
      assert.equal(await page.getAttribute('#nav-printer', 'class'), 'nav-item active');
      await broker.until(() => broker.messagesOf('register').length >= before + 2, 'two more registers');
      // Entering the page scans once and the quick action once more; the open sends one register.
      assert.equal(host.callsOf('list_printers').length, scans + 2);
      assert.equal(broker.connections.length, 1);
      const last = JSON.parse(broker.messagesOf('register').at(-1).text);
      assert.deepEqual(last.printers.map((p) => p.name), ['New', 'Other']);
      assert.equal(conn.closed, null);
    });
  });
});

describe('settings, logs, dashboard link', () => {
  test('Save Settings writes the whole record, switches autostart and restores its button', async () => {
    const host = new FakeHost({
      settings: { ...SIGNED_IN, broker_url: 'ws://127.0.0.1:9/tq-broker/', selected_printers: ['Front', 'Back'] },
      printers: [printer('Front')],
    });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#nav-settings');
      await page.check('#autostart-toggle');
      await page.evaluate(() => { document.getElementById('broker-client-id').value = '   '; });
      const saving = deferred();
      host.answer('save_settings', async (args) => { await saving.promise; return host.defaults.save_settings(args); });
      await page.click('#btn-save-settings');
      await eventually(async () => assert.equal(await page.textContent('#btn-save-settings'), 'Saving...'));
      assert.equal(await page.isDisabled('#btn-save-settings'), true);
      saving.resolve();
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Settings saved successfully!']));
      const saved = host.callsOf('save_settings').at(-1).args.settings;
      assert.deepEqual(Object.keys(saved), ['selected_printers', 'broker_url', 'broker_client_id', 'socket_token', 'enable_notifications']);
      assert.deepEqual(saved.selected_printers, ['Front', 'Back']);
      assert.equal(saved.broker_url, 'ws://127.0.0.1:9/tq-broker/');
      assert.match(saved.broker_client_id, /^client_[0-9a-z]{1,9}$/);
      assert.equal(saved.socket_token, 'tok');
      assert.equal(saved.enable_notifications, false);
      assert.equal(await page.inputValue('#broker-client-id'), saved.broker_client_id);
      assert.equal(await page.textContent('#dash-client-id'), saved.broker_client_id);
      assert.equal(host.autostart, true);
      await eventually(async () => assert.equal(await page.isDisabled('#btn-save-settings'), false));
      assert.equal((await page.textContent('#btn-save-settings')).trim(), 'saveSave Settings');

      // Unticked: disable; a failing switch does not stop the save.
      await page.uncheck('#autostart-toggle');
      host.answer('plugin:autostart|disable', async () => { throw 'no autostart folder'; });
      await page.click('#btn-save-settings');
      await eventually(async () => assert.equal((await toastTexts(page)).length, 2));
      assert.equal((await toastTexts(page))[1], 'Settings saved successfully!');
      assert.equal(host.callsOf('plugin:autostart|disable').length, 1);
    });
  });

  test('Save Settings failures: the save and the fresh read both stop with a toast', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')] });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page, consoleLines }) => {
      await bootDone({ page, host });
      await page.click('#nav-settings');
      await page.check('#notifications-toggle');
      host.answer('save_settings', async () => { throw 'Failed to write settings: read-only'; });
      await page.click('#btn-save-settings');
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to save settings: Failed to write settings: read-only']));
      assert.equal(host.callsOf('plugin:autostart|enable').length + host.callsOf('plugin:autostart|disable').length, 0);

      host.answer('get_settings', async () => { throw 'poisoned lock: another task failed inside'; });
      const saves = host.callsOf('save_settings').length;
      await page.click('#btn-save-settings');
      await eventually(async () => assert.equal((await toastTexts(page)).at(-1), 'Failed to save settings: poisoned lock: another task failed inside'));
      assert.equal(host.callsOf('save_settings').length, saves);
      assert.equal(await page.isDisabled('#btn-save-settings'), false);
      assert.ok(!consoleLines.some((l) => l.startsWith('Failed to update autostart setting')));
    });
  });

  test('Logs: newest first with icons and fields as text; Clear Logs empties at once', async () => {
    const logs = [
      { order_id: 0, order_number: 'Order #1', printed_at: '2025-03-01 09:00:00', printer_name: 'Front', status: 'success', message: 'Printed' },
      { order_id: 0, order_number: '<script>x()</script>', printed_at: '2025-03-01 09:05:00', printer_name: '<b>Back</b>', status: 'error', message: 'Job <i>failed</i>' },
      { order_id: 0, order_number: 'Odd', printed_at: '2025-03-01 09:06:00', printer_name: 'Front', status: 'pending', message: '' },
    ];
    // No printer: no broker link, whose events would add entries of their own.
    const host = new FakeHost({ settings: { ...SIGNED_IN, selected_printers: [] }, logs });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#nav-logs');
      await eventually(async () => assert.equal(host.callsOf('get_print_logs').length, 2));
      const items = await page.$$eval('#logs-list .log-item', (els) => els.map((el) => [
        el.querySelector('.log-icon').textContent, el.querySelector('.log-title').textContent,
        el.querySelector('.log-meta').innerText.replace(/\s+/g, ' '), el.querySelector('.log-message').textContent,
      ]));
      assert.deepEqual(items, [
        ['error_outline', 'Odd', '🕒 2025-03-01 09:06:00 🖨️ Front', ''],
        ['error_outline', '<script>x()</script>', '🕒 2025-03-01 09:05:00 🖨️ <b>Back</b>', 'Job <i>failed</i>'],
        ['check_circle', 'Order #1', '🕒 2025-03-01 09:00:00 🖨️ Front', 'Printed'],
      ]);
      assert.equal(await page.locator('#logs-list script, #logs-list b, #logs-list i').count(), 0);

      host.answer('clear_print_logs', async () => { throw 'Failed to write settings: denied'; });
      await page.click('#btn-clear-logs');
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to clear logs: Failed to write settings: denied']));
      assert.equal(await page.locator('#logs-list .log-item').count(), 3);

      host.overrides.delete('clear_print_logs');
      await page.click('#btn-clear-logs');
      await eventually(async () => assert.equal((await toastTexts(page)).at(-1), 'Print logs cleared'));
      assert.deepEqual(host.logs, []);
      await eventually(async () => assert.equal((await page.textContent('#logs-list')).trim(), 'historyNo print logs available.'));
    });
  });

  test('Logs redraws: a full log that moves on keeps its items; any other log is drawn anew', async () => {
    const entry = (i, extra = {}) => ({
      order_id: 0, order_number: `Order #${i}`, printed_at: `2025-03-01 10:${String(i % 60).padStart(2, '0')}:00`,
      printer_name: 'Front', status: i % 7 === 0 ? 'error' : 'success', message: `Message ${i}`, ...extra,
    });
    const host = new FakeHost({ settings: { ...SIGNED_IN, selected_printers: [] }, logs: Array.from({ length: 200 }, (_, i) => entry(i)) });
    const shown = (page) => page.$$eval('#logs-list > *', (els) => els.map((el) => el.querySelector('.log-title')?.textContent ?? el.textContent.trim()));
    const titles = (logs) => logs.slice().reverse().map((l) => l.order_number);
    const redraw = async (page) => {
      const before = host.callsOf('get_print_logs').length;
      await page.click('#nav-dashboard');
      await page.click('#nav-logs');
      await eventually(() => assert.equal(host.callsOf('get_print_logs').length, before + 1));
    };
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await redraw(page);
      assert.deepEqual(await shown(page), titles(host.logs));
      await page.evaluate(() => { window.seenItems = new Set(document.querySelectorAll('#logs-list > .log-item')); });
      const kept = () => page.$$eval('#logs-list > .log-item', (els) => els.map((el) => window.seenItems.has(el)));

      // Two jobs ended: two entries in, the two oldest out, as the host's cap does it.
      host.logs.push(entry(200), entry(201, { message: 'Message 201 <b>x</b>' }));
      host.logs.splice(0, 2);
      await redraw(page);
      await eventually(async () => assert.deepEqual(await shown(page), titles(host.logs)));
      assert.deepEqual(await kept(page), [false, false, ...Array(198).fill(true)]);
      assert.equal(await page.textContent('#logs-list > .log-item .log-message'), 'Message 201 <b>x</b>');

      // An entry in the middle differs (the file was replaced): everything is drawn again, in order.
      host.logs[100] = entry(100, { message: 'changed' });
      await page.evaluate(() => { window.seenItems = new Set(document.querySelectorAll('#logs-list > .log-item')); });
      await redraw(page);
      await eventually(async () => assert.deepEqual(await shown(page), titles(host.logs)));
      assert.deepEqual(await kept(page), Array(200).fill(false));

      // Emptied, then a short log of equal entries: the empty state, then exactly those.
      host.logs = [];
      await redraw(page);
      await eventually(async () => assert.deepEqual(await shown(page), ['historyNo print logs available.']));
      host.logs = [entry(1), entry(1), entry(1)];
      await redraw(page);
      assert.deepEqual(await shown(page), titles(host.logs));
      host.logs.push(entry(1));
      await redraw(page);
      assert.deepEqual(await shown(page), titles(host.logs));

      // Redraws asked for while one is under way wait for it and share one more, which reads the log as it
      // is by then.
      const held = [];
      host.answer('get_print_logs', () => new Promise((resolve) => held.push(resolve)));
      const first = host.callsOf('get_print_logs').length;
      await page.click('#nav-dashboard');
      await page.click('#nav-logs');
      await host.waitForCall('get_print_logs', first + 1);
      host.logs = [entry(300)];
      for (let i = 0; i < 3; i++) {
        await page.click('#nav-dashboard');
        await page.click('#nav-logs');
      }
      await hostCaughtUp(page);
      assert.equal(host.callsOf('get_print_logs').length, first + 1);
      held.shift()([entry(299)]);
      await host.waitForCall('get_print_logs', first + 2);
      assert.equal(held.length, 1);
      held.shift()(host.defaults.get_print_logs());
      await eventually(async () => assert.deepEqual(await shown(page), ['Order #300']));
      await hostCaughtUp(page);
      assert.equal(host.callsOf('get_print_logs').length, first + 2);
    });
  });

  test('Open Web Dashboard sends the credentials encoded, or asks to sign in first', async () => {
    const host = new FakeHost({ settings: { ...SIGNED_IN, broker_client_id: 'client a&b', socket_token: 't/k=?' }, printers: [printer('Front')] });
    await withConsole({ host, storage: RAN_BEFORE, config: { siteOrigin: 'https://shop.orvanel.example/' } }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#btn-open-web-dashboard');
      const call = await host.waitForCall('open_url');
      assert.deepEqual(call.args, { url: 'https://shop.orvanel.example/?tq_sso_user=client%20a%26b&tq_sso_token=t%2Fk%3D%3F' });

      host.answer('open_url', async () => { throw 'no handler for https'; });
      await page.click('#btn-open-web-dashboard');
      await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to open dashboard: no handler for https']));

      host.settings.socket_token = '';
      await page.click('#btn-open-web-dashboard');
      await eventually(async () => assert.equal((await toasts(page)).length, 2));
      assert.deepEqual((await toasts(page))[1], { type: 'warning', icon: '⚠️', text: 'Please sign in first.', removing: false });
      assert.equal(host.callsOf('open_url').length, 2);
    });
  });

  test('toasts: icons per type, close at once, fade after 4000 ms and leave 300 ms later', async () => {
    const host = new FakeHost({ settings: { ...SIGNED_IN, socket_token: '' }, printers: [printer('Front'), printer('Back')] });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await page.click('#btn-open-web-dashboard');
      await eventually(async () => assert.equal((await toasts(page)).length, 1));
      await page.clock.runFor(1000);
      await page.click('#nav-printer');
      await eventually(async () => assert.equal(await page.locator('.printer-card').count(), 2));
      await page.click('.printer-card >> nth=1');
      await eventually(async () => assert.equal((await toasts(page)).length, 2));
      assert.deepEqual((await toasts(page)).map((t) => [t.type, t.icon]), [['warning', '⚠️'], ['success', '✅']]);
      // The newest stands on top.
      const [first, second] = await page.$$eval('.toast', (els) => els.map((el) => el.getBoundingClientRect().top));
      assert.ok(second < first);
      await page.clock.runFor(2990);
      assert.equal((await toasts(page)).some((t) => t.removing), false);
      await page.clock.runFor(20);
      assert.deepEqual((await toasts(page)).map((t) => t.removing), [true, false]);
      await page.clock.runFor(300);
      assert.deepEqual(await toastTexts(page), ['Selected printer: Back']);
      await page.clock.runFor(700);
      assert.equal((await toasts(page))[0].removing, true);
      await page.click('.toast-close');
      assert.deepEqual(await toastTexts(page), []);
    });
  });

  test('navigation marks one item and one page; Logs and Printers reload on entry', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')] });
    await withConsole({ host, storage: RAN_BEFORE, broker: true }, async ({ page, broker }) => {
      await bootDone({ page, host });
      await broker.message('register');
      for (const [nav, pageId] of [['logs', 'logs'], ['settings', 'settings'], ['printer', 'printer'], ['dashboard', 'dashboard']]) {
        const logs = host.callsOf('get_print_logs').length;
        const scans = host.callsOf('list_printers').length;
        await page.click(`#nav-${nav}`);
        assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.id)), [`nav-${nav}`]);
        assert.deepEqual(await page.$$eval('.page.active', (els) => els.map((e) => e.id)), [`page-${pageId}`]);
        assert.equal(await page.locator('.page:visible').count(), 1);
        if (nav === 'logs') await host.waitForCall('get_print_logs', logs + 1);
        if (nav === 'printer') await host.waitForCall('list_printers', scans + 1);
        await hostCaughtUp(page);
        assert.equal(host.callsOf('get_print_logs').length - logs, nav === 'logs' ? 1 : 0, `logs on ${nav}: ${host.names()}`);
        assert.equal(host.callsOf('list_printers').length - scans, nav === 'printer' ? 1 : 0, `scans on ${nav}: ${host.names()}`);
      }
      await page.click('#btn-quick-settings');
      assert.equal(await visible(page, '#page-settings'), true);
    });
  });
});

describe('look', () => {
  test('icons: 24px unless stated, measured as drawn', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')] });
    host.answer('list_printers', () => deferred().promise); // the Printers page keeps its empty state
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await host.waitForCall('list_printers');
      await page.evaluate(() => document.fonts.load('24px "Material Icons Outlined"', 'print'));
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.className = 'material-icons-outlined icon-probe';
        probe.textContent = 'print';
        document.body.append(probe);
      });
      // The page to show, the icons, their size, their names.
      const cases = [
        ['dashboard', 'body > .icon-probe', 24, ['print']], // an icon with no size of its own
        ['dashboard', '.nav-item .material-icons-outlined', 18, ['dashboard', 'print', 'settings', 'history']],
        ['dashboard', '.btn-logout .material-icons-outlined', 18, ['logout']],
        ['dashboard', '#page-dashboard .card-title .material-icons-outlined', 20, ['schedule', 'bolt']],
        ['dashboard', '#recent-activity-list .empty-state .material-icons-outlined', 40, ['inbox']],
        ['dashboard', '.stat-icon', 36, ['settings_input_antenna', 'fingerprint', 'local_printshop', 'print']],
        ['dashboard', '#page-dashboard .btn .material-icons-outlined', 16, ['print', 'settings', 'open_in_new']],
        ['printer', '#printers-grid .empty-state .material-icons-outlined', 40, ['print']],
        ['settings', '.group-label .material-icons-outlined', 16, ['desktop_windows', 'notifications']],
        ['settings', '#btn-save-settings .material-icons-outlined', 16, ['save']],
        ['logs', '#logs-list .empty-state .material-icons-outlined', 40, ['history']],
      ];
      for (const [pageName, selector, size, names] of cases) {
        await page.click(`#nav-${pageName}`);
        if (pageName === 'logs') {
          await page.click('#btn-clear-logs');
          await eventually(async () => assert.equal(await page.locator('#logs-list .empty-state').count(), 1));
        }
        const icons = await page.$$eval(selector, (els) => els.map((el) => {
          const r = el.getBoundingClientRect();
          return { text: el.textContent, font: getComputedStyle(el).fontSize, box: [r.width, r.height] };
        }));
        assert.deepEqual(icons.map((i) => i.text), names, selector);
        for (const icon of icons) {
          // One square glyph of its size: the ligature took, and nothing scales the icon.
          assert.deepEqual([icon.font, icon.box], [`${size}px`, [size, size]], `${selector} ${icon.text}`);
        }
      }
    });
  });

  test('at 600 x 300 with a 63-character computer name every sidebar element can be scrolled to', async () => {
    const name = 'front-office-workstation-' + 'x'.repeat(38);
    assert.equal(name.length, 63);
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')], computerName: name });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      await eventually(async () => assert.equal(await page.textContent('#computer-name-label'), `💻 ${name}`));
      await page.setViewportSize({ width: 600, height: 300 });
      try {
        const parts = ['.sidebar-header', '#nav-dashboard', '#nav-printer', '#nav-settings', '#nav-logs', '#btn-logout',
          '#computer-name-label', '.app-version'];
        const place = (selector) => page.$eval(selector, (el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { top: r.top, bottom: r.bottom, reachable: el === hit || el.contains(hit) };
        });
        // The footer starts out below the window: the case needs the sidebar to scroll.
        assert.ok((await place('.app-version')).top >= 300, 'the sidebar fits without scrolling');
        for (const selector of parts) {
          await page.$eval(selector, (el) => el.scrollIntoView({ block: 'nearest', behavior: 'instant' }));
          const at = await place(selector);
          assert.ok(at.top >= 0 && at.bottom <= 300 && at.reachable, `${selector}: ${JSON.stringify(at)}`);
        }
        assert.equal(await page.textContent('.app-version'), 'Orvanel Client v1.0.0');
        // The document itself never scrolls; only the sidebar did.
        assert.deepEqual(await page.evaluate(() => [document.scrollingElement.scrollTop, window.scrollY]), [0, 0]);
        assert.ok(await page.$eval('#sidebar', (el) => el.scrollTop > 0));
      } finally {
        await page.setViewportSize({ width: 1100, height: 760 });
      }
    });
  });
});
