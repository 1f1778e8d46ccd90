// A print broker on loopback for tests: records every connection and frame, answers pings unless told not to.
// Used by the console's browser tests and, with the real program, by the end-to-end tests.
import { EventEmitter } from 'node:events';
import { WebSocketServer } from 'ws';

export async function startBroker({ path = '/tq-broker/', autoPong = true, hold = null } = {}) {
  const events = new EventEmitter();
  const connections = [];
  // Every opening handshake is counted; while `hold` is a promise, handshakes wait for it.
  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    verifyClient: (info, done) => {
      broker.handshakes += 1;
      events.emit('change');
      Promise.resolve(broker.hold).then(() => done(true));
    },
  });
  await new Promise((resolve, reject) => {
    wss.once('listening', resolve);
    wss.once('error', reject);
  });
  const broker = {
    url: `ws://127.0.0.1:${wss.address().port}${path}`,
    origin: `http://127.0.0.1:${wss.address().port}`,
    autoPong,
    hold,
    handshakes: 0,
    connections,
    // Every text frame received, in arrival order, over all connections.
    frames: [],

    // Resolves once `check()` answers something truthy, re-checked on every connection, frame and close.
    until(check, what = 'broker condition', timeoutMs = 10000) {
      return new Promise((resolve, reject) => {
        const test = () => {
          const value = check();
          if (!value) return false;
          events.off('change', test);
          clearTimeout(timer);
          resolve(value);
          return true;
        };
        const timer = setTimeout(() => {
          events.off('change', test);
          reject(new Error(`timed out waiting for ${what}`));
        }, timeoutMs);
        if (!test()) events.on('change', test);
      });
    },
    connection(n = 1) {
      return broker.until(() => connections[n - 1], `connection ${n}`);
    },
    // The first frame (parsed) of the given type after `from` frames.
    message(type, { from = 0, connection } = {}) {
      return broker.until(() => broker.frames.slice(from).find((f) => f.json?.type === type
        && (!connection || f.connection === connection)), `a ${type} frame`);
    },
    messagesOf(type) {
      return broker.frames.filter((f) => f.json?.type === type);
    },
    send(conn, value) {
      conn.socket.send(typeof value === 'string' ? value : JSON.stringify(value));
    },
    close() {
      for (const c of connections) c.socket.terminate();
      return new Promise((resolve) => wss.close(() => resolve()));
    },
  };
  wss.on('connection', (socket, req) => {
    // tcp: the connection underneath; pausing it holds back every frame the page sends, its close included.
    const conn = { socket, tcp: req.socket, url: req.url, query: new URL(req.url, 'ws://x').searchParams, frames: [], closed: null };
    connections.push(conn);
    socket.on('message', (data, isBinary) => {
      const text = isBinary ? null : data.toString();
      let json = null;
      try { json = JSON.parse(text); } catch { json = null; }
      const frame = { connection: conn, text, json };
      conn.frames.push(frame);
      broker.frames.push(frame);
      if (broker.autoPong && json?.type === 'ping') socket.send(JSON.stringify({ type: 'pong' }));
      events.emit('change');
    });
    socket.on('close', (code, reason) => {
      conn.closed = { code, reason: reason.toString() };
      events.emit('change');
    });
    events.emit('change');
  });
  return broker;
}
