#!/usr/bin/env node
// Draws the green dot mark and writes every image made from it: the bootstrap page's
// brand-logo.png and vizo-code-logo.svg, the bundle icons in icons/, and the default
// window icon as C++ source. Plain Node.js: PNG is written here, ICO and ICNS wrap PNGs.
//
//   node tools/generate-images.mjs        (from anywhere; paths are relative to the repo)
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const GREEN = [0x2e, 0xcc, 0x71];

// The mark in a 100 × 100 box: one large dot near the centre and thirty small ones around
// it, ten on an inner ring and twenty, smaller, on an outer ring set between them.
function markDots() {
  const dots = [{ x: 50, y: 50, r: 16 }];
  const ring = (count, dist, r, turn) => {
    for (let i = 0; i < count; i++) {
      const angle = ((i + turn) / count) * 2 * Math.PI - Math.PI / 2;
      dots.push({ x: 50 + dist * Math.cos(angle), y: 50 + dist * Math.sin(angle), r });
    }
  };
  ring(10, 28, 4.8, 0);
  ring(20, 41.5, 3.1, 0.5);
  return dots;
}

// Premultiplied float canvas; `over` composites one colour with a coverage value.
function canvas(size) {
  return { size, px: new Float64Array(size * size * 4) };
}

function over(c, x, y, rgb, alpha) {
  if (alpha <= 0) return;
  const i = (y * c.size + x) * 4;
  const keep = 1 - alpha;
  c.px[i] = (rgb[0] / 255) * alpha + c.px[i] * keep;
  c.px[i + 1] = (rgb[1] / 255) * alpha + c.px[i + 1] * keep;
  c.px[i + 2] = (rgb[2] / 255) * alpha + c.px[i + 2] * keep;
  c.px[i + 3] = alpha + c.px[i + 3] * keep;
}

// Fraction of the pixel covered by the disc, from a 4 × 4 grid of box-filtered samples.
function discCoverage(px, py, cx, cy, r) {
  let sum = 0;
  for (let sy = 0; sy < 4; sy++) {
    for (let sx = 0; sx < 4; sx++) {
      const d = Math.hypot(px + (sx + 0.5) / 4 - cx, py + (sy + 0.5) / 4 - cy);
      sum += Math.min(1, Math.max(0, (r - d) * 4 + 0.5));
    }
  }
  return sum / 16;
}

function forBox(c, cx, cy, reach, fn) {
  const x0 = Math.max(0, Math.floor(cx - reach));
  const x1 = Math.min(c.size - 1, Math.ceil(cx + reach));
  const y0 = Math.max(0, Math.floor(cy - reach));
  const y1 = Math.min(c.size - 1, Math.ceil(cy + reach));
  for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) fn(x, y);
}

function mix(a, b, t) {
  return a.map((v, i) => v + (b[i] - v) * t);
}

// `inset` leaves room around the mark (for the glow); `minRadius` keeps the small dots
// visible at icon sizes; `shade` adds the soft glow and a light-to-deep gradient per dot.
function drawMark(size, { inset = 0, minRadius = 0, shade = false } = {}) {
  const c = canvas(size);
  const scale = (size * (1 - 2 * inset)) / 100;
  const offset = size * inset;
  const dots = markDots().map((d) => ({
    x: offset + d.x * scale,
    y: offset + d.y * scale,
    r: Math.max(minRadius, d.r * scale),
  }));
  if (shade) {
    const glow = new Float64Array(size * size);
    for (const d of dots) {
      const sigma = d.r * 0.45 + size * 0.004;
      forBox(c, d.x, d.y, d.r + sigma * 3, (x, y) => {
        const out = Math.max(0, Math.hypot(x + 0.5 - d.x, y + 0.5 - d.y) - d.r);
        const g = Math.exp(-(out * out) / (2 * sigma * sigma));
        const i = y * size + x;
        glow[i] = 1 - (1 - glow[i]) * (1 - g);
      });
    }
    for (let i = 0; i < glow.length; i++) {
      over(c, i % size, Math.floor(i / size), GREEN, glow[i] * 0.28);
    }
  }
  const light = [0x8d, 0xf5, 0xb3];
  const deep = [0x1f, 0xa8, 0x5a];
  for (const d of dots) {
    forBox(c, d.x, d.y, d.r + 1, (x, y) => {
      const cov = discCoverage(x, y, d.x, d.y, d.r);
      if (!shade) return over(c, x, y, GREEN, cov);
      // Light falls from the upper left; the rim stays the brand green.
      const u = (x + 0.5 - (d.x - d.r * 0.35)) / (d.r * 1.6);
      const v = (y + 0.5 - (d.y - d.r * 0.35)) / (d.r * 1.6);
      const t = Math.min(1, Math.hypot(u, v));
      const rgb = t < 0.55 ? mix(light, GREEN, t / 0.55) : mix(GREEN, deep, (t - 0.55) / 0.45);
      over(c, x, y, rgb, cov);
    });
  }
  return toStraightRgba(c);
}

