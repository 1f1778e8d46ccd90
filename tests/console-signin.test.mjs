// The console's sign-in screen in headless Chromium against a fake host: password sign-in, browser sign-in,
// the links to the service's site, and Sign Out.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBroker } from './support/broker.mjs';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually, toasts, toastTexts, visible, hostCaughtUp, sessionPerFile } from './support/console-page.mjs';

const shared = sessionPerFile();

const SITE = 'https://orvanel.example';
const RAN_BEFORE = { has_run_before: 'true' };
const SIGNED_OUT = { selected_printers: ['Front'], enable_notifications: true };
const LOGIN = { success: true, client_id: 'client_777', socket_token: 'sock-token', user_display_name: 'Ana <b>Shop</b>', user_email: 'ana@example.com' };

async function signInScreen({ host = new FakeHost({ settings: SIGNED_OUT, printers: [printer('Front')] }), ...options } = {}) {
  const con = await shared.session.load({ host, storage: RAN_BEFORE, ...options });
  await bootDone(con);
  assert.equal(await visible(con.page, '#login-container'), true);
  return con;
}

const buttonText = (page, id) => page.$eval(id, (el) => el.textContent.trim());

describe('password sign-in', () => {
  test('trims the user name only, stores the credentials, shows the Dashboard and empties the fields', async () => {
    const host = new FakeHost({ settings: SIGNED_OUT, printers: [printer('Front')], logs: [{ order_id: 0, order_number: 'Old', printed_at: 'x', printer_name: 'Front', status: 'success', message: 'kept' }] });
    const broker = await startBroker();
    try {
      const { page, pageErrors } = await signInScreen({ host, config: { brokerUrl: broker.url } });
      const login = deferred();
      host.answer('login_user', () => login.promise);
      await page.fill('#login-username', '  ana@example.com \t');
      await page.fill('#login-password', '  pass word  ');
      await page.click('#btn-login');
      const call = await host.waitForCall('login_user');
      assert.deepEqual(call.args, { payload: { username: 'ana@example.com', password: '  pass word  ' } });
      assert.equal(await page.isDisabled('#btn-login'), true);
      assert.equal(await buttonText(page, '#btn-login'), 'Signing In...');
      assert.equal(await page.locator('#btn-login .spinner').count(), 1);
      login.resolve(LOGIN);

      await eventually(async () => assert.equal(await visible(page, '#app-container'), true));
      assert.deepEqual((await toasts(page)).map((t) => [t.type, t.text]), [['success', 'Welcome, Ana <b>Shop</b>!']]);
      assert.equal(await page.locator('#toast-container b').count(), 0);
      assert.deepEqual(host.settings, {
        selected_printers: ['Front'], broker_url: host.settings.broker_url, broker_client_id: 'client_777',
        socket_token: 'sock-token', enable_notifications: true,
      });
      assert.equal(await visible(page, '#login-container'), false);
      assert.equal(await visible(page, '#page-dashboard'), true);
      assert.equal(await page.textContent('#dash-client-id'), 'client_777');
      await eventually(async () => assert.equal(await page.inputValue('#login-username'), ''));
      assert.equal(await page.inputValue('#login-password'), '');
      assert.equal(await page.isDisabled('#btn-login'), false);
      assert.equal(await buttonText(page, '#btn-login'), 'Sign In');
      const conn = await broker.connection(1);
      assert.ok(conn.url.endsWith('?client_id=client_777&token=sock-token'));
      assert.deepEqual(host.logs.map((l) => l.order_number).slice(0, 1), ['Old']);
      assert.deepEqual(pageErrors, []);
    } finally {
      await broker.close();
    }
  });

  test('missing fields warn and send nothing; Enter moves on from the user name and signs in from the password', async () => {
    const { page, host } = await signInScreen();
    host.answer('login_user', async () => LOGIN);
    for (const [user, pass] of [['   ', 'secret'], ['ana', ''], ['', '']]) {
      await page.fill('#login-username', user);
      await page.fill('#login-password', pass);
      await page.click('#btn-login');
      await eventually(async () => assert.equal((await toasts(page)).at(-1)?.text, 'Please enter both username/email and password.'));
      assert.equal((await toasts(page)).at(-1).type, 'warning');
      await page.clock.runFor(4400);
      assert.equal(await page.isDisabled('#btn-login'), false);
    }
    assert.equal(host.callsOf('login_user').length, 0);

    await page.fill('#login-username', 'ana');
    await page.fill('#login-password', 'secret');
    await page.focus('#login-username');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'login-password');
    await hostCaughtUp(page);
    assert.equal(host.callsOf('login_user').length, 0);
    await page.keyboard.press('Enter');
    await host.waitForCall('login_user');
    await eventually(async () => assert.equal(await visible(page, '#app-container'), true));
    assert.equal(new URL(page.url()).pathname, '/');
  });

  test('a refused sign-in shows the error alone and keeps the screen and the fields', async () => {
    const { page, host } = await signInScreen();
    host.answer('login_user', async () => { throw 'Incorrect <em>password</em>'; });
    await page.fill('#login-username', 'ana');
    await page.fill('#login-password', 'wrong');
    await page.click('#btn-login');
    await eventually(async () => assert.deepEqual((await toasts(page)).map((t) => [t.type, t.icon, t.text]), [['error', '❌', 'Incorrect <em>password</em>']]));
    assert.equal(await page.inputValue('#login-username'), 'ana');
    assert.equal(await page.inputValue('#login-password'), 'wrong');
    assert.equal(await visible(page, '#login-container'), true);
    assert.equal(await page.isDisabled('#btn-login'), false);
    assert.equal(await buttonText(page, '#btn-login'), 'Sign In');

    // Signed in at the service but the settings cannot be written: the welcome stays, the screen too.
    await page.clock.runFor(5000);
    host.answer('login_user', async () => LOGIN);
    host.answer('save_settings', async () => { throw 'Failed to write settings: read-only file system'; });
    await page.click('#btn-login');
    await eventually(async () => assert.deepEqual(await toastTexts(page), ['Welcome, Ana <b>Shop</b>!', 'Failed to write settings: read-only file system']));
    assert.equal(await visible(page, '#login-container'), true);
    assert.equal(await page.inputValue('#login-password'), 'wrong');
  });
});

