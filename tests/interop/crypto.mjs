// Checks qel-crypto-tool against independent implementations: ML-DSA-65 key generation from
// seeds, deterministic and hedged signatures, verification, Ed25519, and hybrid envelopes in both
// directions. Inputs come from a seeded generator (QEL_INTEROP_SEED) so a failure can be replayed.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { ed25519 } from '@noble/curves/ed25519.js';

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node crypto.mjs <qel-crypto-tool> [tool arguments]  (e.g. wine tool.exe)');
  process.exit(2);
}
const seedText = process.env.QEL_INTEROP_SEED ?? 'qel-interop-crypto';
const cases = Number(process.env.QEL_INTEROP_CASES ?? 300);

// Deterministic bytes: SHA-256 in counter mode over the seed text.
let counter = 0;
function bytes(n) {
  const out = new Uint8Array(n);
  for (let off = 0; off < n; off += 32) {
    const block = createHash('sha256').update(`${seedText}/${counter++}`).digest();
    out.set(block.subarray(0, Math.min(32, n - off)), off);
  }
  return out;
}
const uint = (n) => bytes(4).reduce((a, b) => a * 256 + b, 0) % n;
const messageLengths = [0, 1, 31, 32, 64, 255, 1024, 3309, 4096];
const message = (i) => bytes(i < messageLengths.length ? messageLengths[i] : uint(5000));

const hex = (b) => (b.length === 0 ? '-' : Buffer.from(b).toString('hex'));
const unhex = (h) => (h === '-' ? new Uint8Array() : new Uint8Array(Buffer.from(h, 'hex')));
const flip = (b, bit) => {
  const c = Uint8Array.from(b);
  c[bit >> 3] ^= 1 << (bit & 7);
  return c;
};

