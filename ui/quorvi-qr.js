// A QR code encoder for short texts such as the workstation's phone address: byte mode (UTF-8),
// error correction level M, the smallest of versions 1 to 10 that holds the text, and the mask
// with the lowest penalty score. The symbol is drawn as an SVG of one square per dark module
// inside a four-module light margin. Everything is on globalThis.QuorviQR; nothing is kept
// between calls.
'use strict';
(() => {

// Per version 1 to 10 at level M: all codewords, error correction codewords per block, blocks.
const TOTAL_CODEWORDS = [26, 44, 70, 100, 134, 172, 196, 242, 292, 346];
const EC_PER_BLOCK = [10, 16, 26, 18, 24, 16, 18, 22, 22, 26];
const BLOCKS = [1, 1, 1, 2, 2, 4, 4, 4, 5, 5];
// Centres of the alignment patterns per version (none in version 1).
const ALIGNMENT = [[], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];
const MAX_VERSION = 10;
const LEVEL_M_BITS = 0b00;

const dataCodewords = version => TOTAL_CODEWORDS[version - 1] - EC_PER_BLOCK[version - 1] * BLOCKS[version - 1];
const countBits = version => (version < 10 ? 8 : 16);

// ---------------------------------------------------------------- Reed-Solomon over GF(256)

// Arithmetic modulo x^8 + x^4 + x^3 + x^2 + 1, by tables of powers of 2 and their logarithms.
const EXP = new Uint8Array(512), LOG = new Uint8Array(256);
for (let i = 0, x = 1; i < 255; i++) {
  EXP[i] = EXP[i + 255] = x;
  LOG[x] = i;
  x <<= 1;
  if (x & 0x100) x ^= 0x11d;
}
const multiply = (a, b) => (a && b ? EXP[LOG[a] + LOG[b]] : 0);

// The generator (x - 2^0)(x - 2^1)...(x - 2^(degree-1)), highest power first without its leading 1.
function generator(degree) {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= multiply(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly.slice(1);
}

// The error correction codewords of a block: the remainder of data * x^count divided by the generator.
function reedSolomon(data, count) {
  const gen = generator(count);
  const rest = new Array(count).fill(0);
  for (const byte of data) {
    const factor = byte ^ rest.shift();
    rest.push(0);
    for (let i = 0; i < count; i++) rest[i] ^= multiply(gen[i], factor);
  }
  return rest;
}

// ---------------------------------------------------------------- BCH-protected bit fields

// value shifted left by the generator's degree, plus the remainder of dividing that by it.
function bch(value, poly, degree) {
  let rest = value << degree;
  for (let bit = 30; bit >= degree; bit--) if (rest & (1 << bit)) rest ^= poly << (bit - degree);
  return (value << degree) | rest;
}
// The 15 format bits for level M and a mask, masked so they are never all light.
const formatBits = mask => bch((LEVEL_M_BITS << 3) | mask, 0b10100110111, 10) ^ 0b101010000010010;
// The 18 version information bits (versions 7 and up).
const versionBits = version => bch(version, 0b1111100100101, 12);

// ---------------------------------------------------------------- data codewords

function chooseVersion(byteCount) {
  for (let v = 1; v <= MAX_VERSION; v++) if (4 + countBits(v) + 8 * byteCount <= 8 * dataCodewords(v)) return v;
  throw new RangeError('The text is too long for a QR code of version ' + MAX_VERSION + ' (' + byteCount + ' bytes).');
}

// Mode 0100 (bytes), the count, the bytes, a terminator of up to four zero bits, zero bits to the
// byte, then the pad bytes 0xEC and 0x11 in turn up to the version's data capacity.
function dataStream(bytes, version) {
  const bits = [];
  const put = (value, length) => { for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1); };
  const capacity = 8 * dataCodewords(version);
  put(0b0100, 4);
  put(bytes.length, countBits(version));
  for (const b of bytes) put(b, 8);
  put(0, Math.min(4, capacity - bits.length));
  put(0, (8 - bits.length % 8) % 8);
  const out = [];
  for (let i = 0; i < bits.length; i += 8) out.push(parseInt(bits.slice(i, i + 8).join(''), 2));
  for (let pad = 0xec; out.length < capacity / 8; pad ^= 0xec ^ 0x11) out.push(pad);
  return out;
}

// The blocks (the longer ones last), each followed by its error correction, read out one
// codeword of each block in turn: first the data, then the error correction.
function interleave(data, version) {
  const blocks = BLOCKS[version - 1], ec = EC_PER_BLOCK[version - 1];
  const short = Math.floor(data.length / blocks), longFrom = blocks - data.length % blocks;
  const parts = [];
  for (let b = 0, at = 0; b < blocks; b++) {
    const block = data.slice(at, at += short + (b >= longFrom ? 1 : 0));
    parts.push({ block, ec: reedSolomon(block, ec) });
  }
  const out = [];
  for (let i = 0; i <= short; i++) for (const p of parts) if (i < p.block.length) out.push(p.block[i]);
  for (let i = 0; i < ec; i++) for (const p of parts) out.push(p.ec[i]);
  return out;
}

// ---------------------------------------------------------------- the matrix

// modules[y][x]: true is dark; fixed[y][x]: true for the patterns, format and version areas,
// which data and masks leave alone.
function blankSymbol(version) {
  const size = 17 + 4 * version;
  const grid = () => Array.from({ length: size }, () => new Array(size).fill(false));
  const s = { version, size, modules: grid(), fixed: grid() };
  const set = (x, y, dark) => { s.modules[y][x] = dark; s.fixed[y][x] = true; };

  for (let i = 0; i < size; i++) { set(6, i, i % 2 === 0); set(i, 6, i % 2 === 0); }
  // finders with their light separators
  for (const [cx, cy] of [[3, 3], [size - 4, 3], [3, size - 4]])
    for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
      const x = cx + dx, y = cy + dy, ring = Math.max(Math.abs(dx), Math.abs(dy));
      if (x >= 0 && x < size && y >= 0 && y < size) set(x, y, ring !== 2 && ring !== 4);
    }
  const centres = ALIGNMENT[version - 1], last = centres.length - 1;
  for (let i = 0; i <= last; i++) for (let j = 0; j <= last; j++) {
    if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;  // on a finder
    for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++)
      set(centres[i] + dx, centres[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
  }
  placeFormat(s, 0);  // reserves the areas; the chosen mask's bits are drawn later
  if (version >= 7) {
    const bits = versionBits(version);
    for (let i = 0; i < 18; i++) {
      const dark = ((bits >>> i) & 1) === 1, a = size - 11 + i % 3, b = Math.floor(i / 3);
      set(a, b, dark);
      set(b, a, dark);
    }
  }
  return s;
}

// The format bits beside the top-left finder and, again, split under the top-right and beside
// the bottom-left finders, with the dark module above the latter.
function placeFormat(s, mask) {
  const bits = formatBits(mask), size = s.size;
  const set = (x, y, i) => { s.modules[y][x] = ((bits >>> i) & 1) === 1; s.fixed[y][x] = true; };
  for (let i = 0; i <= 5; i++) set(8, i, i);
  set(8, 7, 6);
  set(8, 8, 7);
  set(7, 8, 8);
  for (let i = 9; i < 15; i++) set(14 - i, 8, i);
  for (let i = 0; i < 8; i++) set(size - 1 - i, 8, i);
  for (let i = 8; i < 15; i++) set(8, size - 15 + i, i);
  s.modules[size - 8][8] = true;
  s.fixed[size - 8][8] = true;
}

// The codewords' bits, most significant first, up and down two-module columns from the bottom
// right, stepping over the vertical timing pattern; remainder modules stay light.
function placeData(s, codewords) {
  const size = s.size;
  let i = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < size; step++) {
      const y = upward ? size - 1 - step : step;
      for (const x of [right, right - 1]) {
        if (s.fixed[y][x]) continue;
        s.modules[y][x] = i < codewords.length * 8 && ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
        i++;
      }
    }
  }
}

