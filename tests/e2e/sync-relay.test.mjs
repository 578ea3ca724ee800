// brevanto-sync-relay as a user runs it: an account added, the relay served on a port of its choosing,
// the set-up record read, one publish and one page read with the record's token; SIGTERM ends it and
// the account's removal shuts its token out. Killed with SIGKILL mid-publish, its file stays whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startFaultProxy } from './fault-proxy.mjs';
import { eventually } from './harness.mjs';
import { relayExecutable, serveRelay } from './relay.mjs';

const run = promisify(execFile);

test('account add, serve, the set-up record, a publish and a read; account remove shuts the token out', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'brevanto-relay-'));
  const data = path.join(home, 'relay-data');
  try {
    const added = await run(relayExecutable, ['account', 'add', '--data', data, '--label', 'laptop']);
    const id = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    const token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
    assert.equal((await stat(data)).mode & 0o777, 0o700);
    assert.equal((await stat(path.join(data, 'relay.db'))).mode & 0o777, 0o600);
    const listed = await run(relayExecutable, ['account', 'list', '--data', data]);
    assert.match(listed.stdout, new RegExp(`^${id}\\t\\S+\\tlaptop$`, 'm'));
    assert.doesNotMatch(listed.stdout, new RegExp(token));

    const relay = serveRelay(data);
    const base = await relay.baseUrl;
    const auth = { authorization: `Bearer ${token}` };
    const config = await fetch(`${base}/sync/config`, { headers: auth });
    assert.equal(config.status, 200);
    const record = await config.json();
    assert.deepEqual(record, {
      mode: 'replica',
      databaseId: null,
      token: null,
      workspaceId: id,
      workspaceProjection: null,
      workspaceKeyGrants: [],
      e2eeWitness: { endpoint: `${base}/witness/${id}`, accessToken: token },
    });

    const endpoint = record.e2eeWitness.endpoint;
    const published = await fetch(endpoint, {
      method: 'POST',
      headers: { ...auth, 'content-type': 'application/json' },
      body: JSON.stringify({ initialize: true, events: [{ recordId: 'r1', payloadHash: 'h1', payload: 'sealed "1"\n' }] }),
    });
    assert.equal(published.status, 200);
    const publishReply = await published.json();
    assert.equal(publishReply.headSequence, 1);
    assert.match(publishReply.initializedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const page = await fetch(`${endpoint}?afterSequence=0`, { headers: auth });
    assert.deepEqual(await page.json(), {
      initialized: true,
      initializedAt: publishReply.initializedAt,
      headSequence: 1,
      throughSequence: 1,
      nextAfterSequence: 1,
      events: [{ sequence: 1, recordId: 'r1', payloadHash: 'h1', payload: 'sealed "1"\n' }],
    });
    const waited = await fetch(`${endpoint}/wait?afterSequence=0`, { headers: auth });
    assert.deepEqual(await waited.json(), { initialized: true, headSequence: 1 });
    assert.equal((await fetch(`${endpoint}?afterSequence=0`)).status, 401);

    await run(relayExecutable, ['account', 'remove', '--data', data, id]);
    const shutOut = await fetch(`${base}/sync/config`, { headers: auth });
    assert.equal(shutOut.status, 401);
    assert.equal(await shutOut.text(), '');

    relay.child.kill('SIGTERM');
    assert.deepEqual(await relay.exited, { code: 0, signal: null });
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});

