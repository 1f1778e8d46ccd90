// The host side of the fake bridge: the command table's answers, held in memory, with a record of every call.
// A case replaces any command with host.answer(cmd, async (args) => value), throwing a string to fail it.
import { EventEmitter } from 'node:events';

export const DEFAULT_SETTINGS = Object.freeze({
  selected_printers: [],
  broker_url: '',
  broker_client_id: '',
  socket_token: '',
  enable_notifications: false,
});

export function printer(name, extra = {}) {
  return { name, is_default: false, id: name, status: 'Idle', page_width: null, page_height: null, ...extra };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// The command table's own argument texts, as the page receives them.
function found(value) {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  if (typeof value === 'number') return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  return Array.isArray(value) ? 'sequence' : 'map';
}

function text(args, key, cmd, { optional = false } = {}) {
  const obj = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
  const value = obj[key];
  if (optional && (value === undefined || value === null)) return null;
  if (value === undefined) throw `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
  if (typeof value !== 'string') throw `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${found(value)}, expected a string`;
  return value;
}

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

export class FakeHost extends EventEmitter {
  constructor({ settings = {}, logs = [], printers = [], computerName = 'shop-pc', autostart = false } = {}) {
    super();
    this.settings = { ...clone(DEFAULT_SETTINGS), ...clone(settings) };
    this.logs = clone(logs);
    this.printers = clone(printers);
    this.computerName = computerName;
    this.autostart = autostart;
    this.calls = [];
    this.overrides = new Map();
  }

  answer(cmd, fn) {
    this.overrides.set(cmd, fn);
    return this;
  }

  async handle(cmd, args) {
    const call = { cmd, args };
    this.calls.push(call);
    this.emit('call', call);
    try {
      const body = this.overrides.get(cmd) || this.defaults[cmd];
      if (!body) throw `Command ${cmd} not found`;
      const value = await body.call(this, args);
      call.reply = { ok: value === undefined ? null : value };
    } catch (err) {
      call.reply = { err: typeof err === 'string' ? err : String(err?.message ?? err) };
    }
    return call.reply;
  }

  names() {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Resolves with the n-th call of cmd (1-based), now or when it comes.
  waitForCall(cmd, n = 1, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const list = this.callsOf(cmd);
        if (list.length < n) return false;
        this.off('call', check);
        clearTimeout(timer);
        resolve(list[n - 1]);
        return true;
      };
      const timer = setTimeout(() => {
        this.off('call', check);
        reject(new Error(`timed out waiting for call ${n} of ${cmd} (calls: ${this.names().join(', ')})`));
      }, timeoutMs);
      if (!check()) this.on('call', check);
    });
  }

  defaults = {
    __listen: () => null,
    get_settings: () => clone(this.settings),
    save_settings: (args) => {
      const s = args?.settings;
      if (s === undefined) throw 'invalid args `settings` for command `save_settings`: command save_settings missing required key settings';
      if (s === null || typeof s !== 'object' || Array.isArray(s)) {
        throw `invalid args \`settings\` for command \`save_settings\`: invalid type: ${found(s)}, expected struct TamselSettings`;
      }
      this.settings = { ...clone(DEFAULT_SETTINGS), ...clone(s) };
      return 'Settings saved';
    },
    list_printers: () => clone(this.printers),
    get_print_logs: () => clone(this.logs),
    clear_print_logs: () => { this.logs = []; return null; },
    add_log_entry: (args) => {
      const entry = {
        order_id: 0,
        order_number: text(args, 'orderNumber', 'add_log_entry'),
        printed_at: '2025-03-01 10:00:00',
        printer_name: '',
        status: text(args, 'status', 'add_log_entry'),
        message: text(args, 'message', 'add_log_entry'),
      };
      entry.printer_name = text(args, 'printerName', 'add_log_entry');
      this.logs.push(entry);
      return null;
    },
    get_computer_name: () => this.computerName,
    open_url: (args) => { text(args, 'url', 'open_url'); return null; },
    print_raw_job: (args) => {
      const jobId = text(args, 'jobId', 'print_raw_job');
      const title = text(args, 'title', 'print_raw_job');
      text(args, 'contentType', 'print_raw_job');
      text(args, 'content', 'print_raw_job');
      const printerName = text(args, 'printerName', 'print_raw_job', { optional: true }) || this.settings.selected_printers.at(-1) || '';
      const entry = {
        order_id: 0, order_number: title, printed_at: '2025-03-01 10:00:00', printer_name: printerName,
        status: 'success', message: `Printed ${title} (${jobId}) on ${printerName}`,
      };
      this.logs.push(entry);
      return entry;
    },
    'plugin:autostart|is_enabled': () => this.autostart,
    'plugin:autostart|enable': () => { this.autostart = true; return null; },
    'plugin:autostart|disable': () => { this.autostart = false; return null; },
  };
}