const MASKS = [
  (x, y) => (x + y) % 2 === 0,
  (x, y) => y % 2 === 0,
  (x, y) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(y / 2) + Math.floor(x / 3)) % 2 === 0,
  (x, y) => (x * y) % 2 + (x * y) % 3 === 0,
  (x, y) => ((x * y) % 2 + (x * y) % 3) % 2 === 0,
  (x, y) => ((x + y) % 2 + (x * y) % 3) % 2 === 0,
];

function applyMask(s, mask) {
  for (let y = 0; y < s.size; y++) for (let x = 0; x < s.size; x++)
    if (!s.fixed[y][x] && MASKS[mask](x, y)) s.modules[y][x] = !s.modules[y][x];
}

// ---------------------------------------------------------------- penalty score

const FINDER_LIKE = ['10111010000', '00001011101'];

// Runs of five or more alike (3 points, plus 1 per module beyond five) and finder-like
// stretches (40 points each) in one row or column.
function linePenalty(line) {
  let score = 0, run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) { run++; continue; }
    if (run >= 5) score += 3 + run - 5;
    run = 1;
  }
  const text = line.map(d => (d ? '1' : '0')).join('');
  for (const pattern of FINDER_LIKE) for (let at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern, at + 1)) score += 40;
  return score;
}

