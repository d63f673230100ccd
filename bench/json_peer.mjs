// Measures bench_json and the npm `canonicalize` package (RFC 8785) on the same documents, in
// alternating rounds, and prints both figures side by side with their ratio. Arguments: the
// bench_json program, a scratch folder, the number of rounds. Both sides count CPU time.
//
// Each round runs bench_json once and then the peer once, so that the two figures of a round were
// taken on the machine in the same state; the table shows the medians over the rounds, the ratio
// being the median of the rounds' own ratios, and the lowest ratio of any round beside it.
//
// For text to canonical bytes the peer parses and then canonicalises (JSON.parse has no
// duplicate-name, surrogate or depth checks, so it does less); for document to canonical bytes it
// canonicalises an already parsed value.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { default: canonicalize } = await import(
  pathToFileURL(join(root, 'tests/interop/node_modules/canonicalize/lib/canonicalize.js')).href);

const [bench, work, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg);
const docs = ['tools_list', 'mixed_1mib', 'numbers', 'strings'];
const ops = ['CanonicalizeJSON', 'MarshalCanonical'];

// Our figures in MB/s by "operation/document", from one run of bench_json (which also writes the
// documents into the scratch folder).
function runOurs() {
  const out = join(work, 'out.json');
  const run = spawnSync(bench, ['--benchmark_filter=Canonical', `--benchmark_out=${out}`,
    '--benchmark_out_format=json'], {
    env: { ...process.env, QEL_BENCH_JSON_DIR: work },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  if (run.status !== 0) {
    throw new Error(`${bench} failed (${run.status ?? run.signal}): ${run.stderr}`);
  }
  const ours = {};
  for (const b of JSON.parse(readFileSync(out, 'utf8')).benchmarks) {
    ours[`${b.name.split('/')[0].replace('BM_', '')}/${b.label}`] = b.bytes_per_second / 1e6;
  }
  return ours;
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

function runPeer() {
  const peer = {};
  for (const name of docs) {
    const bytes = readFileSync(join(work, `${name}.json`));
    const text = bytes.toString('utf8');
    const parsed = JSON.parse(text);
    peer[`CanonicalizeJSON/${name}`] = rate(bytes.length, () => canonicalize(JSON.parse(text)));
    peer[`MarshalCanonical/${name}`] = rate(bytes.length, () => canonicalize(parsed));
  }
  return peer;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const samples = {};  // by row: { ours: [], peer: [], ratio: [] }
for (let r = 0; r < rounds; r++) {
  const ours = runOurs();
  const peer = runPeer();
  for (const key of Object.keys(peer)) {
    const row = (samples[key] ??= { ours: [], peer: [], ratio: [] });
    row.ours.push(ours[key]);
    row.peer.push(peer[key]);
    row.ratio.push(ours[key] / peer[key]);
  }
}

console.log(`medians of ${rounds} rounds`);
console.log('operation            document      qel MB/s   peer MB/s   ratio   lowest');
for (const name of docs) {
  for (const op of ops) {
    const row = samples[`${op}/${name}`];
    const cells = [
      median(row.ours).toFixed(1).padStart(9),
      median(row.peer).toFixed(1).padStart(11),
      `${median(row.ratio).toFixed(1)}x`.padStart(8),
      `${Math.min(...row.ratio).toFixed(1)}x`.padStart(8),
    ];
    console.log(`${op.padEnd(20)} ${name.padEnd(12)} ${cells.join('')}`);
  }
}