function toStraightRgba(c) {
  const out = Buffer.alloc(c.size * c.size * 4);
  for (let i = 0; i < out.length; i += 4) {
    const a = c.px[i + 3];
    if (a <= 0) continue;
    for (let k = 0; k < 3; k++) out[i + k] = Math.round(Math.min(1, c.px[i + k] / a) * 255);
    out[i + 3] = Math.round(Math.min(1, a) * 255);
  }
  return out;
}

// --- PNG -----------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each row gets the filter with the smallest sum of absolute residuals, as libpng does.
function filterRows(rgba, size) {
  const stride = size * 4;
  const out = [];
  const zero = Buffer.alloc(stride);
  for (let y = 0; y < size; y++) {
    const row = rgba.subarray(y * stride, (y + 1) * stride);
    const up = y ? rgba.subarray((y - 1) * stride, y * stride) : zero;
    let best = null;
    for (let type = 0; type < 5; type++) {
      const f = Buffer.alloc(stride + 1);
      f[0] = type;
      let score = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= 4 ? row[i - 4] : 0;
        const b = up[i];
        const c = i >= 4 ? up[i - 4] : 0;
        const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][type];
        const v = (row[i] - pred) & 0xff;
        f[i + 1] = v;
        score += v < 128 ? v : 256 - v;
      }
      if (!best || score < best.score) best = { f, score };
    }
    out.push(best.f);
  }
  return Buffer.concat(out);
}

function png(rgba, size) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(filterRows(rgba, size), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// --- ICO and ICNS ----------------------------------------------------------------------

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.data)]);
}

function icns(entries) {
  const parts = entries.map(({ type, data }) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, 'ascii');
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write('icns', 0, 'ascii');
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

// --- The outputs ------------------------------------------------------------------------

function svg() {
  const circles = markDots()
    .map((d) => `  <circle cx="${d.x.toFixed(2)}" cy="${d.y.toFixed(2)}" r="${d.r.toFixed(2)}"/>`)
    .join('\n');
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">\n' +
    `<g fill="#2ECC71">\n${circles}\n</g>\n</svg>\n`
  );
}

function windowIconSource(rgba) {
  const lines = [];
  for (let i = 0; i < rgba.length; i += 16) {
    const row = Array.from(rgba.subarray(i, i + 16), (b) => `0x${b.toString(16).padStart(2, '0')}`);
    lines.push(`    ${row.join(', ')},`);
  }
  return `// Generated by tools/generate-images.mjs; do not edit.
#include "context/default_window_icon.h"

namespace tolvo::context {

// clang-format off
const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_RGBA = {
${lines.join('\n')}
};
// clang-format on

}  // namespace tolvo::context
`;
}

const WINDOW_ICON_HEADER = `// Generated by tools/generate-images.mjs; do not edit.
#pragma once

#include <array>
#include <cstdint>

namespace tolvo::context {

inline constexpr int DEFAULT_WINDOW_ICON_SIZE = 32;

// The green dot mark, 32 × 32, 8-bit straight RGBA, rows from the top.
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_RGBA;

}  // namespace tolvo::context
`;

function iconPng(size) {
  // Below 64 pixels the rim dots would fade to nothing; keep them at least half a pixel wide.
  return png(drawMark(size, { inset: 0.03, minRadius: size < 64 ? 0.55 : 0 }), size);
}

function out(rel, data) {
  const path = join(ROOT, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log(`wrote ${rel}`);
}

const iconSizes = [16, 24, 32, 48, 64, 128, 256, 512, 1024];
const icons = Object.fromEntries(iconSizes.map((s) => [s, iconPng(s)]));

out('bootstrap/brand-logo.png', png(drawMark(1024, { inset: 0.08, shade: true }), 1024));
out('bootstrap/vizo-code-logo.svg', svg());
out('icons/icon.png', icons[512]);
out('icons/32x32.png', icons[32]);
out('icons/128x128.png', icons[128]);
out('icons/128x128@2x.png', icons[256]);
const icoSizes = [16, 24, 32, 48, 64, 128, 256];
out('icons/icon.ico', ico(icoSizes.map((size) => ({ size, data: icons[size] }))));
out(
  'icons/icon.icns',
  icns([
    { type: 'icp4', data: icons[16] },
    { type: 'icp5', data: icons[32] },
    { type: 'icp6', data: icons[64] },
    { type: 'ic07', data: icons[128] },
    { type: 'ic08', data: icons[256] },
    { type: 'ic09', data: icons[512] },
    { type: 'ic10', data: icons[1024] },
  ]),
);

const windowIcon = drawMark(32, { inset: 0.03, minRadius: 0.55 });
out('src/context/default_window_icon.h', WINDOW_ICON_HEADER);
out('src/context/default_window_icon.cc', windowIconSource(windowIcon));