// With --changes the relay also carries the sync extension's change records: the set-up record offers
// the token mode, a site's changes go in once (a resend is recognised) and come out for another site,
// with the account's token as Bearer or X-Api-Key; another account's database is refused.
test('serve --changes: the token mode and the change records', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'brevanto-relay-changes-'));
  const data = path.join(home, 'relay-data');
  try {
    const added = await run(relayExecutable, ['account', 'add', '--data', data]);
    const id = added.stdout.match(/^id (\S+)$/m)[1];
    const token = added.stdout.match(/^token (\S+)$/m)[1];
    const other = (await run(relayExecutable, ['account', 'add', '--data', data])).stdout.match(/^id (\S+)$/m)[1];
    const relay = serveRelay(data, ['--changes']);
    const base = await relay.baseUrl;
    const record = await (await fetch(`${base}/sync/config`, { headers: { authorization: `Bearer ${token}` } })).json();
    assert.equal(record.mode, 'token');
    assert.equal(record.databaseId, `${base}/db/${id}`);
    assert.equal(record.token, token);

    const siteA = 'a'.repeat(32);
    const push = {
      siteId: siteA, baseVersion: 0, untilVersion: 2,
      changes: [1, 2].map((v) => ({ table: 'e2ee_records', pk: `["r${v}"]`, dbVersion: v, seq: 0, deleted: false, row: { payload: `sealed ${v}` } })),
    };
    const send = () => fetch(`${record.databaseId}/changes`, {
      method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: JSON.stringify(push),
    });
    assert.deepEqual(await (await send()).json(), { confirmedVersion: 2, serverVersion: 2 });
    assert.deepEqual(await (await send()).json(), { confirmedVersion: 2, serverVersion: 2 });
    const page = await (await fetch(`${record.databaseId}/changes?siteId=${'b'.repeat(32)}&after=0`, { headers: { 'x-api-key': token } })).json();
    assert.deepEqual(page.changes.map((c) => [c.pk, c.row.payload, c.siteId, c.serverVersion]),
      [['["r1"]', 'sealed 1', siteA, 1], ['["r2"]', 'sealed 2', siteA, 2]]);
    assert.equal(page.complete, true);
    const own = await (await fetch(`${record.databaseId}/changes?siteId=${siteA}&after=0`, { headers: { 'x-api-key': token } })).json();
    assert.deepEqual(own, { changes: [], serverVersion: 2, complete: true });
    const foreign = await fetch(`${base}/db/${other}/status?siteId=${siteA}`, { headers: { 'x-api-key': token } });
    assert.equal(foreign.status, 403);
    assert.equal((await foreign.json()).errors[0].code, 'forbidden');
    assert.equal((await fetch(`${record.databaseId}/logout`, { method: 'POST', headers: { 'x-api-key': token } })).status, 204);

    relay.child.kill('SIGTERM');
    assert.deepEqual(await relay.exited, { code: 0, signal: null });
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});

