// The console's broker link in headless Chromium: a real WebSocket broker on loopback, a fake host, and
// Playwright's clock for the heartbeat, the watchdog and the reconnect delays.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker } from './support/broker.mjs';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, hostCaughtUp, sockets, sessionPerFile } from './support/console-page.mjs';

const shared = sessionPerFile();

const SITE = 'https://orvanel.example';
const RAN_BEFORE = { has_run_before: 'true' };
const signedIn = (extra = {}) => ({ broker_client_id: 'client_abc', socket_token: 'tok', selected_printers: ['Front'], ...extra });

async function withLink({ host, config = {}, broker: brokerOptions = {}, ...options }, body) {
  const broker = await startBroker(brokerOptions);
  try {
    const con = await shared.session.load({ host, storage: RAN_BEFORE, config: { brokerUrl: broker.url, ...config }, ...options });
    await body({ ...con, broker });
    assert.deepEqual(con.pageErrors, [], 'the page threw');
  } finally {
    await broker.close();
  }
}

// The link must come back exactly `delay` ms (page clock) after the close that has just been logged.
async function reconnectsAfter(page, broker, delay) {
  const handshakes = broker.handshakes;
  const { opened } = await sockets(page);
  const next = broker.connections.length + 1;
  await page.clock.runFor(delay - 1);
  assert.equal((await sockets(page)).opened, opened, `no reconnect before ${delay} ms`);
  assert.equal(broker.handshakes, handshakes, `no reconnect before ${delay} ms`);
  await page.clock.runFor(1);
  const conn = await broker.connection(next);
  await broker.message('register', { connection: conn });
  return conn;
}

const entries = (host) => host.callsOf('add_log_entry').map((c) => [c.args.orderNumber, c.args.status, c.args.message, c.args.printerName]);
const statusHtml = (page) => page.$eval('#dash-status', (el) => el.innerHTML);
const ONLINE = '<span class="pulse-dot"></span>Online';
const OFFLINE = '<span class="pulse-dot stopped"></span>Offline';

