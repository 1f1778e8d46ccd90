// The console's broker link in headless Chromium, opening, keeping and following the settings: a real
// WebSocket broker on loopback, a fake host, and Playwright's clock for the heartbeat, the watchdog and the
// reconnect delays.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker } from './support/broker.mjs';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, hostCaughtUp, sockets } from './support/console-page.mjs';
import {
  SITE, RAN_BEFORE, signedIn, linkPerFile, reconnectsAfter, entries, statusHtml, ONLINE, OFFLINE,
} from './support/link-case.mjs';

const { shared, withLink } = linkPerFile();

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