// Every switch of the fault proxy once, in front of the real relay: what a sync client behind it would
// meet. The relay holds two events; each rule is lifted again before the next.
test('the fault proxy in front of the relay', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'brevanto-relay-proxy-'));
  const data = path.join(home, 'relay-data');
  const relay = serveRelay(path.join(home, 'relay-data'));
  let proxy;
  try {
    // The relay first: a fresh relay.db being set up by `serve` is locked for a moment.
    const direct = await relay.baseUrl;
    const added = await run(relayExecutable, ['account', 'add', '--data', data]);
    const id = added.stdout.match(/^id (\S+)$/m)[1];
    const auth = { authorization: `Bearer ${added.stdout.match(/^token (\S+)$/m)[1]}` };
    proxy = await startFaultProxy(direct);
    const witness = `${proxy.url}/witness/${id}`;
    const publish = (events) => fetch(witness, {
      method: 'POST',
      headers: { ...auth, 'content-type': 'application/json' },
      body: JSON.stringify({ initialize: true, events }),
    });
    const event = (n) => ({ recordId: `r${n}`, payloadHash: `h${n}`, payload: `sealed ${n}` });
    const head = async () => (await (await fetch(`${direct}/witness/${id}/wait?afterSequence=0`, { headers: auth })).json()).headSequence;
    const page = async () => (await fetch(`${witness}?afterSequence=0`, { headers: auth })).json();
    const withRule = async (rule, body) => {
      const added = await proxy.send(`add ${rule}`);
      assert.match(added, /^ok \d+$/, rule);
      try { return await body(); } finally { assert.equal(await proxy.send(`remove ${added.slice(3)}`), 'ok'); }
    };

    // The set-up record passes through unchanged, and the publish of two events reaches the relay.
    const record = await (await fetch(`${proxy.url}/sync/config`, { headers: auth })).json();
    assert.equal(record.workspaceId, id);
    assert.equal((await (await publish([event(1), event(2)])).json()).headSequence, 2);
    const stored = await page();
    assert.equal(stored.events.length, 2);

    await withRule('POST /witness/ answer 503 retry-after=2 body={"error":"busy"}', async () => {
      const refused = await publish([event(3)]);
      assert.equal(refused.status, 503);
      assert.equal(refused.headers.get('retry-after'), '2');
      assert.deepEqual(await refused.json(), { error: 'busy' });
      assert.equal(await head(), 2, 'an answered request never reaches the relay');
    });
    await withRule('POST /witness/ drop', async () => {
      await assert.rejects(publish([event(3)]));
      assert.equal(await head(), 3, 'a dropped reply was still applied by the relay');
    });
    await withRule('GET /witness/ cut 20', async () => {
      const reply = await fetch(`${witness}?afterSequence=0`, { headers: auth });
      assert.equal(reply.status, 200);
      await assert.rejects(reply.text());
    });
    await withRule('GET /witness/ oversize', async () => {
      const body = await (await fetch(`${witness}?afterSequence=0`, { headers: auth })).text();
      assert.equal(body.length, 64 * 1024 * 1024 + 1);
      assert.equal(JSON.parse(body).headSequence, 3);
    });
    await withRule('GET /witness/ delay 200', async () => {
      const started = Date.now();
      assert.equal((await page()).headSequence, 3);
      assert.ok(Date.now() - started >= 150, 'the delayed reply came at once');
    });

    // Rewritten replies.
    await withRule('GET /witness/ add-key surprise {"a":[1]}', async () => {
      const reply = await page();
      assert.deepEqual(reply.surprise, { a: [1] });
      assert.equal(reply.events.length, 3);
    });
    await withRule('GET /witness/ set-head 1', async () => assert.equal((await page()).headSequence, 1));
    await withRule('GET /witness/ empty-initialized-at', async () => assert.equal((await page()).initializedAt, ''));
    await withRule('GET /witness/ alter-payload 0', async () => {
      const altered = (await page()).events[0];
      assert.notEqual(altered.payload, stored.events[0].payload);
      assert.equal(altered.payloadHash, 'h1');
    });
    await withRule('GET /witness/ alter-payload 1 rehash', async () => {
      const altered = (await page()).events[1];
      assert.notEqual(altered.payload, stored.events[1].payload);
      assert.equal(altered.payloadHash, createHash('sha256').update(altered.payload).digest('base64url'));
    });
    await withRule('GET /witness/ swap-payloads 0 1', async () => {
      const swapped = (await page()).events;
      assert.deepEqual(swapped.slice(0, 2).map((e) => [e.recordId, e.payload, e.payloadHash]),
        [['r1', 'sealed 2', 'h2'], ['r2', 'sealed 1', 'h1']]);
    });
    await withRule('GET ~/witness/[^/]+/wait replay 0', async () => {
      const first = await (await fetch(`${witness}/wait?afterSequence=0`, { headers: auth })).json();
      assert.equal((await (await publish([event(4)])).json()).headSequence, 4);
      const replayed = await (await fetch(`${witness}/wait?afterSequence=0`, { headers: auth })).json();
      assert.deepEqual(replayed, first, 'the earlier reply is answered again');
      assert.equal(await head(), 4);
    });

    // A stalled publish waits at the proxy, unforwarded, until its rule is lifted.
    const stallRule = (await proxy.send('add POST /witness/ stall')).slice(3);
    const before = (await proxy.requests()).length;
    const stalled = publish([event(5)]);
    for (let seen = before; seen === before; seen = (await proxy.requests()).length);
    assert.equal(await head(), 4, 'a stalled request reached the relay');
    assert.equal(await proxy.send(`remove ${stallRule}`), 'ok');
    assert.equal((await (await stalled).json()).headSequence, 5);

    // Every request is on record with its body.
    const requests = await proxy.requests();
    assert.deepEqual(requests[0], { method: 'GET', target: '/sync/config', body: '' });
    assert.deepEqual(JSON.parse(requests.at(-1).body), { initialize: true, events: [event(5)] });
  } finally {
    await proxy?.stop();
    relay.child.kill('SIGTERM');
    await relay.exited;
    await rm(home, { recursive: true, force: true });
  }
});

// A small seeded generator, so that the kill points are the same on every run.
function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

