// The console's print jobs in headless Chromium: jobs from a real WebSocket broker on loopback, printed
// through a fake host, each answered once; hostile fields and frames.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, hostCaughtUp, sockets } from './support/console-page.mjs';
import { signedIn, linkPerFile, entries } from './support/link-case.mjs';

const { withLink } = linkPerFile();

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
