// Checks CanonicalizeJSON (through qel-json-tool) against the npm `canonicalize` package, an
// independent RFC 8785 implementation, on generated documents: keys and strings from every plane
// (with characters above U+FFFF and from U+E000 to U+FFFF, where UTF-16 order matters), numbers of
// every magnitude in several spellings, random escapes and white space, and deep nesting. Inputs
// come from a seeded generator (QEL_INTEROP_SEED) so that a failure can be replayed.
import { spawnSync } from 'node:child_process';
import canonicalize from 'canonicalize';

// The tool, possibly behind a runner (the emulator of a cross-compiled build).
const [tool, ...toolArgs] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node canonical_json.mjs [runner] <qel-json-tool>');
  process.exit(2);
}
const seedText = process.env.QEL_INTEROP_SEED ?? 'qel-interop-canonical-json';
const count = Number(process.env.QEL_INTEROP_CASES ?? 3000);

// mulberry32 seeded from the text.
let state = [...seedText].reduce((h, c) => Math.imul(h ^ c.charCodeAt(0), 2654435761) >>> 0, 7);
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(random() * n);
const pick = (list) => list[int(list.length)];
const chance = (p) => random() < p;

function codePoint() {
  switch (int(9)) {
    case 0: return int(0x20);                                  // control characters
    case 1: return pick([0x22, 0x5c, 0x2f, 0x3c, 0x3e, 0x26, 0x7f]);
    case 2: return 0xa0 + int(0x700);                          // Latin-1 and beyond
    case 3: return 0x800 + int(0xd800 - 0x800);                // rest of the BMP below surrogates
    case 4: return 0xe000 + int(0x2000);                       // private use area
    case 5: return pick([0xfb01, 0xfeff, 0xfffd, 0xffff, 0xe000, 0x2028, 0x2029]);
    case 6: return 0x10000 + int(0x100000);                    // above U+FFFF
    case 7: return pick([0x1f600, 0x10000, 0x10ffff, 0x1d11e]);
    default: return 0x20 + int(0x5f);                          // printable ASCII
  }
}
function text(maxLen) {
  let s = '';
  for (let n = int(maxLen + 1); n > 0; n--) s += String.fromCodePoint(codePoint());
  return s;
}
const keyStarts = ['', 'a', 'A', 'aa', '\ufb01', '\u{1f600}', '\ue000', '\uffff', '\u{10000}', 'é'];
const key = () => pick(keyStarts) + (chance(0.6) ? text(4) : '');

// A number value and the literal text it is written with.
function number() {
  const spell = (v) => {
    if (Object.is(v, -0)) return pick(['-0', '-0.0', '-0e0', '-0E+3']);
    switch (int(4)) {
      case 0: return v.toExponential().replace('e', pick(['e', 'E']));
      case 1: return Number.isInteger(v) && Math.abs(v) < 1e21 ? BigInt(v).toString() + '.0' : String(v);
      default: return String(v);
    }
  };
  switch (int(9)) {
    case 0: { const v = int(2001) - 1000; return [v, spell(v)]; }
    case 1: { const v = int(2 ** 30) * 2 ** 23 + int(2 ** 23); return [v, spell(v)]; }
    case 2: { // long integer text, rounded through a double by both sides
      let t = chance(0.5) ? '-' : '';
      t += String(1 + int(9));
      for (let n = 14 + int(16); n > 0; n--) t += String(int(10));
      return [Number(t), t];
    }
    case 3: { // any finite double from random bits
      const b = new DataView(new ArrayBuffer(8));
      do {
        b.setUint32(0, int(2 ** 32));
        b.setUint32(4, int(2 ** 32));
      } while (!Number.isFinite(b.getFloat64(0)));
      const v = b.getFloat64(0);
      return [v, spell(v)];
    }
    case 4: {
      const v = pick([1e-7, 1e-6, 9.999999e-7, 1e21, 1e20, 9.999999999999999e20, 5e-324,
                      1.7976931348623157e308, 0.1, 1e16, 123456789012345680000, -0, 2 ** 53 + 2]);
      return [v, spell(v)];
    }
    case 5: { const v = (random() - 0.5) * 10 ** (int(40) - 20); return [v, spell(v)]; }
    case 6: { const t = pick(['1e400', '-1e999', '123e100000']); return [Number(t), t]; }
    case 7: { const t = pick(['1e-400', '-2.5e-999', '0.0', '0e10']); return [Number(t), t]; }
    default: { const v = random(); return [v, spell(v)]; }
  }
}

