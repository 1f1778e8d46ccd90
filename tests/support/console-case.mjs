// One console per case for a test file: the file's shared browser page, an optional broker on loopback,
// and the seeded records most cases start from.
import assert from 'node:assert/strict';
import { startBroker } from './broker.mjs';
import { sessionPerFile } from './console-page.mjs';

export const SIGNED_IN = { broker_client_id: 'client_abc123', socket_token: 'tok', selected_printers: ['Front'] };
export const RAN_BEFORE = { has_run_before: 'true' };

// Opens the test file's session (its hooks run once per file) and answers it with withConsole.
export function consolePerFile() {
  const shared = sessionPerFile();

  // Loads the console for one case; with `broker: true` a broker on loopback is the link's address.
  async function withConsole({ broker: wantBroker, ...options }, body) {
    const broker = wantBroker ? await startBroker() : null;
    try {
      if (broker) options.config = { ...options.config, brokerUrl: broker.url };
      const con = await shared.session.load(options);
      await body({ ...con, broker });
      assert.deepEqual(con.pageErrors, [], 'the page threw');
    } finally {
      await broker?.close();
    }
  }

  return { shared, withConsole };
}
