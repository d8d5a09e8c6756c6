// check-document.mjs DUMP_TOOL: writes the API description document without and with a stored key, then
// validates each with swagger-parser (every $ref must resolve, the document must match the OpenAPI 3.0 schema)
// and lints it with Redocly's recommended rules. Every lint finding must be one that lint-allow.json lists, and
// every finding listed there must still occur. Runs offline: telemetry and update notices are switched off.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import SwaggerParser from '@apidevtools/swagger-parser';

const here = dirname(fileURLToPath(import.meta.url));
const redocly = join(here, 'node_modules', '@redocly', 'cli', 'bin', 'cli.js');
const documents = { plain: [], key: ['--key'] };
const quiet = {
  ...process.env,
  REDOCLY_TELEMETRY: 'off',
  REDOCLY_SUPPRESS_NOTIFICATIONS: 'true',
  REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true',
};

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.error) throw result.error;
  return result;
}

function lint(file, dir) {
  const args = [redocly, 'lint', '--format', 'json', '--max-problems', '100000', '--extends', 'recommended', file];
  const result = run(process.execPath, args, { cwd: dir, env: quiet });
  let report;
  try {
    report = JSON.parse(result.stdout);
  } catch {
    throw new Error(`redocly gave no report (exit ${result.status}):\n${result.stderr}`);
  }
  return report.problems.map((p) => ({ rule: p.ruleId, pointer: p.location?.[0]?.pointer ?? '?', message: p.message }));
}

async function main() {
  const dump = process.argv[2];
  if (!dump) {
    console.error('usage: check-document.mjs DUMP_TOOL');
    return 2;
  }
  const allow = JSON.parse(readFileSync(join(here, 'lint-allow.json'), 'utf8'));
  const allowed = new Set();
  for (const entry of allow.findings) {
    for (const doc of entry.documents) for (const pointer of entry.pointers) allowed.add(`${doc} ${entry.rule} ${pointer}`);
  }

  const dir = mkdtempSync(join(tmpdir(), 'api-document-'));
  const failures = [];
  const seen = new Set();
  try {
    for (const [name, flags] of Object.entries(documents)) {
      const dumped = run(dump, flags);
      if (dumped.status !== 0) throw new Error(`${dump} ${flags.join(' ')} failed: ${dumped.stderr}`);
      const file = join(dir, `${name}.json`);
      writeFileSync(file, dumped.stdout);
      try {
        await SwaggerParser.validate(file);
      } catch (error) {
        failures.push(`${name}: swagger-parser: ${error.message}`);
      }
      for (const finding of lint(file, dir)) {
        const id = `${name} ${finding.rule} ${finding.pointer}`;
        seen.add(id);
        if (!allowed.has(id)) failures.push(`${name}: new lint finding ${finding.rule} at ${finding.pointer}: ${finding.message}`);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  for (const id of allowed) if (!seen.has(id)) failures.push(`lint-allow.json lists a finding that no longer occurs: ${id}`);

  for (const failure of failures) console.error(failure);
  const verdict = failures.length === 0 ? 'ok' : `${failures.length} problem(s)`;
  console.log(`api document: swagger-parser and redocly lint over ${Object.keys(documents).length} documents, ` +
    `${seen.size} findings, ${verdict}`);
  return failures.length === 0 ? 0 : 1;
}

process.exitCode = await main().catch((error) => {
  console.error(error.stack ?? String(error));
  return 1;
});