// Runs all commands through one tool process and returns the answer lines.
function run(commands) {
  const r = spawnSync(tool, process.argv.slice(3), {
    input: commands.join('\n') + '\n',
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`tool exited with ${r.status}: ${r.stderr}`);
  const lines = r.stdout.split(/\r?\n/).filter((l) => l.length > 0);  // CRLF on Windows
  if (lines.length !== commands.length) {
    throw new Error(`tool gave ${lines.length} answers to ${commands.length} commands`);
  }
  return lines;
}

let failures = 0;
let checks = 0;
function check(ok, what) {
  checks++;
  if (!ok) {
    failures++;
    if (failures <= 20) console.error(`FAIL: ${what}`);
  }
}

// ---- ML-DSA-65
{
  const items = [];
  for (let i = 0; i < cases; i++) {
    const seed = bytes(32);
    const msg = message(i);
    // Every fourth case signs with a context and fresh randomness (the hedged form).
    const hedged = i % 4 === 3;
    const ctx = hedged ? bytes(uint(256)) : new Uint8Array();
    const rnd = hedged ? bytes(32) : new Uint8Array(32);
    const keys = ml_dsa65.keygen(seed);
    const opts = { context: ctx, extraEntropy: hedged ? rnd : false };
    const sig = ml_dsa65.sign(msg, keys.secretKey, opts);
    items.push({ i, seed, msg, ctx, rnd, hedged, keys, sig });
  }
  const cmds = [];
  for (const t of items) {
    cmds.push(`mldsa-keygen ${hex(t.seed)}`);
    cmds.push(`mldsa-sign ${hex(t.seed)} ${hex(t.msg)} ${hex(t.ctx)} ${hex(t.rnd)}`);
    cmds.push(`mldsa-verify ${hex(t.keys.publicKey)} ${hex(t.msg)} ${hex(t.sig)} ${hex(t.ctx)}`);
    const bit = uint(t.sig.length * 8);
    cmds.push(`mldsa-verify ${hex(t.keys.publicKey)} ${hex(t.msg)} ${hex(flip(t.sig, bit))} ${hex(t.ctx)}`);
    const other = t.msg.length > 0 ? flip(t.msg, uint(t.msg.length * 8)) : new Uint8Array([0]);
    cmds.push(`mldsa-verify ${hex(t.keys.publicKey)} ${hex(other)} ${hex(t.sig)} ${hex(t.ctx)}`);
  }
  const out = run(cmds);
  items.forEach((t, n) => {
    const [keygen, sign, verify, verifyFlipped, verifyOther] = out.slice(5 * n, 5 * n + 5);
    const [, pk, sk] = keygen.split(' ');
    check(pk === hex(t.keys.publicKey), `mldsa keygen public key, case ${t.i}`);
    check(sk === hex(t.keys.secretKey), `mldsa keygen private key, case ${t.i}`);
    const ours = sign.split(' ')[1] ?? '';
    check(ours === hex(t.sig), `mldsa signature equals the peer's, case ${t.i} (${sign.slice(0, 60)})`);
    check(ml_dsa65.verify(unhex(ours), t.msg, t.keys.publicKey, { context: t.ctx }),
      `peer verifies our mldsa signature, case ${t.i}`);
    check(verify === 'ok', `we verify the peer's mldsa signature, case ${t.i}: ${verify}`);
    check(verifyFlipped === 'fail', `flipped mldsa signature refused, case ${t.i}: ${verifyFlipped}`);
    check(verifyOther === 'fail', `mldsa signature of another message refused, case ${t.i}`);
  });
}

// ---- Ed25519
{
  const items = [];
  for (let i = 0; i < cases; i++) {
    const seed = bytes(32);
    const msg = message(i);
    items.push({ i, seed, msg, pub: ed25519.getPublicKey(seed), sig: ed25519.sign(msg, seed) });
  }
  const cmds = [];
  for (const t of items) {
    cmds.push(`ed-public ${hex(t.seed)}`);
    cmds.push(`ed-sign ${hex(t.seed)} ${hex(t.msg)}`);
    cmds.push(`ed-verify ${hex(t.pub)} ${hex(t.msg)} ${hex(t.sig)}`);
    cmds.push(`ed-verify ${hex(t.pub)} ${hex(t.msg)} ${hex(flip(t.sig, uint(512)))}`);
  }
  const out = run(cmds);
  items.forEach((t, n) => {
    const [pub, sign, verify, verifyFlipped] = out.slice(4 * n, 4 * n + 4);
    check(pub === `ok ${hex(t.pub)}`, `ed25519 public key, case ${t.i}`);
    check(sign === `ok ${hex(t.sig)}`, `ed25519 signature equals the peer's, case ${t.i}`);
    check(verify === 'ok', `we verify the peer's ed25519 signature, case ${t.i}`);
    check(verifyFlipped === 'fail', `flipped ed25519 signature refused, case ${t.i}`);
  });
}

// ---- Hybrid envelopes, both directions
function buildEnvelope(seed64, msg) {
  const edSeed = seed64.subarray(0, 32);
  const md = ml_dsa65.keygen(seed64.subarray(32));
  const edSig = ed25519.sign(msg, edSeed);
  const mdSig = ml_dsa65.sign(msg, md.secretKey, { extraEntropy: false });
  const env = new Uint8Array(66 + mdSig.length + msg.length);
  env.set(edSig, 0);
  env[64] = mdSig.length >> 8;
  env[65] = mdSig.length & 0xff;
  env.set(mdSig, 66);
  env.set(msg, 66 + mdSig.length);
  return { edPub: ed25519.getPublicKey(edSeed), mdPub: md.publicKey, env };
}
{
  const items = [];
  for (let i = 0; i < Math.max(8, cases / 10); i++) {
    const seed = bytes(64);
    const msg = message(i);
    items.push({ i, seed, msg, peer: buildEnvelope(seed, msg) });
  }
  const cmds = [];
  for (const t of items) {
    const p = t.peer;
    cmds.push(`seal ${hex(t.seed)} ${hex(t.msg)}`);
    cmds.push(`open ${hex(p.edPub)} ${hex(p.mdPub)} ${hex(p.env)}`);
    cmds.push(`open ${hex(p.edPub)} ${hex(p.mdPub)} ${hex(flip(p.env, (66 + 100) * 8))}`);
  }
  const out = run(cmds);
  items.forEach((t, n) => {
    const [seal, open, openFlipped] = out.slice(3 * n, 3 * n + 3);
    const [, edPub, mdPub, envHex] = seal.split(' ');
    check(edPub === hex(t.peer.edPub) && mdPub === hex(t.peer.mdPub), `hybrid public keys, case ${t.i}`);
    check(envHex === hex(t.peer.env), `our envelope equals the peer-built one, case ${t.i}`);
    const env = unhex(envHex ?? '-');
    const len = (env[64] << 8) | env[65];
    const msg = env.subarray(66 + len);
    check(len === 3309 && hex(msg) === hex(t.msg), `our envelope frame, case ${t.i}`);
    check(ed25519.verify(env.subarray(0, 64), msg, t.peer.edPub, { zip215: false }),
      `peer verifies our envelope's ed25519 signature, case ${t.i}`);
    check(ml_dsa65.verify(env.subarray(66, 66 + len), msg, t.peer.mdPub),
      `peer verifies our envelope's mldsa signature, case ${t.i}`);
    check(open === `ok ${hex(t.msg)}`, `we open the peer-built envelope, case ${t.i}: ${open.slice(0, 60)}`);
    check(openFlipped === 'error mldsa seal verification failed',
      `peer-built envelope with a flipped mldsa bit refused, case ${t.i}: ${openFlipped}`);
  });
}

console.log(`interop crypto: ${checks - failures}/${checks} checks passed (seed "${seedText}")`);
process.exit(failures === 0 ? 0 : 1);
