// The broker link's own rules in plain Node, with a fake clock and a fake WebSocket: when it connects and
// when not, the open sequence, the heartbeat and its watchdog, the reconnect delays, exactly one status per
// print job, and sockets that have been replaced. The page tests drive the same link through the real page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { linkWithFakes, settle, deferred, signedIn, PRINTER, SITE, BROKER } from './support/link-fakes.mjs';

// The link's timing, as the broker expects it.
const HEARTBEAT_MS = 25000;
const WATCHDOG_MS = 10000;
const RECONNECT_MS = 5000;
const REJECTED_RECONNECT_MS = 60000;

// A link that has opened and registered, with its calls and frames so far cleared.
async function openLink(options) {
  const t = linkWithFakes(options);
  await t.link.initWebSocket(signedIn());
  t.latest().open();
  await settle();
  t.host.calls.length = 0;
  t.shown.length = 0;
  t.latest().sent.length = 0;
  return t;
}

describe('starting the link', () => {
  for (const [name, settings] of [
    ['no printer selected', signedIn({ selected_printers: [] })],
    ['no selection stored', signedIn({ selected_printers: undefined })],
    ['a selection that is not a list', signedIn({ selected_printers: 'Office' })],
    ['no client id', signedIn({ broker_client_id: '' })],
  ]) {
    test(`${name}: no socket, an open link is closed, Offline`, async () => {
      const t = linkWithFakes();
      await t.link.initWebSocket(signedIn());
      const first = t.latest();
      await t.link.initWebSocket(settings);
      assert.equal(t.sockets.length, 1);
      assert.equal(first.closeCalls, 1);
      assert.equal(first.onclose, null, 'a disconnected socket no longer drives the link');
      assert.deepEqual(t.statuses(), ['connecting', 'offline']);
      assert.deepEqual(t.clock.pending(), [], 'nothing waits to reconnect');
    });
  }

  test('the socket address carries the client id and token, an absent token as an empty value', async () => {
    const t = linkWithFakes();
    await t.link.initWebSocket(signedIn({ broker_client_id: 'client a&b', socket_token: undefined }));
    assert.equal(t.latest().url, `${BROKER}?client_id=client%20a%26b&token=`);
    assert.ok(t.lines.some(([level, text]) => level === 'log' && text === `Connecting to Cloud Server: ${SITE} (Client: client a&b)`));
  });

  test('a stored broker address that differs is replaced in the settings and saved, without waiting', async () => {
    const t = linkWithFakes({ answers: { save_settings: () => new Promise(() => {}) } });
    const settings = signedIn({ broker_url: 'wss://old.example/' });
    await t.link.initWebSocket(settings);
    assert.deepEqual(t.commands(), [['save_settings', { settings: { ...signedIn(), broker_url: BROKER } }]]);
    assert.equal(settings.broker_url, BROKER);
    assert.deepEqual(t.shown[0], ['brokerAddress', BROKER]);
    assert.equal(t.sockets.length, 1, 'the connect does not wait for the save');
  });

  test('the same settings twice while connecting open one socket; changed ones replace it at once', async () => {
    const t = linkWithFakes();
    await t.link.initWebSocket(signedIn());
    await t.link.initWebSocket(signedIn());
    assert.equal(t.sockets.length, 1);
    t.latest().open();
    await settle();
    await t.link.initWebSocket(signedIn());
    assert.equal(t.sockets.length, 1, 'an open link with the same parameters stays untouched');
    await t.link.initWebSocket(signedIn({ socket_token: 'tok2' }));
    assert.equal(t.sockets.length, 2);
    assert.equal(t.sockets[0].closeCalls, 1);
    assert.match(t.latest().url, /&token=tok2$/);
  });

  test('a socket that cannot be made shows Offline and schedules nothing', async () => {
    const t = linkWithFakes();
    t.FakeSocket.refuse = new SyntaxError('bad address');
    await t.link.initWebSocket(signedIn());
    assert.deepEqual(t.statuses(), ['connecting', 'offline']);
    assert.deepEqual(t.clock.pending(), []);
    assert.ok(t.lines.some(([level, text]) => level === 'error' && text === 'Failed to create WebSocket:'));
  });
});

