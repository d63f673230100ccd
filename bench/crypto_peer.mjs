// Measures the peer implementations on the inputs bench_crypto uses and prints both figures side
// by side with their ratio. Argument: bench_crypto's JSON output.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'tests/interop/node_modules');
const load = (p) => import(pathToFileURL(join(modules, p)).href);
const { ml_dsa65 } = await load('@noble/post-quantum/ml-dsa.js');
const { ed25519 } = await load('@noble/curves/ed25519.js');

const ours = {};
for (const b of JSON.parse(readFileSync(process.argv[2], 'utf8')).benchmarks) {
  ours[b.name] = b['ops/s'];
}

// The same inputs as bench/crypto.cpp.
const kSeeds = 64;
const seed = (j, n = 32) => Uint8Array.from({ length: n }, (_, i) => (j * 7 + i * 13) & 0xff);
const msg = Uint8Array.from({ length: 1024 }, (_, i) => (i * 31 + 7) & 0xff);

// Operations per CPU second over at least one second of CPU time.
function rate(op) {
  op(0);  // warm up
  const start = process.cpuUsage();
  let n = 0;
  let used = 0;
  while (used < 1.0) {
    for (let k = 0; k < 8; k++) op(n++);
    const u = process.cpuUsage(start);
    used = (u.user + u.system) / 1e6;
  }
  return n / used;
}

const mdKeys = Array.from({ length: kSeeds }, (_, j) => ml_dsa65.keygen(seed(j)));
const mdSigs = mdKeys.map((k) => ml_dsa65.sign(msg, k.secretKey, { extraEntropy: false }));
const edPubs = Array.from({ length: kSeeds }, (_, j) => ed25519.getPublicKey(seed(j)));
const edSigs = edPubs.map((_, j) => ed25519.sign(msg, seed(j)));

const rows = [
  ['ML-DSA-65 keygen', 'MlDsaKeyGen', (i) => ml_dsa65.keygen(seed(i % kSeeds)), 15],
  ['ML-DSA-65 sign', 'MlDsaSign',
    (i) => ml_dsa65.sign(msg, mdKeys[i % kSeeds].secretKey, { extraEntropy: false }), 15],
  ['ML-DSA-65 verify', 'MlDsaVerify', (i) => {
    if (!ml_dsa65.verify(mdSigs[i % kSeeds], msg, mdKeys[i % kSeeds].publicKey)) throw new Error('verify');
  }, 15],
  ['Ed25519 sign', 'Ed25519Sign', (i) => ed25519.sign(msg, seed(i % kSeeds)), 0],
  ['Ed25519 verify', 'Ed25519Verify', (i) => {
    if (!ed25519.verify(edSigs[i % kSeeds], msg, edPubs[i % kSeeds])) throw new Error('verify');
  }, 0],
];

const pad = (s, n) => String(s).padStart(n);
console.log(`${'operation (1 KiB message)'.padEnd(26)}${pad('qel ops/s', 12)}${pad('peer ops/s', 12)}${pad('ratio', 9)}  target`);
let missed = 0;
for (const [label, name, op, target] of rows) {
  const peer = rate(op);
  const mine = ours[name];
  const ratio = mine / peer;
  const verdict = target ? (ratio >= target ? `>=${target}x met` : `>=${target}x MISSED`) : '';
  if (target && ratio < target) missed++;
  console.log(`${label.padEnd(26)}${pad(mine.toFixed(0), 12)}${pad(peer.toFixed(0), 12)}${pad(ratio.toFixed(1) + 'x', 9)}  ${verdict}`);
}
if (missed) console.log(`${missed} target(s) missed`);