describe('browser sign-in', () => {
  const kinds = [
    { kind: 'Google', button: '#btn-google-login', path: '/wp-json/tessaly-auth/v1/google-login', idle: 'Sign In with Google', line: 'Local SSO server started for Google login on port:' },
    { kind: 'Passkey', button: '#btn-passkey-login', path: '/wp-json/tessaly-auth/v1/passkey-login', idle: 'fingerprintSign In with Passkey', line: '📡 Local SSO server started for Passkey login on port:' },
  ];
  test('each button starts a listener, opens the sign-in page with its port and is idle again after 2 s', async () => {
    const { page, host, consoleLines } = await signInScreen({ config: { siteOrigin: 'http://127.0.0.1:8123' } });
    let port = 40100;
    host.answer('start_sso_server', async () => ++port);
    for (const { kind, button, path, idle, line } of kinds) {
      const opened = host.callsOf('open_url').length;
      await page.click(button);
      assert.equal(await buttonText(page, button), 'Opening Browser...');
      assert.equal(await page.isDisabled(button), false);
      await eventually(async () => assert.equal((await toasts(page)).at(-1)?.text, `Opening default browser for ${kind} Sign In...`));
      assert.equal((await toasts(page)).at(-1).type, 'info');
      assert.deepEqual(host.callsOf('open_url')[opened].args, { url: `http://127.0.0.1:8123${path}?tq_port=${port}` });
      assert.ok(consoleLines.includes(`${line} ${port}`), consoleLines.join('\n'));
      // A second click within the 2 s starts a second attempt; the button still comes back.
      await page.clock.runFor(1000);
      await page.click(button);
      await eventually(() => assert.equal(host.callsOf('open_url').length, opened + 2));
      assert.equal(host.callsOf('open_url')[opened + 1].args.url, `http://127.0.0.1:8123${path}?tq_port=${port}`);
      await page.clock.runFor(1000);
      assert.equal(await buttonText(page, button), idle);
      assert.equal(await page.locator(`${button} .spinner`).count(), 0);
      await page.clock.runFor(1000);
      assert.equal(await buttonText(page, button), idle);
    }
    assert.equal(await page.locator('#btn-google-login svg.google-mark path[stroke="#EA4335"]').count(), 1);
    assert.equal(host.callsOf('start_sso_server').length, 4);
  });

  test('a failed start shows its toast and puts the button back at once', async () => {
    const { page, host } = await signInScreen();
    host.answer('start_sso_server', async () => { throw 'Failed to start local listener: Address already in use'; });
    await page.click('#btn-google-login');
    await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to start Google login: Failed to start local listener: Address already in use']));
    assert.equal(await buttonText(page, '#btn-google-login'), 'Sign In with Google');
    host.answer('start_sso_server', async () => 40200);
    host.answer('open_url', async () => { throw 'no browser'; });
    await page.click('#btn-passkey-login');
    await eventually(async () => assert.equal((await toasts(page)).at(-1).text, 'Failed to start Passkey login: no browser'));
    assert.equal((await toasts(page)).at(-1).type, 'error');
    assert.equal(await buttonText(page, '#btn-passkey-login'), 'fingerprintSign In with Passkey');
  });

  test('"sso_login_success" stores the credentials, welcomes the client id and shows the Dashboard', async () => {
    const { page, host } = await signInScreen();
    host.answer('start_sso_server', async () => 40300);
    await page.click('#btn-passkey-login');
    await host.waitForCall('open_url');
    // The start of the flow has ended (its toast shows) before the browser signs in.
    await eventually(async () => assert.equal((await toasts(page)).at(-1)?.text, 'Opening default browser for Passkey Sign In...'));
    await page.evaluate(() => window.__orvanelEmit('sso_login_success', { client_id: 'client_<i>sso</i>', socket_token: 'tok-1' }));
    await eventually(async () => assert.equal(await visible(page, '#app-container'), true));
    assert.equal((await toasts(page)).at(-1).text, 'Welcome, client_<i>sso</i>!');
    assert.equal(host.settings.broker_client_id, 'client_<i>sso</i>');
    assert.equal(host.settings.socket_token, 'tok-1');
    assert.deepEqual(host.settings.selected_printers, ['Front']);
    assert.equal(await page.textContent('#dash-client-id'), 'client_<i>sso</i>');
    assert.equal(await visible(page, '#page-dashboard'), true);
    assert.equal(await buttonText(page, '#btn-passkey-login'), 'fingerprintSign In with Passkey');

    // Signed in already: the later event replaces the credentials.
    await page.click('#nav-logs');
    await page.evaluate(() => window.__orvanelEmit('sso_login_success', { client_id: 'client_2', socket_token: 'tok-2' }));
    await eventually(() => assert.equal(host.settings.broker_client_id, 'client_2'));
    assert.equal(host.settings.socket_token, 'tok-2');
    await eventually(async () => assert.equal(await visible(page, '#page-dashboard'), true));
    await eventually(async () => assert.equal(await page.textContent('#dash-client-id'), 'client_2'));
  });
});