describe('opening the link', () => {
  test('socket address, open entries, register message and Online', async () => {
    const host = new FakeHost({
      settings: signedIn({ broker_client_id: 'client x/y', socket_token: 'a b&c=d' }),
      printers: [printer('Front', { is_default: true }), printer('Back <i>2</i>', { status: 'Offline' })],
      computerName: 'till-2.local',
    });
    await withLink({ host }, async ({ page, broker, consoleLines }) => {
      const conn = await broker.connection(1);
      assert.equal(conn.url, '/tq-broker/?client_id=client%20x%2Fy&token=a%20b%26c%3Dd');
      const register = await broker.message('register');
      assert.equal(register.text, '{"type":"register","client_id":"client x/y","computer_name":"till-2","printers":['
        + '{"name":"Front","is_default":true,"id":"Front","status":"Idle","page_width":null,"page_height":null},'
        + '{"name":"Back <i>2</i>","is_default":false,"id":"Back <i>2</i>","status":"Offline","page_width":null,"page_height":null}]}');
      assert.deepEqual(entries(host), [
        ['Cloud Connection', 'success', `Connected successfully to ${SITE}`, 'Cloud Server'],
        ['Cloud Sync', 'success', 'Registering device with 2 printers.', 'Cloud Server'],
      ]);
      assert.equal(await statusHtml(page), ONLINE);
      assert.ok(consoleLines.includes(`Connecting to Cloud Server: ${SITE} (Client: client x/y)`), consoleLines.join('\n'));
      assert.ok(consoleLines.includes(`Connected to Cloud ${SITE}`));
      // The address the host gave is stored and kept in the hidden field.
      await eventually(() => assert.equal(host.settings.broker_url, broker.url));
      assert.equal(await page.inputValue('#broker-url'), broker.url);
      assert.equal(broker.frames.length, 1);
    });
  });

  test('registration falls back on the last scan; a failed open step skips register and is logged', async () => {
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front'), printer('Back')] });
    await withLink({ host }, async ({ page, broker }) => {
      // Hold the first open until the boot's own scan has filled the scanned list.
      await broker.until(() => broker.handshakes === 1, 'first handshake');
      const held = deferred();
      broker.hold = held.promise;
      const conn1 = await broker.connection(1);
      await broker.message('register', { connection: conn1 });
      conn1.socket.close(4001, 'again');
      await host.waitForCall('list_printers', 2);
      host.answer('list_printers', async () => { throw 'spooler unavailable'; });
      // The close handler schedules the reconnect; the clock may only move once it has run.
      await eventually(() => assert.ok(entries(host).some((e) => e[2] === 'Connection closed: again')));
      await page.clock.runFor(5000);
      await broker.until(() => broker.handshakes === 2, 'second handshake');
      held.resolve();
      const conn2 = await broker.connection(2);
      const register = await broker.message('register', { connection: conn2 });
      assert.deepEqual(JSON.parse(register.text).printers.map((p) => p.name), ['Front', 'Back']);
      assert.deepEqual(entries(host).slice(-4), [
        ['Cloud Connection', 'error', 'Connection closed: again', 'Cloud Server'],
        ['Cloud Connection', 'success', `Connected successfully to ${SITE}`, 'Cloud Server'],
        ['Printer Scan Error', 'error', 'list_printers failed: spooler unavailable', 'Cloud Server'],
        ['Cloud Sync', 'success', 'Registering device with 2 printers.', 'Cloud Server'],
      ]);

      // A failing entry ends the sequence before register.
      host.answer('add_log_entry', async (args) => {
        if (args.orderNumber === 'Cloud Sync') throw 'Failed to write settings: disk full';
        return host.defaults.add_log_entry(args);
      });
      conn2.socket.close();
      await eventually(() => assert.equal(entries(host).at(-1)[2], 'Connection closed: No specific reason given'));
      const { sent } = await sockets(page);
      await page.clock.runFor(5000);
      const conn3 = await broker.connection(3);
      await eventually(() => assert.deepEqual(entries(host).at(-1), ['Cloud Connection', 'error', 'Connection error: Failed to write settings: disk full', 'Cloud Server']));
      await hostCaughtUp(page);
      assert.equal((await sockets(page)).sent, sent);
      assert.equal(conn3.frames.length, 0);
    });
  });

  test('with no scan to fall back on and no computer name, register carries an empty list and "Unknown Computer"', async () => {
    const host = new FakeHost({ settings: signedIn() });
    host.answer('list_printers', async () => { throw 'no spooler'; });
    host.answer('get_computer_name', async () => { throw 'no name'; });
    await withLink({ host }, async ({ broker, consoleLines }) => {
      const register = await broker.message('register');
      assert.equal(register.text, '{"type":"register","client_id":"client_abc","computer_name":"Unknown Computer","printers":[]}');
      assert.ok(entries(host).some((e) => e[2] === 'Registering device with 0 printers.'));
      assert.ok(consoleLines.includes('Failed to get computer name: no name'));
      assert.ok(consoleLines.includes('list_printers failed: no spooler'));
    });
  });
});

