// The page's QR encoder against the QR standard's worked answers, and its symbols read back
// module by module: the fixed patterns where the standard puts them, both copies of the format
// and version information, and the text recovered from the data area.
//
// usage: node quorvi_qr.test.mjs <ui folder>
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runInThisContext } from 'node:vm';

const [uiDir] = process.argv.slice(2);
if (!uiDir) {
  console.error('usage: node quorvi_qr.test.mjs <ui folder>');
  process.exit(2);
}
runInThisContext(readFileSync(join(uiDir, 'quorvi-qr.js'), 'utf8'));
const QR = globalThis.QuorviQR;

describe('worked answers', () => {
  it('computes the error correction codewords of known version 1 blocks', () => {
    const cases = [
      // "01234567", numeric, 1-M
      [[16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17], [165, 36, 212, 193, 237, 54, 199, 135, 44, 85]],
      // "HELLO WORLD", alphanumeric, 1-M
      [[32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17], [196, 35, 39, 119, 235, 215, 231, 226, 93, 23]],
    ];
    for (const [data, ec] of cases) assert.deepEqual(QR.reedSolomon(data, 10), ec);
  });

  it('gives the 15-bit format information of level M with each mask', () => {
    const expected = ['101010000010010', '101000100100101', '101111001111100', '101101101001011',
      '100010111111001', '100000011001110', '100111110010111', '100101010100000'];
    assert.deepEqual(expected.map((_, mask) => QR.formatBits(mask).toString(2).padStart(15, '0')), expected);
  });

  it('gives the 18-bit version information of versions 7 to 10', () => {
    const expected = { 7: '000111110010010100', 8: '001000010110111100', 9: '001001101010011001', 10: '001010010011010011' };
    for (const [version, bits] of Object.entries(expected))
      assert.equal(QR.versionBits(Number(version)).toString(2).padStart(18, '0'), bits, 'version ' + version);
  });
});

// ---------------------------------------------------------------- reading a symbol back

const bit = (value, i) => ((value >>> i) & 1) === 1;

// The format information as read from the copy beside the top-left finder and from the split copy.
function readFormat(m) {
  const size = m.length;
  const first = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8], [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
  const second = [];
  for (let i = 0; i < 8; i++) second.push([size - 1 - i, 8]);
  for (let i = 8; i < 15; i++) second.push([8, size - 15 + i]);
  const value = cells => cells.reduce((v, [x, y], i) => v | (m[y][x] ? 1 << i : 0), 0);
  return [value(first), value(second)];
}

function readVersion(m) {
  const size = m.length;
  let topRight = 0, bottomLeft = 0;
  for (let i = 0; i < 18; i++) {
    const a = size - 11 + i % 3, b = Math.floor(i / 3);
    if (m[b][a]) topRight |= 1 << i;
    if (m[a][b]) bottomLeft |= 1 << i;
  }
  return [topRight, bottomLeft];
}

// The bytes of a level M symbol: the mask undone, the codewords read in placement order, the
// data codewords taken back out of their blocks, then the byte mode segment decoded.
function readText(symbol) {
  const { version, size, mask, modules } = symbol;
  const { fixed } = QR.blankSymbol(version);
  const bits = [];
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let step = 0; step < size; step++) {
      const y = ((right + 1) & 2) === 0 ? size - 1 - step : step;
      for (const x of [right, right - 1]) if (!fixed[y][x]) bits.push(modules[y][x] !== QR.MASKS[mask](x, y));
    }
  }
  const codewords = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) codewords.push(bits.slice(i, i + 8).reduce((v, b) => (v << 1) | b, 0));
  const dataCount = QR.dataCodewords(version);
  const blocks = [1, 1, 1, 2, 2, 4, 4, 4, 5, 5][version - 1];
  const short = Math.floor(dataCount / blocks), longFrom = blocks - dataCount % blocks;
  const lengths = Array.from({ length: blocks }, (_, b) => short + (b >= longFrom ? 1 : 0));
  const data = lengths.map(() => []);
  let at = 0;
  for (let i = 0; i <= short; i++) for (let b = 0; b < blocks; b++) if (i < lengths[b]) data[b].push(codewords[at++]);
  const stream = data.flat().flatMap(c => Array.from({ length: 8 }, (_, i) => bit(c, 7 - i)));
  const take = n => stream.splice(0, n).reduce((v, b) => (v << 1) | b, 0);
  assert.equal(take(4), 0b0100, 'byte mode');
  const count = take(version < 10 ? 8 : 16);
  return new TextDecoder().decode(Uint8Array.from({ length: count }, () => take(8)));
}

function assertFinder(m, left, top) {
  for (let dy = 0; dy < 7; dy++) for (let dx = 0; dx < 7; dx++) {
    const ring = Math.max(Math.abs(dx - 3), Math.abs(dy - 3));
    assert.equal(m[top + dy][left + dx], ring !== 2, 'finder module at ' + (left + dx) + ',' + (top + dy));
  }
}

describe('symbols', () => {
  it('takes the smallest version that holds the text, up to version 10', () => {
    const cases = [[0, 1], [14, 1], [15, 2], [26, 2], [27, 3], [62, 4], [122, 7], [152, 8], [153, 9], [180, 9], [181, 10], [213, 10]];
    for (const [length, version] of cases) assert.equal(QR.encode('a'.repeat(length)).version, version, length + ' bytes');
    assert.throws(() => QR.encode('a'.repeat(214)), RangeError);
    assert.equal(QR.encode('é'.repeat(7)).version, 1, 'counted in UTF-8 bytes');
    assert.equal(QR.encode('é'.repeat(8)).version, 2);
  });

  it('puts the fixed patterns, format and version information where a reader looks, and the text back', () => {
    const texts = ['http://192.168.1.20:19016/', 'Wanjiku — maziwa ✓', 'http://10.0.0.5:19016/' + 'x'.repeat(100), 'y'.repeat(200)];
    for (const text of texts) {
      const symbol = QR.encode(text);
      const m = symbol.modules, size = symbol.size;
      assert.equal(size, 17 + 4 * symbol.version);
      assert.equal(m.length, size);
      assertFinder(m, 0, 0);
      assertFinder(m, size - 7, 0);
      assertFinder(m, 0, size - 7);
      for (let i = 8; i < size - 8; i++) {
        assert.equal(m[6][i], i % 2 === 0, 'horizontal timing at ' + i);
        assert.equal(m[i][6], i % 2 === 0, 'vertical timing at ' + i);
      }
      const centres = QR.ALIGNMENT[symbol.version - 1];
      for (const cx of centres) for (const cy of centres)
        if (!(cx === 6 && cy === 6) && !(cx === 6 && cy === centres.at(-1)) && !(cy === 6 && cx === centres.at(-1)))
          assert.deepEqual([m[cy][cx], m[cy - 1][cx], m[cy - 2][cx]], [true, false, true], 'alignment at ' + cx + ',' + cy);
      assert.equal(m[size - 8][8], true, 'the dark module');
      assert.deepEqual(readFormat(m), [QR.formatBits(symbol.mask), QR.formatBits(symbol.mask)]);
      if (symbol.version >= 7) assert.deepEqual(readVersion(m), [QR.versionBits(symbol.version), QR.versionBits(symbol.version)]);
      assert.equal(readText(symbol), text);
    }
  });

  it('picks the mask by score, not always the same one', () => {
    const masks = new Set();
    for (let n = 0; n < 60 && masks.size < 8; n++) masks.add(QR.encode('http://192.168.1.' + n + ':19016/').mask);
    assert.ok(masks.size >= 4, 'masks used: ' + [...masks].join(', '));
  });
});
