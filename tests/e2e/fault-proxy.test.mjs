// The line-driven fault proxy (tools/fault_proxy.cpp) in front of a small JSON upstream: its rule lines
// reach the proxy, its answers are the ones the README gives, and bad lines are answered in words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startFaultProxy } from './fault-proxy.mjs';

function startUpstream() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.setHeader('content-type', 'application/json');
      // A change page of the sync extension's routes, else a witness page.
      if (req.url.startsWith('/db/')) {
        res.end(JSON.stringify({ changes: ['r1', 'r2'].map((id, i) => ({
          table: 'e2ee_records', pk: JSON.stringify([id]), dbVersion: i + 1, seq: 0, deleted: false,
          row: { id, payload: JSON.stringify({ nonce: 'bm9uY2U', ciphertext: `Y2lwaGVydGV4dA${i}` }) }, siteId: 'ab'.repeat(16), serverVersion: i + 1,
        })), serverVersion: 2, complete: true }));
        return;
      }
      res.end(JSON.stringify({
        initialized: true, initializedAt: '2026-12-29T10:00:00.000Z', headSequence: 2, throughSequence: 2,
        nextAfterSequence: 2, events: [1, 2].map((sequence) => ({
          sequence, recordId: `r${sequence}`, payloadHash: `h${sequence}`, payload: `cGF5bG9hZA${sequence}`,
        })),
      }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('rule lines of the fault proxy', async () => {
  const upstream = await startUpstream();
  const proxy = await startFaultProxy(`http://127.0.0.1:${upstream.address().port}`);
  try {
    assert.equal(await proxy.send('add GET /witness/ times=1 answer 429 retry-after=2 body={"error": "slow down"}'), 'ok 1');
    assert.equal(await proxy.send('add * ~/witness/[^/]+/wait set-head 0'), 'ok 2');
    assert.equal(await proxy.send('add GET /witness/w2 swap-payloads 0 1'), 'ok 3');

    const refused = await fetch(`${proxy.url}/witness/w1?afterSequence=0`);
    assert.equal(refused.status, 429);
    assert.equal(refused.headers.get('retry-after'), '2');
    assert.deepEqual(await refused.json(), { error: 'slow down' });
    // The counted rule is spent: the same read is forwarded.
    assert.equal((await (await fetch(`${proxy.url}/witness/w1?afterSequence=0`)).json()).headSequence, 2);
    assert.equal((await (await fetch(`${proxy.url}/witness/w1/wait?afterSequence=2`)).json()).headSequence, 0);
    const swapped = await (await fetch(`${proxy.url}/witness/w2?afterSequence=0`)).json();
    assert.deepEqual(swapped.events.map((e) => [e.recordId, e.payloadHash]), [['r1', 'h2'], ['r2', 'h1']]);

    assert.equal(await proxy.send('remove 3'), 'ok');
    assert.equal((await (await fetch(`${proxy.url}/witness/w2?afterSequence=0`)).json()).events[0].payloadHash, 'h1');
    await fetch(`${proxy.url}/witness/w1`, { method: 'POST', body: '{"initialize":true,"events":[]}' });
    const requests = await proxy.requests();
    assert.equal(requests.length, 6);
    assert.deepEqual(requests.at(-1), { method: 'POST', target: '/witness/w1', body: '{"initialize":true,"events":[]}' });

    // The change-page edits: an older payload put in place of r2's, then every sealed payload altered.
    const page = async () => (await (await fetch(`${proxy.url}/db/d1/changes?siteId=${'cd'.repeat(16)}&after=0`)).json()).changes;
    const original = await page();
    const older = JSON.stringify({ nonce: 'bm9uY2U', ciphertext: 'b2xkZXI' });
    assert.match(await proxy.send(`add GET /db/ set-row-payloads e2ee_records ${JSON.stringify({ '["r2"]': older })}`), /^ok \d+$/);
    const replayed = await page();
    assert.deepEqual(replayed.map((change) => change.row.payload), [original[0].row.payload, older]);
    assert.equal(await proxy.send('clear'), 'ok');
    assert.match(await proxy.send('add GET /db/ alter-sealed-payloads e2ee_records'), /^ok \d+$/);
    const altered = await page();
    for (const [i, change] of altered.entries()) {
      const [before, after] = [JSON.parse(original[i].row.payload), JSON.parse(change.row.payload)];
      assert.equal(after.nonce, before.nonce);
      assert.notEqual(after.ciphertext, before.ciphertext);
    }
    assert.equal(await proxy.send('clear'), 'ok');

    for (const [line, answer] of [
      ['add GET /witness/ explode', 'error unknown action "explode"'],
      ['add GET /db/ alter-sealed-payloads', 'error alter-sealed-payloads needs a table'],
      ['add GET /db/ set-row-payloads e2ee_records [1]', 'error set-row-payloads needs a table and a JSON object'],
      ['add GET /db/ set-row-payloads e2ee_records {"[\\"r1\\"]": 1}', 'error set-row-payloads needs a text payload for each key'],
      ['add GET /witness/ cut many', 'error expected a number for the bytes, got "many"'],
      ['add GET', 'error add needs a method, a path and an action'],
      ['remove x', 'error expected a number for the rule id, got "x"'],
      ['frobnicate', 'error unknown command "frobnicate"'],
    ]) {
      assert.equal(await proxy.send(line), answer, line);
    }
    assert.equal(await proxy.send('clear'), 'ok');
  } finally {
    await proxy.stop();
    upstream.close();
  }
});