describe('keeping the link', () => {
  test('heartbeat every 25 s, watchdog closes a silent link after 10 s, any frame disarms it', async () => {
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    await withLink({ host }, async ({ page, broker, consoleLines }) => {
      const conn = await broker.connection(1);
      await broker.message('register');
      const { sent } = await sockets(page);
      await page.clock.runFor(24999);
      assert.equal((await sockets(page)).sent, sent, 'a frame before 25 s');
      assert.equal(broker.messagesOf('ping').length, 0);
      // Each pong must reach the page before its clock moves on, or the watchdog would fire.
      const pongReached = async (received) => eventually(async () => assert.ok((await sockets(page)).received > received));
      let { received } = await sockets(page);
      await page.clock.runFor(1);
      const ping = await broker.message('ping');
      assert.equal(ping.text, '{"type":"ping"}');
      await pongReached(received);
      const closes = (await sockets(page)).closed;
      await page.clock.runFor(10000);
      assert.equal((await sockets(page)).closed, closes);
      assert.equal(conn.closed, null);
      ({ received } = await sockets(page));
      await page.clock.runFor(15000);
      await broker.until(() => broker.messagesOf('ping').length === 2, 'second ping');
      await pongReached(received);

      // A frame that is not JSON still counts as life.
      broker.autoPong = false;
      await page.clock.runFor(25000);
      await broker.until(() => broker.messagesOf('ping').length === 3, 'third ping');
      broker.send(conn, 'this is not json');
      await eventually(() => assert.ok(consoleLines.some((l) => l.startsWith('Failed to handle WebSocket message:'))));
      await page.clock.runFor(10000);
      assert.equal((await sockets(page)).closed, closes);
      assert.equal(conn.closed, null);

      // Silence after a ping: the watchdog closes the link, which then reconnects after 5 s.
      await page.clock.runFor(15000);
      await broker.until(() => broker.messagesOf('ping').length === 4, 'fourth ping');
      await page.clock.runFor(9999);
      assert.equal((await sockets(page)).closed, closes);
      assert.equal(conn.closed, null);
      await page.clock.runFor(1);
      await broker.until(() => conn.closed, 'the watchdog close');
      assert.ok(consoleLines.includes('No response from broker — link is dead, forcing reconnect'));
      await eventually(async () => assert.equal(await statusHtml(page), OFFLINE));
      await eventually(() => assert.deepEqual(entries(host).at(-1), ['Cloud Connection', 'error', 'Connection closed: No specific reason given', 'Cloud Server']));
      const conn2 = await reconnectsAfter(page, broker, 5000);
      assert.equal(conn2.url, conn.url);
      await eventually(async () => assert.equal(await statusHtml(page), ONLINE));
    });
  });

  test('a broker error shows its toast, logs it, and the next reconnect waits 60 s until an open resets it', async () => {
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    await withLink({ host }, async ({ page, broker, consoleLines }) => {
      const conn1 = await broker.connection(1);
      await broker.message('register');
      broker.send(conn1, { type: 'error', message: 'Device limit <b>reached</b>', code: 'connection_limit' });
      await eventually(async () => assert.deepEqual((await toasts(page)).map((t) => [t.type, t.text]), [['error', 'Device limit <b>reached</b>']]));
      assert.equal(await statusHtml(page), OFFLINE);
      await eventually(() => assert.deepEqual(entries(host).at(-1), ['Cloud Connection', 'error', 'Device limit <b>reached</b>', 'Cloud Server']));
      assert.ok(consoleLines.includes('Cloud error: Device limit <b>reached</b>'));
      // The console waits for the broker's close.
      await hostCaughtUp(page);
      assert.equal((await sockets(page)).closed, 0);
      assert.equal(conn1.closed, null);
      conn1.socket.close(4008, 'limit');
      await eventually(() => assert.equal(entries(host).at(-1)[2], 'Connection closed: limit'));
      const conn2 = await reconnectsAfter(page, broker, 60000);

      // No message at all: the fixed text. The delay is 60 s again after this close.
      broker.send(conn2, { type: 'error' });
      await eventually(async () => assert.equal((await toasts(page)).at(-1).text, 'Connection rejected by cloud server'));
      await eventually(() => assert.deepEqual(entries(host).at(-1), ['Cloud Connection', 'error', 'Connection rejected by cloud server', 'Cloud Server']));
      broker.send(conn2, { type: 'error', message: '' });
      await eventually(() => assert.equal(consoleLines.filter((l) => l === 'Cloud error: Connection rejected by cloud server').length, 2));
      assert.deepEqual((await toasts(page)).map((t) => t.text), ['Connection rejected by cloud server', 'Connection rejected by cloud server']);
      conn2.socket.close();
      await eventually(() => assert.equal(entries(host).at(-1)[2], 'Connection closed: No specific reason given'));
      const conn3 = await reconnectsAfter(page, broker, 60000);

      // That open reset the delay to 5 s.
      conn3.socket.close(1000, 'restart');
      await eventually(() => assert.equal(entries(host).at(-1)[2], 'Connection closed: restart'));
      await reconnectsAfter(page, broker, 5000);
    });
  });

  test('the late close of a replaced socket leaves the new link, its state and its heartbeat alone', async () => {
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    await withLink({ host, broker: { autoPong: false } }, async ({ page, broker, consoleLines }) => {
      const conn1 = await broker.connection(1);
      await broker.message('register', { connection: conn1 });
      await page.click('#nav-printer');
      await host.waitForCall('list_printers', 3);
      // The broker stops reading: the watchdog's close stays unanswered and the socket stays closing.
      conn1.tcp.pause();
      await page.clock.runFor(35000);
      await eventually(() => assert.ok(consoleLines.includes('No response from broker — link is dead, forcing reconnect')));
      // A scan hands the settings over again: a closing socket is replaced at once.
      await page.click('#btn-scan-printers');
      const conn2 = await broker.connection(2);
      await broker.message('register', { connection: conn2 });
      await eventually(async () => assert.equal(await statusHtml(page), ONLINE));
      conn1.tcp.resume();
      await broker.until(() => conn1.closed, 'the old socket to close');
      await eventually(() => assert.ok(entries(host).some((e) => e[2].startsWith('Connection closed'))));
      await hostCaughtUp(page);
      assert.equal(await statusHtml(page), ONLINE);
      await page.clock.runFor(25000);
      await broker.message('ping', { connection: conn2 });
      assert.equal((await sockets(page)).opened, 2);
      assert.equal(broker.connections.length, 2);
    });
  });

  test('an unreachable broker logs error and close per attempt and retries every 5 s', async () => {
    const gone = await startBroker();
    const url = gone.url;
    await gone.close();
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    const con = await shared.session.load({ host, storage: RAN_BEFORE, config: { brokerUrl: url } });
    const attempt = [
      ['Cloud Connection', 'error', `Connection error encountered on ${SITE}`, 'Cloud Server'],
      ['Cloud Connection', 'error', 'Connection closed: No specific reason given', 'Cloud Server'],
    ];
    await eventually(() => assert.deepEqual(entries(host), attempt));
    await eventually(async () => assert.equal(await statusHtml(con.page), OFFLINE));
    await eventually(() => assert.ok(host.callsOf('get_print_logs').length >= 3));
    await con.page.clock.runFor(5000);
    await eventually(() => assert.deepEqual(entries(host), [...attempt, ...attempt]));
    assert.ok(con.consoleLines.some((l) => l.startsWith('WebSocket error:')));
    assert.deepEqual(con.pageErrors, []);
  });
});

