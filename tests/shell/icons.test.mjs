// The icon set that app/icons/generate.mjs draws: the files the window and
// the packaging name, at their sizes and formats.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SOURCE_DIR } from './lib/app.mjs';

const icons = join(SOURCE_DIR, 'app/icons');
const PNG_MAGIC = '89504e470d0a1a0a';

function pngSize(buf) {
  assert.equal(buf.subarray(0, 8).toString('hex'), PNG_MAGIC);
  assert.equal(buf.subarray(12, 16).toString('ascii'), 'IHDR');
  // 8-bit RGBA.
  assert.deepEqual([buf[24], buf[25]], [8, 6]);
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

describe('icons', () => {
  it('has the bundle PNGs at their sizes', () => {
    for (const [file, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
      assert.deepEqual(pngSize(readFileSync(join(icons, file))), [size, size], file);
    }
  });

  it('has a Windows icon of six 32-bit PNG images', () => {
    const ico = readFileSync(join(icons, 'icon.ico'));
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 6]);
    const sizes = [];
    for (let i = 0; i < 6; i++) {
      const e = 6 + 16 * i;
      assert.equal(ico.readUInt16LE(e + 6), 32);
      const data = ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + ico.readUInt32LE(e + 8));
      const [w, h] = pngSize(data);
      assert.equal(w, h);
      assert.equal(ico[e] || 256, w);
      sizes.push(w);
    }
    assert.deepEqual(sizes, [16, 32, 48, 64, 128, 256]);
  });

  it('has an Apple icon whose entries add up', () => {
    const icns = readFileSync(join(icons, 'icon.icns'));
    assert.equal(icns.subarray(0, 4).toString('ascii'), 'icns');
    assert.equal(icns.readUInt32BE(4), icns.length);
    let at = 8;
    const types = [];
    while (at < icns.length) {
      types.push(icns.subarray(at, at + 4).toString('ascii'));
      pngSize(icns.subarray(at + 8, at + icns.readUInt32BE(at + 4)));
      at += icns.readUInt32BE(at + 4);
    }
    assert.equal(at, icns.length);
    assert.ok(types.includes('ic07') && types.includes('ic08'));
  });

  it('has the 16 x 16 window icon as 1,024 bytes of RGBA with a transparent ground', () => {
    const raw = readFileSync(join(icons, '16x16.rgba'));
    assert.equal(raw.length, 1024);
    assert.equal(raw[3], 0);  // the top-left corner is ground
    assert.ok(raw[(8 * 16 + 8) * 4 + 3] > 200);  // the centre is mark
  });

  it('has a desktop entry whose icon the hicolor theme provides', () => {
    const desktop = readFileSync(join(icons, 'linux/us.brenmoor.dorvex.desktop'), 'utf8');
    const icon = desktop.match(/^Icon=(.+)$/m)[1];
    for (const s of [16, 32, 48, 64, 128, 256, 512]) {
      assert.deepEqual(pngSize(readFileSync(join(icons, `linux/hicolor/${s}x${s}/apps/${icon}.png`))), [s, s]);
    }
    assert.match(desktop, /^Name=Dorvex Halvik Sandbox$/m);
  });
});