describe('links and Sign Out', () => {
  test('the links open the service pages through the host and never navigate the console', async () => {
    const { page, host, consoleLines } = await signInScreen();
    await page.click('#link-forgot-password');
    await page.click('#link-register');
    await eventually(() => assert.equal(host.callsOf('open_url').length, 2));
    assert.deepEqual(host.callsOf('open_url').map((c) => c.args.url), [`${SITE}/wp-login.php?action=lostpassword`, `${SITE}/api/`]);
    assert.equal(page.url().includes('#'), false);
    host.answer('open_url', async () => { throw 'no handler'; });
    await page.click('#link-forgot-password');
    await page.click('#link-register');
    await eventually(() => assert.ok(consoleLines.includes('Failed to open register link: no handler')));
    assert.ok(consoleLines.includes('Failed to open forgot password link: no handler'));
    assert.deepEqual(await toasts(page), []);
  });

  test('Sign Out clears only the credentials; a failed Sign Out keeps the pages', async () => {
    const logs = [{ order_id: 0, order_number: 'Order 1', printed_at: 'x', printer_name: 'Front', status: 'success', message: 'ok' }];
    const host = new FakeHost({
      settings: { ...SIGNED_OUT, broker_client_id: 'client_1', socket_token: 'tok', selected_printers: [] },
      logs,
    });
    const { page, pageErrors } = await shared.session.load({ host, storage: RAN_BEFORE });
    await bootDone({ host });
    await eventually(async () => assert.equal(await visible(page, '#app-container'), true));

    host.answer('save_settings', async () => { throw 'Failed to write settings: denied'; });
    await page.click('#btn-logout');
    await eventually(async () => assert.deepEqual(await toastTexts(page), ['Failed to sign out: Failed to write settings: denied']));
    assert.equal(await visible(page, '#app-container'), true);
    host.overrides.delete('save_settings');

    await page.click('#btn-logout');
    await eventually(async () => assert.equal(await visible(page, '#login-container'), true));
    assert.equal((await toasts(page)).at(-1).text, 'Signed out successfully.');
    assert.equal((await toasts(page)).at(-1).type, 'info');
    assert.equal(await visible(page, '#app-container'), false);
    assert.deepEqual(host.settings, { ...SIGNED_OUT, selected_printers: [], broker_url: host.settings.broker_url, broker_client_id: '', socket_token: '' });
    assert.equal(host.callsOf('clear_print_logs').length, 0);
    assert.deepEqual(host.logs, logs);
    assert.equal(await page.textContent('#dash-client-id'), 'client_1');

    // Another operator signs in: the printers and the log stay.
    host.settings.selected_printers = ['Front', 'Back'];
    host.answer('login_user', async () => ({ ...LOGIN, client_id: 'client_other' }));
    await page.fill('#login-username', 'bo');
    await page.fill('#login-password', 'pw');
    await page.click('#btn-login');
    await eventually(() => assert.equal(host.settings.broker_client_id, 'client_other'));
    assert.deepEqual(host.settings.selected_printers, ['Front', 'Back']);
    assert.deepEqual(host.logs, logs);
    assert.deepEqual(pageErrors, []);
  });
});
