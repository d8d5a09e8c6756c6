// Reads the envelopes our crash reporter writes with @sentry/core's parseEnvelope: a captured event's (printed by
// the test child) and the pending file a deliberate crash leaves. Usage: node check-envelope.mjs CRASH_CHILD
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { parseEnvelope } from '@sentry/core';

const appConfig = new URL('../../config/app.json', import.meta.url);
const version = JSON.parse(readFileSync(appConfig, 'utf8')).version;

const child = process.argv[2];
const dsn = 'http://pubkey@127.0.0.1:9/42';

function check(text, label) {
  const [headers, items] = parseEnvelope(text);
  assert.equal(items.length, 1, `${label}: one item`);
  const [itemHeader, payload] = items[0];
  assert.equal(itemHeader.type, 'event', `${label}: item type`);
  // With a length the payload comes back as exactly that many bytes; a wrong length breaks the next line's read.
  assert.ok(payload instanceof Uint8Array, `${label}: payload read by its length`);
  const event = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload));
  assert.match(headers.event_id, /^[0-9a-f]{32}$/, `${label}: event id form`);
  assert.equal(event.event_id, headers.event_id, `${label}: event ids match`);
  assert.equal(headers.dsn, dsn, `${label}: dsn`);
  assert.equal(event.release, `corvane-app@${version}`, `${label}: release`);
  assert.equal(event.environment, 'production', `${label}: environment`);
  assert.ok(!text.includes('\r'), `${label}: LF only`);
  const payloadLine = text.split('\n')[2];
  assert.equal(Buffer.byteLength(payloadLine), itemHeader.length, `${label}: length is the payload's bytes`);
  return event;
}

const captured = check(execFileSync(child, ['envelope', '-', dsn], { encoding: 'utf8' }), 'captured');
assert.equal(captured.message.formatted, 'envelope check ✓');
assert.deepEqual(captured.request, { method: 'GET' });

const appData = mkdtempSync(join(tmpdir(), 'crash-envelope-'));
try {
  const run = spawnSync(child, ['segv', appData, dsn], { stdio: 'ignore' });
  assert.equal(run.signal, 'SIGSEGV', 'the child dies of its fault');
  const pending = join(appData, 'crash-reports', 'pending');
  const files = readdirSync(pending);
  assert.equal(files.length, 1, `one pending envelope: ${files}`);
  const crash = check(readFileSync(join(pending, files[0]), 'utf8'), 'crash');
  assert.equal(crash.level, 'fatal');
  assert.equal(crash.exception.values[0].type, 'SIGSEGV');
  assert.ok(crash.exception.values[0].stacktrace.frames.length > 0, 'frames');
  assert.deepEqual(crash.user, { id: 'acc-1', email: 'demo@zodedaz.test' });
} finally {
  rmSync(appData, { recursive: true, force: true });
}
console.log('envelopes parse with @sentry/core');
