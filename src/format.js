// Pure helpers of the console: no DOM, no host. The Node tests import this module directly.

// The broker address with the link's credentials. encodeURIComponent leaves exactly
// A-Z a-z 0-9 - _ . ! ~ * ' ( ) unescaped, which is what the broker expects.
export function socketAddress(brokerUrl, clientId, token) {
  const sep = brokerUrl.includes('?') ? '&' : '?';
  return `${brokerUrl}${sep}client_id=${encodeURIComponent(clientId)}&token=${encodeURIComponent(token ?? '')}`;
}

// The sidebar label drops ".local" in any letter case (mDNS host names).
export function computerLabelName(name) {
  const text = String(name);
  return text.toLowerCase().endsWith('.local') ? text.slice(0, -6) : text;
}

// The name the broker sees drops only an exact lower-case ".local".
export function brokerComputerName(name) {
  const text = String(name);
  return text.endsWith('.local') ? text.slice(0, -6) : text;
}

// "client_" and up to nine base-36 digits of a random fraction.
export function makeClientId(random = Math.random) {
  return 'client_' + random().toString(36).substring(2, 11);
}

// Broker messages: compact JSON with the keys in protocol order.
export function registerMessage(clientId, computerName, printers) {
  return JSON.stringify({ type: 'register', client_id: clientId, computer_name: computerName, printers });
}

export function pingMessage() {
  return JSON.stringify({ type: 'ping' });
}

export function printStatusMessage(jobId, status, message) {
  // An absent job id still yields the key, so the broker always sees the same shape.
  return JSON.stringify({ type: 'print_status', job_id: jobId === undefined ? null : jobId, status, message });
}

// A value from outside as a display text, never throwing: a broker's field may be any JSON value, and one
// such as {"toString":1} makes String() throw. Non-texts show as their JSON.
export function displayText(value) {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    // An engine whose writer recurses gives up on a value nested deep enough.
    return Object.prototype.toString.call(value);
  }
}

// Command failures arrive as strings; anything thrown inside the page is an Error.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return displayText(err);
}

// A value the page shows in place of an empty or missing field.
export function orDefault(value, fallback) {
  return value === undefined || value === null || value === '' ? fallback : String(value);
}

export function paperSizeText(width, height) {
  const w = orDefault(width, 'Custom');
  return height === undefined || height === null || height === '' ? w : `${w} × ${height}`;
}

// Time of day for Recent Activity, e.g. "3:07:09 PM".
export function timeOfDay(date = new Date()) {
  return date.toLocaleTimeString('en-US');
}

export function trimSlash(origin) {
  return String(origin).replace(/\/+$/, '');
}