describe('the open sequence', () => {
  test('logs the open, lists the printers, names the computer, then registers', async () => {
    const t = linkWithFakes();
    await t.link.initWebSocket(signedIn());
    t.latest().open();
    await settle();
    assert.deepEqual(t.statuses(), ['connecting', 'connected']);
    assert.deepEqual(t.host.names(), ['add_log_entry', 'list_printers', 'get_computer_name', 'add_log_entry']);
    assert.deepEqual(t.entries(), [
      `Cloud Connection|success|Connected successfully to ${SITE}`,
      'Cloud Sync|success|Registering device with 1 printers.',
    ]);
    assert.equal(t.host.calls[0].args.printerName, 'Cloud Server');
    assert.deepEqual(t.latest().sent, [
      '{"type":"register","client_id":"client_1","computer_name":"desk","printers":[{"name":"Office","is_default":true,"id":"Office","status":"Idle","page_width":null,"page_height":null}]}',
    ]);
    assert.equal(t.shown.filter(([name]) => name === 'loadLogs').length, 0, 'the open does not redraw the logs');
  });

  for (const [name, scanned, count] of [['the last scanned list', [PRINTER, PRINTER], 2], ['an empty list before any scan', [], 0]]) {
    test(`a failed printer list registers ${name}`, async () => {
      const t = linkWithFakes({ scanned, answers: { list_printers: () => { throw 'no spooler'; } } });
      await t.link.initWebSocket(signedIn());
      t.latest().open();
      await settle();
      assert.deepEqual(t.entries().slice(1), [
        'Printer Scan Error|error|list_printers failed: no spooler',
        `Cloud Sync|success|Registering device with ${count} printers.`,
      ]);
      assert.equal(t.latest().frames[0].printers.length, count);
    });
  }

  test('a failed step skips the register and logs the failure; the computer name is asked for once', async () => {
    let failSync = true;
    const t = linkWithFakes({
      answers: { add_log_entry: (a) => { if (failSync && a.orderNumber === 'Cloud Sync') throw 'disk full'; return null; } },
    });
    await t.link.initWebSocket(signedIn());
    t.latest().open();
    await settle();
    assert.deepEqual(t.latest().sent, []);
    assert.equal(t.entries().at(-1), 'Cloud Connection|error|Connection error: disk full');
    failSync = false;
    t.latest().closed('bye');
    await t.clock.advance(RECONNECT_MS);
    t.latest().open();
    await settle();
    assert.equal(t.latest().frames[0].type, 'register');
    assert.equal(t.host.names().filter((n) => n === 'get_computer_name').length, 1);
  });

  test('a socket replaced during its open sequence does not register', async () => {
    const entry = deferred();
    const t = linkWithFakes({ answers: { add_log_entry: () => entry.promise } });
    await t.link.initWebSocket(signedIn());
    const first = t.latest();
    first.open();
    await settle();
    await t.link.initWebSocket(signedIn({ socket_token: 'tok2' }));
    entry.resolve(null);
    await settle();
    assert.deepEqual([...first.sent, ...first.discarded], []);
  });

  test('a printer scan registers again while the link is open, and not otherwise', async () => {
    const t = await openLink();
    await t.link.sendRegister([]);
    assert.deepEqual(t.latest().sent, ['{"type":"register","client_id":"client_1","computer_name":"desk","printers":[]}']);
    t.link.disconnectBroker();
    await t.link.sendRegister([PRINTER]);
    assert.equal(t.latest().sent.length, 1);
  });
});

describe('heartbeat and watchdog', () => {
  test(`a ping every ${HEARTBEAT_MS} ms while open; an answer disarms the watchdog`, async () => {
    const t = await openLink();
    await t.clock.advance(HEARTBEAT_MS - 1);
    assert.deepEqual(t.latest().sent, []);
    await t.clock.advance(1);
    assert.deepEqual(t.latest().sent, ['{"type":"ping"}']);
    t.latest().receive('not json'); // any frame at all disarms it
    await t.clock.advance(HEARTBEAT_MS);
    assert.deepEqual(t.latest().sent, ['{"type":"ping"}', '{"type":"ping"}']);
    t.latest().receive({ type: 'pong' });
    await t.clock.advance(HEARTBEAT_MS - 1);
    assert.equal(t.latest().closeCalls, 0);
  });

  test(`${WATCHDOG_MS} ms of silence after a ping closes the socket, and the close reconnects`, async () => {
    const t = await openLink();
    await t.clock.advance(HEARTBEAT_MS + WATCHDOG_MS - 1);
    assert.equal(t.latest().closeCalls, 0);
    await t.clock.advance(1);
    assert.equal(t.latest().closeCalls, 1);
    assert.ok(t.lines.some(([level, text]) => level === 'warn' && text === 'No response from broker — link is dead, forcing reconnect'));
    t.latest().closed('');
    await settle();
    assert.deepEqual(t.entries(), ['Cloud Connection|error|Connection closed: No specific reason given']);
    assert.deepEqual(t.clock.pending(), [{ in: RECONNECT_MS, every: null }], 'the heartbeat stopped; only the reconnect waits');
    await t.clock.advance(RECONNECT_MS);
    assert.equal(t.sockets.length, 2);
  });

  test('no ping goes out while the socket is not open', async () => {
    const t = await openLink();
    t.latest().close();
    await t.clock.advance(HEARTBEAT_MS + WATCHDOG_MS);
    assert.deepEqual(t.latest().sent, []);
    assert.equal(t.latest().closeCalls, 1, 'no watchdog was armed');
  });
});