describe('following the settings', () => {
  test('one socket per parameters; new parameters replace it at once; sign-out closes it for good', async () => {
    const host = new FakeHost({ settings: signedIn({ socket_token: '' }), printers: [printer('Front')] });
    const held = deferred();
    await withLink({ host, broker: { hold: held.promise } }, async ({ page, broker, consoleLines }) => {
      await broker.until(() => broker.handshakes === 1, 'first handshake');
      await eventually(async () => assert.equal(await statusHtml(page), '<span class="pulse-dot connecting"></span>Connecting'));
      // A scan hands the same settings over again while the socket is still connecting.
      await page.click('#nav-printer');
      await host.waitForCall('list_printers', 2);
      await eventually(async () => assert.equal(await page.isDisabled('#btn-scan-printers'), false));
      assert.equal((await sockets(page)).opened, 1);
      assert.equal(broker.handshakes, 1);
      held.resolve();
      const conn1 = await broker.connection(1);
      assert.ok(conn1.url.endsWith('?client_id=client_abc&token='), conn1.url);
      await broker.message('register');

      // Save Settings with another client id: the old socket goes, quietly, and a new one opens at once.
      await page.click('#nav-settings');
      await page.evaluate(() => { document.getElementById('broker-client-id').value = ' client_new '; });
      await page.click('#btn-save-settings');
      const conn2 = await broker.connection(2);
      assert.ok(conn2.url.includes('client_id=client_new&token='), conn2.url);
      await broker.until(() => conn1.closed, 'the old socket to close');
      await broker.message('register', { connection: conn2 });
      assert.equal(entries(host).filter((e) => e[2].startsWith('Connection closed')).length, 0);

      await page.click('#btn-logout');
      await broker.until(() => conn2.closed, 'the sign-out close');
      await eventually(async () => assert.equal(await page.locator('#login-container').isVisible(), true));
      assert.equal(await statusHtml(page), OFFLINE);
      await page.clock.runFor(60000);
      await hostCaughtUp(page);
      assert.equal((await sockets(page)).opened, 2);
      assert.equal(broker.connections.length, 2);
      assert.equal(entries(host).filter((e) => e[2].startsWith('Connection closed')).length, 0);
      assert.ok(consoleLines.includes('Disconnected from Cloud Broker'));
    });
  });

  test('no selected printer or a malformed address opens nothing', async () => {
    const host = new FakeHost({ settings: signedIn({ selected_printers: [] }) });
    await withLink({ host }, async ({ page, broker }) => {
      await bootDone({ page, host });
      assert.equal((await sockets(page)).opened, 0);
      assert.equal(broker.handshakes, 0);
      assert.equal(await statusHtml(page), OFFLINE);
    });
    const bad = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    const con = await shared.session.load({ host: bad, storage: RAN_BEFORE, config: { brokerUrl: 'ftp://127.0.0.1/tq-broker/' } });
    await eventually(() => assert.ok(con.consoleLines.some((l) => l.startsWith('Failed to create WebSocket:')), con.consoleLines.join('\n')));
    await eventually(async () => assert.equal(await statusHtml(con.page), OFFLINE));
    await con.page.clock.runFor(60000);
    await hostCaughtUp(con.page);
    assert.deepEqual(entries(bad), []);
    assert.deepEqual(con.pageErrors, []);
  });
});