// The four penalty rules: runs and finder-like stretches in rows and columns, 2x2 blocks alike
// (3 points each), and 10 points for every full 5% by which the dark share strays from half.
function penalty(s) {
  const m = s.modules, size = s.size;
  let score = 0, dark = 0;
  for (let y = 0; y < size; y++) score += linePenalty(m[y]);
  for (let x = 0; x < size; x++) score += linePenalty(m.map(row => row[x]));
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    if (m[y][x]) dark++;
    if (x + 1 < size && y + 1 < size && m[y][x] === m[y][x + 1] && m[y][x] === m[y + 1][x] && m[y][x] === m[y + 1][x + 1]) score += 3;
  }
  return score + 10 * Math.floor(Math.abs(dark * 100 / (size * size) - 50) / 5);
}

// ---------------------------------------------------------------- encoding and drawing

// The symbol of a text: { version, size, mask, modules }, modules[y][x] true for dark.
function encode(text) {
  const bytes = Array.from(new TextEncoder().encode(String(text)));
  const version = chooseVersion(bytes.length);
  const codewords = interleave(dataStream(bytes, version), version);
  let best = null;
  for (let mask = 0; mask < MASKS.length; mask++) {
    const s = blankSymbol(version);
    placeData(s, codewords);
    applyMask(s, mask);
    placeFormat(s, mask);
    const score = penalty(s);
    if (!best || score < best.score) best = { score, mask, s };
  }
  return { version, size: best.s.size, mask: best.mask, modules: best.s.modules };
}

// An SVG of the symbol of text, with the four-module light margin; title names it for readers.
function svg(text, title) {
  const NS = 'http://www.w3.org/2000/svg';
  const { size, modules } = encode(text);
  const side = size + 8;
  const node = (tag, attrs) => {
    const n = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
    return n;
  };
  const root = node('svg', { viewBox: '0 0 ' + side + ' ' + side, role: 'img', 'shape-rendering': 'crispEdges', class: 'qr' });
  const label = node('title', {});
  label.textContent = title;
  root.append(label, node('rect', { x: 0, y: 0, width: side, height: side, fill: '#fff' }));
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++)
    if (modules[y][x]) root.append(node('rect', { x: x + 4, y: y + 4, width: 1, height: 1, fill: '#000' }));
  return root;
}

globalThis.QuorviQR = Object.freeze({
  encode, svg,
  // the parts the standard gives worked answers for, and the layout, for the tests
  reedSolomon, formatBits, versionBits, dataCodewords, blankSymbol, MASKS, ALIGNMENT,
});

})();
