#!/usr/bin/env node
// Writes every icon the program and its packaging use, all showing the
// product mark (two overlapping coral circles stacked vertically on a
// transparent ground). Run from anywhere: node app/icons/generate.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The same mark as the page's logo.png, from the same drawing.
const { drawMark, encodePng } = createRequire(import.meta.url)('../../scripts/make-logo.js');

const here = dirname(fileURLToPath(import.meta.url));
const APP_ID = 'us.brenmoor.dorvex';

function png(size) {
  return encodePng(size, drawMark(size));
}

// RGBA pixels, rows top to bottom: the PNG rows without their filter bytes.
function render(size) {
  const raw = drawMark(size);
  const out = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) raw.copy(out, y * size * 4, y * (size * 4 + 1) + 1, (y + 1) * (size * 4 + 1));
  return out;
}

// Windows icon: six images, 32 bits with alpha, each stored as PNG.
function ico(sizes) {
  const images = sizes.map(png);
  const dir = Buffer.alloc(6 + 16 * sizes.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(sizes.length, 4);
  let offset = dir.length;
  sizes.forEach((s, i) => {
    const e = 6 + 16 * i;
    dir[e] = s >= 256 ? 0 : s;
    dir[e + 1] = s >= 256 ? 0 : s;
    dir.writeUInt16LE(1, e + 4);   // planes
    dir.writeUInt16LE(32, e + 6);  // bits per pixel
    dir.writeUInt32LE(images[i].length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += images[i].length;
  });
  return Buffer.concat([dir, ...images]);
}

// Apple icon: PNG payloads under their type codes.
function icns(entries) {
  const parts = entries.map(([type, size]) => {
    const data = png(size);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([head, body]);
}

function write(rel, bytes) {
  const path = join(here, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

write('32x32.png', png(32));
write('128x128.png', png(128));
write('128x128@2x.png', png(256));
write('icon.ico', ico([16, 32, 48, 64, 128, 256]));
write('icon.icns', icns([['icp4', 16], ['icp5', 32], ['icp6', 64], ['ic07', 128], ['ic08', 256],
                         ['ic09', 512], ['ic11', 32], ['ic12', 64], ['ic13', 256], ['ic14', 512]]));
// The default window icon: the 16 x 16 image as raw RGBA.
write('16x16.rgba', render(16));
for (const s of [16, 32, 48, 64, 128, 256, 512]) write(`linux/hicolor/${s}x${s}/apps/${APP_ID}.png`, png(s));