describe('print jobs', () => {
  test('overlapping jobs answer in the order their printing ends, each once, on the open link', async () => {
    const host = new FakeHost({ settings: signedIn({ enable_notifications: true }), printers: [printer('Front')] });
    const pending = new Map();
    host.answer('print_raw_job', (args) => {
      if (typeof args.jobId !== 'string' || !args.jobId.startsWith('hold-')) return host.defaults.print_raw_job(args);
      const job = deferred();
      pending.set(args.jobId, job);
      return job.promise;
    });
    await withLink({ host, notificationPermission: 'granted' }, async ({ page, broker }) => {
      const conn = await broker.connection(1);
      await broker.message('register');
      const job = (id, title, extra = {}) => ({ type: 'print_job', job_id: id, title, content_type: 'raw_base64', content: 'QUJD', ...extra });
      broker.send(conn, job('hold-a', 'Order <b>A</b>', { printer_name: 'Front', extra_field: 1 }));
      broker.send(conn, job('hold-b', 'Order B', { printer_name: '' }));
      broker.send(conn, job('hold-c', 'Order C', { printer_name: null }));
      broker.send(conn, job('hold-d', 'Order D'));
      await host.waitForCall('print_raw_job', 4);
      assert.deepEqual(host.callsOf('print_raw_job').map((c) => c.args), [
        { jobId: 'hold-a', title: 'Order <b>A</b>', contentType: 'raw_base64', content: 'QUJD', printerName: 'Front' },
        { jobId: 'hold-b', title: 'Order B', contentType: 'raw_base64', content: 'QUJD', printerName: null },
        { jobId: 'hold-c', title: 'Order C', contentType: 'raw_base64', content: 'QUJD', printerName: null },
        { jobId: 'hold-d', title: 'Order D', contentType: 'raw_base64', content: 'QUJD', printerName: null },
      ]);
      assert.deepEqual(await page.evaluate(() => window.__notifications), ['Order <b>A</b>', 'Order B', 'Order C', 'Order D']
        .map((t) => ({ title: 'Orvanel', body: `New print job: ${t}`, icon: 'icons/128x128.png' })));
      // Recent Activity lines wait a moment, so that a quick job repaints the window once, after its status;
      // a job still printing then shows its line anyway, in arrival order.
      const shownActivity = () => page.$$eval('#recent-activity-list .activity-text', (els) => els.map((el) => el.textContent));
      assert.deepEqual(await shownActivity(), []);
      await page.clock.runFor(150);
      await eventually(async () => assert.deepEqual(await shownActivity(),
        ['Order D', 'Order C', 'Order B', 'Order <b>A</b>'].map((t) => `Received job: ${t}`)));

      pending.get('hold-b').resolve({ order_id: 0, order_number: 'Order B', printed_at: '', printer_name: 'Front', status: 'success', message: 'Printed B on Front' });
      await broker.message('print_status');
      pending.get('hold-a').reject('Failed to print Order <b>A</b> on Front: out of paper');
      await broker.until(() => broker.messagesOf('print_status').length === 2, 'two statuses');
      assert.deepEqual(broker.messagesOf('print_status').map((f) => f.text), [
        '{"type":"print_status","job_id":"hold-b","status":"success","message":"Printed B on Front"}',
        '{"type":"print_status","job_id":"hold-a","status":"error","message":"Failed to print Order <b>A</b> on Front: out of paper"}',
      ]);
      await page.clock.runFor(150);
      await eventually(async () => assert.equal(await page.textContent('#dash-printed'), '1'));

      // A numeric job id fails in the command bridge; the status carries the same number.
      broker.send(conn, job(5, 'Order E'));
      await broker.until(() => broker.messagesOf('print_status').length === 3, 'a third status');
      assert.equal(broker.messagesOf('print_status')[2].text,
        '{"type":"print_status","job_id":5,"status":"error","message":"invalid args `jobId` for command `print_raw_job`: invalid type: integer `5`, expected a string"}');

      await page.clock.runFor(150);
      const activity = await page.$$eval('#recent-activity-list .activity-item', (els) => els.map((el) => [
        el.querySelector('.activity-icon').textContent, el.querySelector('.activity-text').textContent, el.querySelector('.activity-time').textContent]));
      assert.deepEqual(activity.map((a) => a.slice(0, 2)), [
        ['❌', 'Print failed: invalid args `jobId` for command `print_raw_job`: invalid type: integer `5`, expected a string'],
        ['🖨️', 'Received job: Order E'],
        ['❌', 'Print failed: Failed to print Order <b>A</b> on Front: out of paper'],
        ['✅', 'Printed successfully: Order B'],
        ['🖨️', 'Received job: Order D'],
        ['🖨️', 'Received job: Order C'],
        ['🖨️', 'Received job: Order B'],
        ['🖨️', 'Received job: Order <b>A</b>'],
      ]);
      assert.ok(activity.every((a) => /^\d{1,2}:\d{2}:\d{2}\s(AM|PM)$/.test(a[2])), activity.map((a) => a[2]).join());
      assert.equal(await page.locator('#recent-activity-list b').count(), 0);
      assert.equal(await page.textContent('#dash-printed'), '1');
      // Each finished job redraws the Logs list.
      const redraws = host.callsOf('get_print_logs').length;

      // The link drops while C prints: its status is dropped. D ends on the new link and goes there.
      conn.socket.terminate();
      await eventually(() => assert.equal(entries(host).at(-1)[2], 'Connection closed: No specific reason given'));
      pending.get('hold-c').resolve({ message: 'Printed C' });
      await eventually(async () => {
        await page.clock.runFor(150);
        assert.equal(await page.textContent('#dash-printed'), '2');
      });
      await page.clock.runFor(5000);
      const conn2 = await broker.connection(2);
      await broker.message('register', { connection: conn2 });
      pending.get('hold-d').resolve({ message: 'Printed D' });
      await broker.message('print_status', { connection: conn2 });
      // Every frame the page sent has reached the broker, and every call the host.
      await eventually(async () => assert.equal(broker.frames.length, (await sockets(page)).sent));
      await hostCaughtUp(page);
      assert.deepEqual(broker.messagesOf('print_status').slice(3).map((f) => f.json.job_id), ['hold-d']);
      assert.ok(host.callsOf('get_print_logs').length >= redraws + 2);

      // Recent Activity keeps the newest 20.
      for (let i = 1; i <= 11; i++) {
        broker.send(conn2, job(`quick-${i}`, `Quick ${i}`));
        await broker.until(() => broker.messagesOf('print_status').some((f) => f.json.job_id === `quick-${i}`), `quick-${i}`);
      }
      await page.clock.runFor(150);
      await eventually(async () => assert.equal(await page.locator('#recent-activity-list .activity-item').count(), 20));
      const texts = await page.$$eval('#recent-activity-list .activity-text', (els) => els.map((el) => el.textContent));
      assert.equal(texts[0], 'Printed successfully: Quick 11');
      assert.equal(texts[19], 'Received job: Quick 2');
      assert.equal(await page.textContent('#dash-printed'), '14');
    });
  });

  test('pongs are silent; other message types are only logged to the developer console', async () => {
    const host = new FakeHost({ settings: signedIn(), printers: [printer('Front')] });
    await withLink({ host }, async ({ page, broker, consoleLines }) => {
      const conn = await broker.connection(1);
      await broker.message('register');
      await bootDone({ page, host });
      const calls = host.calls.length;
      broker.send(conn, { type: 'pong' });
      broker.send(conn, { type: 'announcement', text: '<b>hi</b>' });
      broker.send(conn, '[1,2]');
      broker.send(conn, 'null');
      await eventually(() => assert.ok(consoleLines.some((l) => l.startsWith('WebSocket message received:'))));
      await eventually(() => assert.equal(consoleLines.filter((l) => l.startsWith('Failed to handle WebSocket message:')).length, 2));
      await hostCaughtUp(page);
      assert.equal(host.calls.length, calls);
      assert.equal(consoleLines.filter((l) => l.startsWith('WebSocket message received:')).length, 1);
      await page.clock.runFor(150);
      assert.equal(await page.locator('#recent-activity-list .activity-item').count(), 0);
      assert.deepEqual(await toasts(page), []);
    });
  });
});