describe('reconnecting', () => {
  test(`after a close the link reconnects in ${RECONNECT_MS} ms with the same parameters`, async () => {
    const t = await openLink();
    t.latest().fail();
    t.latest().closed('going away');
    await settle();
    assert.deepEqual(t.statuses(), ['offline', 'offline']);
    assert.deepEqual(t.entries(), [
      `Cloud Connection|error|Connection error encountered on ${SITE}`,
      'Cloud Connection|error|Connection closed: going away',
    ]);
    assert.equal(t.shown.filter(([name]) => name === 'loadLogs').length, 2);
    await t.clock.advance(RECONNECT_MS - 1);
    assert.equal(t.sockets.length, 1);
    await t.clock.advance(1);
    assert.equal(t.sockets.length, 2);
    assert.equal(t.sockets[1].url, t.sockets[0].url);
  });

  for (const [name, frame, text] of [
    ['with its message', { type: 'error', message: 'Device limit reached', code: 'connection_limit' }, 'Device limit reached'],
    ['without a message', { type: 'error', message: '' }, 'Connection rejected by cloud server'],
  ]) {
    test(`a rejection ${name}: toast, Offline, one entry, ${REJECTED_RECONNECT_MS} ms until the next try, 5 s after an open`, async () => {
      const t = await openLink();
      t.latest().receive(frame);
      await settle();
      assert.deepEqual(t.shown, [['toast', text, 'error'], ['status', 'offline'], ['loadLogs']]);
      assert.deepEqual(t.entries(), [`Cloud Connection|error|${text}`]);
      assert.equal(t.latest().closeCalls, 0, 'the broker closes, not the console');
      t.latest().closed('rejected');
      await t.clock.advance(REJECTED_RECONNECT_MS - 1);
      assert.equal(t.sockets.length, 1);
      await t.clock.advance(1);
      assert.equal(t.sockets.length, 2);
      t.latest().closed(''); // failed again before opening: still the long wait
      await t.clock.advance(REJECTED_RECONNECT_MS);
      assert.equal(t.sockets.length, 3);
      t.latest().open();
      await settle();
      t.latest().closed('');
      await t.clock.advance(RECONNECT_MS);
      assert.equal(t.sockets.length, 4);
    });
  }

  test('disconnecting cancels a pending reconnect and writes no close entry', async () => {
    const t = await openLink();
    t.latest().closed('');
    await settle();
    t.link.disconnectBroker();
    await t.clock.advance(REJECTED_RECONNECT_MS);
    assert.equal(t.sockets.length, 1);
    const second = await openLink();
    second.link.disconnectBroker();
    await second.clock.advance(REJECTED_RECONNECT_MS);
    assert.equal(second.latest().closeCalls, 1);
    assert.deepEqual(second.entries(), []);
    assert.equal(second.sockets.length, 1);
    assert.ok(second.lines.some(([level, text]) => level === 'log' && text === 'Disconnected from Cloud Broker'));
  });

  test('a replaced socket that still closes logs its close but drives nothing', async () => {
    const t = await openLink();
    const old = t.latest();
    old.close(); // closing: a new connect replaces it without detaching it
    await t.link.initWebSocket(signedIn({ socket_token: 'tok2' }));
    assert.equal(t.sockets.length, 2);
    t.shown.length = 0;
    old.fail();
    old.closed('');
    await settle();
    assert.deepEqual(t.entries(), [
      `Cloud Connection|error|Connection error encountered on ${SITE}`,
      'Cloud Connection|error|Connection closed: No specific reason given',
    ]);
    assert.deepEqual(t.shown, [['loadLogs'], ['loadLogs']], 'no status change from the old socket');
    // The heartbeat runs on and pings whichever socket is current once that one opens.
    assert.deepEqual(t.clock.pending().filter((timer) => timer.every === null), [], 'and no reconnect');
  });
});

