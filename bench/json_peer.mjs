// Measures the npm `canonicalize` package (RFC 8785) on the documents bench_json wrote and prints
// both figures side by side with their ratio. Arguments: bench_json's JSON output, the documents'
// folder. Both sides count CPU time. For text to canonical bytes the peer parses and then
// canonicalises (JSON.parse has no duplicate-name, surrogate or depth checks, so it does less);
// for document to canonical bytes it canonicalises an already parsed value.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { default: canonicalize } = await import(
  pathToFileURL(join(root, 'tests/interop/node_modules/canonicalize/lib/canonicalize.js')).href);

const [outFile, docDir] = process.argv.slice(2);
const ours = {};
for (const b of JSON.parse(readFileSync(outFile, 'utf8')).benchmarks) {
  ours[`${b.name.split('/')[0]}/${b.label}`] = b.bytes_per_second / 1e6;
}

// Bytes per CPU second over at least one second of CPU time.
function rate(bytes, op) {
  op();
  const start = process.cpuUsage();
  let n = 0;
  let used = 0;
  while (used < 1.0) {
    op();
    n++;
    const u = process.cpuUsage(start);
    used = (u.user + u.system) / 1e6;
  }
  return (n * bytes) / used / 1e6;
}

const docs = ['tools_list', 'mixed_1mib', 'numbers', 'strings'];
console.log('operation            document      qel MB/s   peer MB/s   ratio');
for (const name of docs) {
  const bytes = readFileSync(join(docDir, `${name}.json`));
  const text = bytes.toString('utf8');
  const parsed = JSON.parse(text);
  const rows = [
    ['CanonicalizeJSON', rate(bytes.length, () => canonicalize(JSON.parse(text)))],
    ['MarshalCanonical', rate(bytes.length, () => canonicalize(parsed))],
  ];
  for (const [op, peer] of rows) {
    const q = ours[`BM_${op}/${name}`];
    console.log(`${op.padEnd(20)} ${name.padEnd(12)} ${q.toFixed(1).padStart(9)} ${peer.toFixed(1).padStart(11)} ${(q / peer).toFixed(1).padStart(7)}x`);
  }
}