describe('hostile print jobs', () => {
  test('every job is answered exactly once, whatever its fields hold', async () => {
    const host = new FakeHost({ settings: signedIn({ enable_notifications: true }), printers: [printer('Front')] });
    await withLink({ host, notificationPermission: 'granted' }, async ({ page, broker, consoleLines }) => {
      const conn = await broker.connection(1);
      await broker.message('register');
      const wrong = (key, found) => `invalid args \`${key}\` for command \`print_raw_job\`: invalid type: ${found}, expected a string`;
      const missing = (key) => `invalid args \`${key}\` for command \`print_raw_job\`: command print_raw_job missing required key ${key}`;
      // Past 64 KiB, so that the frames take the long length form; multi-byte characters throughout.
      const long = 'Zürich Ł '.repeat(1 << 14);
      const deep = (n) => '['.repeat(n) + ']'.repeat(n);
      const untransported = 'Maximum call stack size exceeded';
      // Each field as the broker's JSON text; null leaves the field out.
      const base = { job_id: '"j"', title: '"T"', content_type: '"raw_base64"', content: '"QUJD"' };
      const cases = [
        // what, fields over the base, status, message
        ['title with a toString member', { title: '{"toString":1}' }, 'error', wrong('title', 'map')],
        ['title with toString and valueOf', { title: '{"toString":1,"valueOf":1}' }, 'error', wrong('title', 'map')],
        ['title an array holding such an object', { title: '[{"toString":1}]' }, 'error', wrong('title', 'sequence')],
        ['title with a __proto__ key', { title: '{"__proto__":{"toString":1}}' }, 'error', wrong('title', 'map')],
        // Deeper than the test's bridge can carry: the call itself throws, and that failure goes back.
        ['title nested deep', { title: deep(100000) }, 'error', untransported],
        ['title null', { title: 'null' }, 'error', wrong('title', 'null')],
        ['title a number', { title: '12.5' }, 'error', wrong('title', 'floating point `12.5`')],
        ['title absent', { title: null }, 'error', missing('title')],
        ['title a very long text', { title: JSON.stringify(long) }, 'success', `Printed ${long} (j) on Front`],
        ['job id an object with odd members', { job_id: '{"toString":1,"valueOf":1}' }, 'error', wrong('jobId', 'map')],
        ['job id an array', { job_id: '[1,"a",{"toString":1}]' }, 'error', wrong('jobId', 'sequence')],
        ['job id nested deep', { job_id: deep(100000) }, 'error', untransported],
        ['job id null', { job_id: 'null' }, 'error', wrong('jobId', 'null')],
        ['job id a boolean', { job_id: 'true' }, 'error', wrong('jobId', 'boolean `true`')],
        ['job id absent', { job_id: null }, 'error', missing('jobId')],
        ['job id a very long text', { job_id: JSON.stringify(long) }, 'success', `Printed T (${long}) on Front`],
        ['content type an object', { content_type: '{"valueOf":1}' }, 'error', wrong('contentType', 'map')],
        ['content a number', { content: '5' }, 'error', wrong('content', 'integer `5`')],
        ['content absent', { content: null }, 'error', missing('content')],
        ['printer name an object: all selected printers', { printer_name: '{"toString":1}' }, 'success', 'Printed T (j) on Front'],
        ['printer name a number: all selected printers', { printer_name: '7' }, 'success', 'Printed T (j) on Front'],
        // JSON.parse makes an own member of it; the job's fields are not taken from it.
        ['every field inside a __proto__ key', { job_id: null, title: null, content_type: null, content: null,
          ['__proto__']: '{"job_id":"p","title":"T","content_type":"raw_base64","content":"QUJD"}' }, 'error', missing('jobId')],
      ];
      for (const [i, [what, fields, status, message]] of cases.entries()) {
        const all = { ...base, ...fields };
        const members = Object.entries(all).filter(([, v]) => v !== null).map(([k, v]) => `,"${k}":${v}`);
        const frame = `{"type":"print_job"${members.join('')}}`;
        conn.socket.send(frame);
        await broker.until(() => broker.messagesOf('print_status').length > i, `the status of "${what}"`);
        // The job id goes back as the broker wrote it, null when it sent none.
        assert.equal(broker.messagesOf('print_status')[i].text,
          `{"type":"print_status","job_id":${all.job_id ?? 'null'},"status":"${status}","message":${JSON.stringify(message)}}`, what);
        // A title that is not a text shows as the JSON it came as.
        const shown = all.title === null ? 'undefined' : all.title.startsWith('"') ? JSON.parse(all.title) : all.title;
        await page.clock.runFor(150);
        const activity = await page.$$eval('#recent-activity-list .activity-text', (els) => els.slice(0, 2).map((el) => el.textContent));
        assert.deepEqual(activity, [status === 'success' ? `Printed successfully: ${shown}` : `Print failed: ${message}`, `Received job: ${shown}`], what);
        const notifications = await page.evaluate(() => window.__notifications.map((n) => n.body));
        assert.equal(notifications.length, i + 1, what);
        assert.equal(notifications[i], `New print job: ${shown}`, what);
      }
      // Every frame the page has sent by now has reached the broker: a second status would be among them.
      await hostCaughtUp(page);
      const { sent } = await sockets(page);
      await broker.until(() => broker.frames.length >= sent, 'every frame the page sent');
      assert.equal(broker.messagesOf('print_status').length, cases.length, 'a job was answered twice');
      assert.equal(host.callsOf('print_raw_job').length, cases.filter((c) => c[3] !== untransported).length);
      assert.deepEqual(consoleLines.filter((l) => l.startsWith('Failed to')), []);
      assert.equal(conn.closed, null);
    });
  });
});