async function readWholeLog(base, id, token) {
  const events = [];
  let after = 0;
  for (;;) {
    const reply = await fetch(`${base}/witness/${id}?afterSequence=${after}`, { headers: { authorization: `Bearer ${token}` } });
    assert.equal(reply.status, 200);
    const page = await reply.json();
    events.push(...page.events);
    if (page.nextAfterSequence === page.headSequence) return { events, head: page.headSequence };
    after = page.nextAfterSequence;
  }
}

test('killed with SIGKILL during publishes, every publish is wholly in the log or absent', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'brevanto-relay-kill-'));
  const data = path.join(home, 'relay-data');
  const random = seeded(72);
  let relay;
  try {
    const added = await run(relayExecutable, ['account', 'add', '--data', data]);
    const id = added.stdout.match(/^id (\S+)$/m)[1];
    const token = added.stdout.match(/^token (\S+)$/m)[1];
    const payload = 'x'.repeat(64 * 1024);
    let publication = 0;
    for (let point = 0; point < 20; point++) {
      const relay = serveRelay(data);
      const base = await relay.baseUrl;
      let running = true;
      let answered = 0;
      const publishing = (async () => {
        while (running) {
          const k = publication++;
          const events = Array.from({ length: 16 }, (_, i) => ({ recordId: `p${k}-e${i}`, payloadHash: 'h', payload }));
          await fetch(`${base}/witness/${id}`, {
            method: 'POST',
            headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
            body: JSON.stringify({ initialize: true, events }),
          }).then((reply) => reply.arrayBuffer().then(() => answered++), () => null);
        }
      })();
      // The first relay lives until one publish is answered, so that the log holds some however slowly a
      // loaded machine publishes; the others are killed at a random point.
      if (point === 0) await eventually(() => answered > 0, 'the first publish answered', 60_000);
      await new Promise((resolve) => setTimeout(resolve, 5 + Math.floor(random() * 60)));
      relay.child.kill('SIGKILL');
      assert.deepEqual(await relay.exited, { code: null, signal: 'SIGKILL' });
      running = false;
      await publishing;
    }
    assert.equal(execFileSync('sqlite3', [path.join(data, 'relay.db'), 'PRAGMA integrity_check']).toString().trim(), 'ok');

    relay = serveRelay(data);
    const { events, head } = await readWholeLog(await relay.baseUrl, id, token);
    assert.equal(events.length, head);
    events.forEach((event, i) => assert.equal(event.sequence, i + 1));
    const perPublication = new Map();
    for (const event of events) {
      const k = event.recordId.split('-')[0];
      perPublication.set(k, (perPublication.get(k) ?? 0) + 1);
    }
    assert.ok(perPublication.size > 0, 'some publications reached the log');
    for (const [k, count] of perPublication) assert.equal(count, 16, `publication ${k} is partly in the log`);
  } finally {
    relay?.child.kill('SIGTERM');
    await relay?.exited;
    await rm(home, { recursive: true, force: true });
  }
});

test('argument errors are sentences with the usage', async () => {
  const cases = [
    [['serve'], /Say where the relay keeps its data with --data <dir>\./],
    [['serve', '--data', '/tmp/x', '--listen', '0.0.0.0:8787'], /Without a certificate the relay listens on loopback only/],
    [['serve', '--data', '/tmp/x', '--listen', '127.0.0.1:99999'], /The port must be a number from 0 to 65535\./],
    [['account', 'add', '--data', '/tmp/x', '--id', 'NOT-A-UUID', '--bogus', '1'], /The option --bogus is not known here\./],
    [['frobnicate'], /There is no command frobnicate\./],
  ];
  for (const [args, message] of cases) {
    const failed = await run(relayExecutable, args).then(
      () => assert.fail(`${args.join(' ')} succeeded`),
      (error) => error,
    );
    assert.equal(failed.code, 2, args.join(' '));
    assert.match(failed.stderr, message);
    assert.match(failed.stderr, /Usage:\n {2}brevanto-sync-relay serve --data <dir>/);
  }
  const version = await run(relayExecutable, ['--version']);
  assert.match(version.stdout, /^brevanto-sync-relay \d+\.\d+\.\d+\n$/);
});
