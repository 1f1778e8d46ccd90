// The console page in headless Chromium against a fake host: how it is drawn (icon sizes, the status word and
// the sidebar in a small window), measured in the page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeHost, printer, deferred } from './support/fake-host.mjs';
import { bootDone, eventually } from './support/console-page.mjs';
import { consolePerFile, SIGNED_IN, RAN_BEFORE } from './support/console-case.mjs';

const { withConsole } = consolePerFile();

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
        // A page comes in with a short slide: measured during it, a box can be off by a rounding error.
        await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.animationName === 'page-in')
          .map((a) => a.finished)));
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

  test('the Cloud Status word is drawn whole inside its card at every window width from 600px', async () => {
    const host = new FakeHost({ settings: SIGNED_IN, printers: [printer('Front')] });
    await withConsole({ host, storage: RAN_BEFORE }, async ({ page }) => {
      await bootDone({ page, host });
      try {
        for (let width = 600; width <= 1200; width += 10) {
          await page.setViewportSize({ width, height: 300 });
          for (const [state, word] of [['connected', 'Online'], ['connecting', 'Connecting'], ['closed', 'Offline']]) {
            // The page's own module, the one its link drives, draws the state.
            await page.evaluate((s) => import('./broker.js').then((m) => m.updateBrokerUI(s)), state);
            const drawn = await page.$eval('#dash-status', (el) => {
              const text = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
              const range = document.createRange();
              range.selectNodeContents(text);
              const card = el.closest('.stat-card');
              const style = getComputedStyle(card);
              const inner = card.getBoundingClientRect().right - parseFloat(style.borderRightWidth)
                - parseFloat(style.paddingRight);
              const lines = [...range.getClientRects()];
              return { text: text.data, lines: lines.length, inside: lines.every((r) => r.right <= inner + 0.5) };
            });
            assert.deepEqual(drawn, { text: word, lines: 1, inside: true }, `${word} at ${width}px`);
          }
        }
      } finally {
        await page.setViewportSize({ width: 1100, height: 760 });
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
