// The console page in headless Chromium against a fake host: Settings, Logs, the web dashboard link, toasts
// and navigation between the pages.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, toastTexts, visible, hostCaughtUp } from './support/console-page.mjs';
import { consolePerFile, SIGNED_IN, RAN_BEFORE } from './support/console-case.mjs';

const { withConsole } = consolePerFile();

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
