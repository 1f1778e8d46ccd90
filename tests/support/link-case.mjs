// The console's broker link cases: a real WebSocket broker on loopback beside the page, with the helpers both
// link test files use. Each test file opens its own browser session.
import assert from 'node:assert/strict';
import { startBroker } from './broker.mjs';
import { sockets, sessionPerFile } from './console-page.mjs';

export const SITE = 'https://orvanel.example';
export const RAN_BEFORE = { has_run_before: 'true' };
export const signedIn = (extra = {}) => ({ broker_client_id: 'client_abc', socket_token: 'tok', selected_printers: ['Front'], ...extra });

export function linkPerFile() {
  const shared = sessionPerFile();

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
  return { shared, withLink };
}

// The link must come back exactly `delay` ms (page clock) after the close that has just been logged.
export async function reconnectsAfter(page, broker, delay) {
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

export const entries = (host) => host.callsOf('add_log_entry').map((c) => [c.args.orderNumber, c.args.status, c.args.message, c.args.printerName]);
export const statusHtml = (page) => page.$eval('#dash-status', (el) => el.innerHTML);
export const ONLINE = '<span class="pulse-dot"></span>Online';
export const OFFLINE = '<span class="pulse-dot stopped"></span>Offline';
