// Debian's Chromium driven by playwright-core. One browser per test file; a fresh context per case.
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.ORVANEL_CHROMIUM || '/usr/bin/chromium';

// Playwright gives every launch a fresh temporary profile (its own --user-data-dir) and adds --headless.
const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: ARGS });
}