// Writes a string with random escapes: every character that must be escaped is, others sometimes.
function writeString(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    const short = { 0x22: '\\"', 0x5c: '\\\\', 0x08: '\\b', 0x09: '\\t', 0x0a: '\\n', 0x0c: '\\f', 0x0d: '\\r' }[c];
    const hex4 = (u) => '\\u' + (chance(0.5) ? u.toString(16).padStart(4, '0') : u.toString(16).padStart(4, '0').toUpperCase());
    const unicode = () => (c > 0xffff ? hex4(0xd800 + ((c - 0x10000) >> 10)) + hex4(0xdc00 + ((c - 0x10000) & 0x3ff)) : hex4(c));
    if (c < 0x20 || c === 0x22 || c === 0x5c) out += short && chance(0.7) ? short : unicode();
    else if (c === 0x2f && chance(0.3)) out += '\\/';
    else out += chance(0.1) ? unicode() : ch;
  }
  return out + '"';
}

const ws = () => (chance(0.7) ? '' : pick([' ', '\n', '\t', '\r\n  ', '   ']));

// A document: [value, its text]. Number values beyond the double range are clamped by our side;
// the peer gets the clamped value too, so the outputs still agree.
function value(depth, maxDepth) {
  const r = int(10);
  if (depth < maxDepth && r < 3) {
    const items = [];
    const texts = [];
    for (let n = int(6); n > 0; n--) {
      const [v, t] = value(depth + 1, maxDepth);
      items.push(v);
      texts.push(ws() + t + ws());
    }
    return [items, '[' + texts.join(',') + (texts.length ? '' : ws()) + ']'];
  }
  if (depth < maxDepth && r < 6) {
    const obj = {};
    const texts = [];
    for (let n = int(7); n > 0; n--) {
      const k = key();
      if (Object.prototype.hasOwnProperty.call(obj, k)) continue;
      const [v, t] = value(depth + 1, maxDepth);
      obj[k] = v;
      texts.push(ws() + writeString(k) + ws() + ':' + ws() + t + ws());
    }
    return [obj, '{' + texts.join(',') + (texts.length ? '' : ws()) + '}'];
  }
  switch (r) {
    case 6: { const s = text(chance(0.1) ? 300 : 12); return [s, writeString(s)]; }
    case 7: { const [v, t] = number(); return [clamp(v), t]; }
    case 8: { const v = pick([true, false, null]); return [v, String(v)]; }
    default: { const s = text(6); return [s, writeString(s)]; }
  }
}
const clamp = (v) => (v === Infinity ? Number.MAX_VALUE : v === -Infinity ? -Number.MAX_VALUE : v);

function deep(levels) {
  const [v, t] = value(0, 1);
  let val = v;
  let txt = t;
  for (let i = 0; i < levels; i++) {
    if (chance(0.5)) {
      val = [val];
      txt = '[' + ws() + txt + ']';
    } else {
      const k = key();
      val = { [k]: val };
      txt = '{' + writeString(k) + ':' + txt + '}';
    }
  }
  return [val, txt];
}

const docs = [];
for (let i = 0; i < count; i++) {
  if (i % 50 === 0) docs.push([...deep(62 + int(3)), null]);  // 63 to 65 levels with the leaf
  else if (i % 50 === 1) docs.push([...deep(65 + int(5)), 'value nests too deeply']);
  else docs.push([...value(0, 1 + int(6)), null]);
}

const input = docs.map(([, t]) => Buffer.from(t, 'utf8').toString('hex')).join('\n') + '\n';
const run = spawnSync(tool, toolArgs, { input, maxBuffer: 1 << 30, encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`tool exited with ${run.status}: ${run.stderr}`);
  process.exit(1);
}
const answers = run.stdout.split('\n').map((l) => l.replace(/\r$/, '')).filter((l) => l.length > 0);
if (answers.length !== docs.length) {
  console.error(`tool gave ${answers.length} answers for ${docs.length} documents`);
  process.exit(1);
}

let failures = 0;
docs.forEach(([val, txt, wantError], i) => {
  const got = answers[i];
  // The leaf of a deep document may itself nest one level, so a 64-level document can go over.
  const depthOf = (v) => (v !== null && typeof v === 'object'
      ? 1 + Math.max(0, ...Object.values(v).map(depthOf)) : 0);
  const want = wantError || depthOf(val) > 64 ? 'error value nests too deeply'
      : 'ok ' + Buffer.from(canonicalize(val), 'utf8').toString('hex');
  if (got !== want) {
    failures++;
    if (failures <= 10) {
      console.error(`FAIL document ${i}: ${txt.slice(0, 300)}`);
      console.error(`  want ${want.startsWith('ok ') ? Buffer.from(want.slice(3), 'hex').toString('utf8').slice(0, 300) : want}`);
      console.error(`  got  ${got.startsWith('ok ') ? Buffer.from(got.slice(3), 'hex').toString('utf8').slice(0, 300) : got}`);
    }
  }
});
console.log(`canonical JSON: ${docs.length} documents, ${failures} differences (seed ${seedText})`);
process.exit(failures === 0 ? 0 : 1);
