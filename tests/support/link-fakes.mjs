// Fakes for driving the broker link in plain Node: a clock whose time moves only when a test advances it, a
// WebSocket whose open, frames and close the test delivers, the page tests' fake host behind the link's
// invoke, and a display and developer console that record what the link shows and logs.
import { createBrokerLink } from '../../src/broker-link.js';
import { FakeHost, printer } from './fake-host.mjs';

export { deferred } from './fake-host.mjs';

// Lets every promise chain that is already under way run to its end (nothing in the fakes waits for a timer).
export const settle = () => new Promise((resolve) => setImmediate(resolve));

// The link's own timers (heartbeat, watchdog, reconnect) are what these tests measure, so the link gets this
// clock in place of the page's: nothing here waits in real time, and a test moves `now` to the moment it checks.
export class FakeClock {
  now = 0;
  #timers = new Map(); // id -> { at, every, fn, seq }
  #nextId = 1;
  #seq = 0;

  setTimeout(fn, ms) { return this.#add(fn, ms, null); }
  setInterval(fn, ms) { return this.#add(fn, ms, ms); }
  clearTimeout(id) { this.#timers.delete(id); }
  clearInterval(id) { this.#timers.delete(id); }

  #add(fn, ms, every) {
    const id = this.#nextId++;
    this.#timers.set(id, { at: this.now + Math.max(0, ms), every, fn, seq: this.#seq++ });
    return id;
  }

  // The delays of the timers that are armed, soonest first: what the link is waiting for.
  pending() {
    return [...this.#timers.values()].sort((a, b) => a.at - b.at || a.seq - b.seq)
      .map((t) => ({ in: t.at - this.now, every: t.every }));
  }

  // Moves time on by ms, running each timer that falls due in order, and what its callback set going after it,
  // as a page's event loop would.
  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let due = null;
      for (const [id, t] of this.#timers) {
        if (t.at <= end && (!due || t.at < due.t.at || (t.at === due.t.at && t.seq < due.t.seq))) due = { id, t };
      }
      if (!due) break;
      this.now = due.t.at;
      if (due.t.every === null) this.#timers.delete(due.id);
      else Object.assign(due.t, { at: due.t.at + due.t.every, seq: this.#seq++ });
      due.t.fn();
      await settle();
    }
    this.now = end;
    await settle();
  }
}

// A WebSocket class of its own per test, so that the sockets one test makes are listed there alone.
export function fakeSocketClass() {
  const made = [];
  class FakeSocket {
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;
    static refuse = null; // an error the constructor throws, as a browser does for a malformed address

    constructor(url) {
      if (FakeSocket.refuse) throw FakeSocket.refuse;
      this.url = url;
      this.readyState = FakeSocket.CONNECTING;
      this.sent = [];
      this.discarded = []; // frames sent after a close: lost, but a sign that the link wrote to a dead socket
      this.closeCalls = 0;
      this.onopen = this.onmessage = this.onerror = this.onclose = null;
      made.push(this);
    }

    // As in a browser: sending before the open throws, after a close the frame goes nowhere.
    send(data) {
      if (this.readyState === FakeSocket.CONNECTING) throw new Error('InvalidStateError: still connecting');
      (this.readyState === FakeSocket.OPEN ? this.sent : this.discarded).push(data);
    }

    close() {
      this.closeCalls++;
      if (this.readyState < FakeSocket.CLOSING) this.readyState = FakeSocket.CLOSING;
    }

    // The network's side.
    open() { this.readyState = FakeSocket.OPEN; this.onopen?.({ type: 'open' }); }
    receive(data) { this.onmessage?.({ type: 'message', data: typeof data === 'string' ? data : JSON.stringify(data) }); }
    fail() { this.onerror?.({ type: 'error' }); }
    closed(reason = '') { this.readyState = FakeSocket.CLOSED; this.onclose?.({ type: 'close', code: 1006, reason }); }
    get frames() { return this.sent.map((f) => JSON.parse(f)); }
  }
  return { FakeSocket, made };
}

export const PRINTER = printer('Office', { is_default: true });

// The page tests' fake host, reached as the page's bridge reaches it: a reply of { err } rejects with its text.
function invokeOn(host) {
  return (cmd, args = {}) => host.handle(cmd, args).then((reply) => {
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok;
  });
}

export const SITE = 'https://print.example.test';
export const BROKER = 'ws://127.0.0.1:9/tq-broker/';

export const signedIn = (extra = {}) => ({
  broker_url: BROKER, broker_client_id: 'client_1', socket_token: 'tok', selected_printers: ['Office'], ...extra,
});

// One link with fakes all round. answers: command bodies in place of the host's own (throw a text to fail);
// scanned: the page's last scanned printer list. shown: every display call as [name, ...args]; lines: every
// developer-console line as [level, ...values].
export function linkWithFakes({ answers, scanned = [] } = {}) {
  const clock = new FakeClock();
  const { FakeSocket, made } = fakeSocketClass();
  const host = new FakeHost({ settings: { selected_printers: ['Office'] }, printers: [PRINTER], computerName: 'desk.local' });
  for (const [cmd, body] of Object.entries(answers ?? {})) host.answer(cmd, body);
  const shown = [];
  const lines = [];
  const record = (name) => (...args) => { shown.push([name, ...args]); };
  const display = {
    status: record('status'),
    brokerAddress: record('brokerAddress'),
    toast: record('toast'),
    activity: record('activity'),
    printed: record('printed'),
    notify: record('notify'),
    loadLogs: () => { shown.push(['loadLogs']); return Promise.resolve(); },
  };
  const log = Object.fromEntries(['log', 'error', 'warn'].map((level) => [level, (...v) => lines.push([level, ...v])]));
  const link = createBrokerLink({
    WebSocket: FakeSocket, clock, invoke: invokeOn(host), service: () => ({ brokerUrl: BROKER, siteOrigin: SITE }),
    scannedPrinters: () => scanned, display, log,
  });
  return {
    link, clock, host, sockets: made, FakeSocket, shown, lines,
    commands: () => host.calls.map(({ cmd, args }) => [cmd, args]),
    // The print-log entries written, as "orderNumber|status|message".
    entries: () => host.callsOf('add_log_entry').map(({ args: a }) => `${a.orderNumber}|${a.status}|${a.message}`),
    statuses: () => shown.filter(([name]) => name === 'status').map(([, state]) => state),
    latest: () => made[made.length - 1],
  };
}
