// The console page in headless Chromium against a fake host: the boot, signed out and signed in, and the
// Printers page (cards, selection, scans).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, toastTexts, visible, hostCaughtUp, sockets } from './support/console-page.mjs';
import { consolePerFile, SIGNED_IN, RAN_BEFORE } from './support/console-case.mjs';

const { shared, withConsole } = consolePerFile();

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