describe('print jobs', () => {
  const job = (fields) => ({ type: 'print_job', job_id: 'j1', title: 'Order 1', content_type: 'pdf_base64', content: 'JVBE', ...fields });
  const activities = (t) => t.shown.filter(([name]) => name === 'activity').map(([, kind, text]) => [kind, text]);

  test('a printed job: settings read, print, one success status, count, activity, logs redrawn', async () => {
    const t = await openLink();
    t.latest().receive(job({ printer_name: 'Office' }));
    await settle();
    assert.deepEqual(t.commands(), [
      ['get_settings', {}],
      ['print_raw_job', { jobId: 'j1', title: 'Order 1', contentType: 'pdf_base64', content: 'JVBE', printerName: 'Office' }],
    ]);
    assert.deepEqual(t.latest().sent, ['{"type":"print_status","job_id":"j1","status":"success","message":"Printed Order 1 (j1) on Office"}']);
    assert.deepEqual(activities(t), [
      ['print', 'Received job: Order 1'],
      ['success', 'Printed successfully: Order 1'],
    ]);
    assert.deepEqual(t.shown.map(([name]) => name), ['activity', 'printed', 'activity', 'loadLogs']);
  });

  const NUMERIC_ID = 'invalid args `jobId` for command `print_raw_job`: invalid type: integer `42`, expected a string';
  for (const [name, fields, answers, printerName, status] of [
    ['an empty printer name prints on the selection', { printer_name: '' }, {}, null,
      { job_id: 'j1', status: 'success', message: 'Printed Order 1 (j1) on Office' }],
    ['a null printer name prints on the selection', { printer_name: null }, {}, null,
      { job_id: 'j1', status: 'success', message: 'Printed Order 1 (j1) on Office' }],
    ['a numeric job id fails with the argument error, the id unchanged', { job_id: 42 }, {}, null,
      { job_id: 42, status: 'error', message: NUMERIC_ID }],
    ['a failed print answers its text', { printer_name: 'Office' }, { print_raw_job: () => { throw 'Printer offline'; } }, 'Office',
      { job_id: 'j1', status: 'error', message: 'Printer offline' }],
  ]) {
    test(`${name}: exactly one status`, async () => {
      const t = await openLink({ answers });
      t.latest().receive(job(fields));
      await settle();
      assert.equal(t.host.calls[1].args.printerName, printerName);
      assert.deepEqual(t.latest().frames, [{ type: 'print_status', ...status }]);
      const ok = status.status === 'success';
      assert.deepEqual(activities(t).at(-1), ok ? ['success', 'Printed successfully: Order 1']
        : ['error', `Print failed: ${status.message}`]);
      assert.equal(t.shown.filter(([n]) => n === 'printed').length, ok ? 1 : 0);
    });
  }

  test('a notification only when the settings ask for one; a failed read still prints', async () => {
    for (const [settings, notified] of [[{ enable_notifications: true }, 1], [{ enable_notifications: 'yes' }, 0], [null, 0]]) {
      const t = await openLink({ answers: { get_settings: () => settings } });
      t.latest().receive(job({ title: { toString: 1 } }));
      await settle();
      assert.deepEqual(t.shown.filter(([n]) => n === 'notify'), notified ? [['notify', '{"toString":1}']] : []);
    }
    const t = await openLink({ answers: { get_settings: () => { throw 'locked'; } } });
    t.latest().receive(job());
    await settle();
    assert.equal(t.latest().frames[0].status, 'success');
    assert.ok(t.lines.some(([level, text, err]) => level === 'error' && text === 'Failed to show notification:' && err === 'locked'));
  });

  test('overlapping jobs answer in the order they end, each on the socket open at that moment, or not at all', async () => {
    const ends = new Map();
    const t = await openLink({
      answers: { print_raw_job: (a) => { const d = deferred(); ends.set(a.jobId, d); return d.promise; } },
    });
    const first = t.latest();
    for (const id of ['a', 'b', 'c']) first.receive(job({ job_id: id, title: id }));
    await settle();
    ends.get('b').resolve({ message: 'done b' });
    await settle();
    first.closed('lost');
    await t.clock.advance(RECONNECT_MS);
    ends.get('a').reject('Printer offline'); // no open socket now: dropped, not queued
    await settle();
    t.latest().open();
    await settle();
    t.latest().sent.length = 0;
    ends.get('c').resolve({ message: 'done c' });
    await settle();
    assert.deepEqual(first.frames.map((f) => f.job_id), ['b']);
    assert.deepEqual(t.latest().frames, [{ type: 'print_status', job_id: 'c', status: 'success', message: 'done c' }]);
    assert.deepEqual([...first.discarded, ...t.sockets[1].discarded], []);
    assert.ok(!t.lines.some(([, text]) => text === 'Failed to send print status:'), 'a dropped status is no failure');
  });

  test('a display that throws neither skips nor repeats the status', async () => {
    const t = await openLink();
    t.shown.push = () => { throw new Error('no list'); };
    t.latest().receive(job());
    await settle();
    assert.equal(t.latest().frames.length, 1);
    assert.ok(t.lines.some(([, text]) => text === 'Failed to show activity:'));
  });
});
