// The console's pure helpers: socket address, computer names, client ids, broker message texts.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  socketAddress, computerLabelName, brokerComputerName, makeClientId, registerMessage, pingMessage,
  printStatusMessage, paperSizeText, errorText, displayText, timeOfDay,
} from '../src/format.js';

test('socket address carries client id and token percent-encoded as URI components', () => {
  const cases = [
    ['wss://orvanel.example/tq-broker/', 'client_abc', 'tok', 'wss://orvanel.example/tq-broker/?client_id=client_abc&token=tok'],
    ['wss://orvanel.example/tq-broker/?v=2', 'c', 't', 'wss://orvanel.example/tq-broker/?v=2&client_id=c&token=t'],
    ['ws://127.0.0.1:8123/tq-broker/', 'c', '', 'ws://127.0.0.1:8123/tq-broker/?client_id=c&token='],
    ['ws://127.0.0.1:8123/tq-broker/', 'c', undefined, 'ws://127.0.0.1:8123/tq-broker/?client_id=c&token='],
    // Unreserved marks stay; every other byte of the UTF-8 form becomes %XX in upper case.
    ['wss://h/tq-broker/', "a-_.!~*'()z", 'A+B/C=D&E?F#G', "wss://h/tq-broker/?client_id=a-_.!~*'()z&token=A%2BB%2FC%3DD%26E%3FF%23G"],
    ['wss://h/tq-broker/', 'ünï €', 'space here', 'wss://h/tq-broker/?client_id=%C3%BCn%C3%AF%20%E2%82%AC&token=space%20here'],
  ];
  for (const [url, id, token, want] of cases) assert.equal(socketAddress(url, id, token), want);
});

test('computer names: the label drops ".local" in any case, the broker only the exact lower-case suffix', () => {
  const cases = [
    // name, label, broker name
    ['shop-pc.local', 'shop-pc', 'shop-pc'],
    ['Shop-PC.LOCAL', 'Shop-PC', 'Shop-PC.LOCAL'],
    ['mac.Local', 'mac', 'mac.Local'],
    ['shop-pc', 'shop-pc', 'shop-pc'],
    ['local', 'local', 'local'],
    ['.local', '', ''],
    ['a.local.local', 'a.local', 'a.local'],
    ['pc.localdomain', 'pc.localdomain', 'pc.localdomain'],
    ['', '', ''],
  ];
  for (const [name, label, broker] of cases) {
    assert.equal(computerLabelName(name), label, `label of ${name}`);
    assert.equal(brokerComputerName(name), broker, `broker name of ${name}`);
  }
});

test('client id is "client_" and the first nine base-36 digits of the random fraction', () => {
  assert.equal(makeClientId(() => 0.5), 'client_i');
  assert.equal(makeClientId(() => 0), 'client_');
  // Base-36 forms: 0.123456789 is 0.4fzzzxjylrx, 0.987654321987 is 0.zk00026b9i, 0.000001 is 0.0001ogs5wo29m8.
  assert.equal(makeClientId(() => 0.123456789), 'client_4fzzzxjyl');
  assert.equal(makeClientId(() => 0.987654321987), 'client_zk00026b9');
  assert.equal(makeClientId(() => 0.000001), 'client_0001ogs5w');  // leading zero digits are kept
  assert.equal(makeClientId(() => 1 / 3), 'client_c');  // a fraction shorter than nine digits
  for (let i = 0; i < 200; i++) assert.match(makeClientId(), /^client_[0-9a-z]{0,9}$/);
});

test('broker messages are compact JSON with their keys in protocol order', () => {
  const printers = [{ name: 'HP <1>', is_default: true, id: 'HP <1>', status: 'Idle', page_width: null, page_height: null }];
  assert.equal(registerMessage('client_x', 'shop-pc', printers),
    '{"type":"register","client_id":"client_x","computer_name":"shop-pc","printers":[{"name":"HP <1>","is_default":true,"id":"HP <1>","status":"Idle","page_width":null,"page_height":null}]}');
  assert.equal(registerMessage('c', 'n', []), '{"type":"register","client_id":"c","computer_name":"n","printers":[]}');
  assert.equal(pingMessage(), '{"type":"ping"}');
  assert.equal(printStatusMessage('job-7', 'success', 'Printed "a"\non b'),
    '{"type":"print_status","job_id":"job-7","status":"success","message":"Printed \\"a\\"\\non b"}');
  // The job id goes back exactly as the broker sent it, whatever its JSON type.
  assert.equal(printStatusMessage(42, 'error', 'x'), '{"type":"print_status","job_id":42,"status":"error","message":"x"}');
  assert.equal(printStatusMessage(undefined, 'error', 'x'), '{"type":"print_status","job_id":null,"status":"error","message":"x"}');
});

test('paper size, error texts and time of day', () => {
  const paper = [
    [null, null, 'Custom'], [undefined, undefined, 'Custom'], ['', '', 'Custom'],
    ['210mm', '297mm', '210mm × 297mm'], ['A4', null, 'A4'], [null, '297', 'Custom × 297'], [0, 0, '0 × 0'],
  ];
  for (const [w, hgt, want] of paper) assert.equal(paperSizeText(w, hgt), want);
  assert.equal(errorText('plain text'), 'plain text');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText(7), '7');
  assert.equal(errorText({ toString: 1 }), '{"toString":1}');
  assert.equal(timeOfDay(new Date(2025, 2, 1, 15, 7, 9)), '3:07:09 PM');
  assert.equal(timeOfDay(new Date(2025, 2, 1, 0, 0, 5)), '12:00:05 AM');
});

test('any value from the broker has a display text, and getting it never throws', () => {
  const deep = JSON.parse('['.repeat(200000) + ']'.repeat(200000));
  const cases = [
    ['T <b>1</b>', 'T <b>1</b>'],
    ['', ''],
    [JSON.parse('{"toString":1}'), '{"toString":1}'],
    [JSON.parse('{"toString":1,"valueOf":1}'), '{"toString":1,"valueOf":1}'],
    [JSON.parse('[{"toString":1},2]'), '[{"toString":1},2]'],
    [JSON.parse('{"__proto__":{"toString":1}}'), '{"__proto__":{"toString":1}}'],
    [JSON.parse('{"toJSON":1}'), '{"toJSON":1}'],
    [null, 'null'],
    [undefined, 'undefined'],
    [12.5, '12.5'],
    [false, 'false'],
  ];
  for (const [value, want] of cases) assert.equal(displayText(value), want);
  // Where the writer gives up on depth, the value's kind still shows.
  assert.match(displayText(deep), /^(\[+\]+|\[object Array\])$/);
});
