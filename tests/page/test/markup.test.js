'use strict';
// The page's fixed structure: ids, classes, texts, icons, the state at load,
// and the rules that the policy and the embedding put on the files.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { openPage, closeEnvironment } = require('../lib/harness');
const { PAGE_ROOT, REPO } = require('../lib/server');
const { drawMark, encodePng } = require(path.join(REPO, 'scripts', 'make-logo.js'));

after(closeEnvironment);

// The page before start-up: no shell, the clock paused, so it stays as loaded.
const beforeStart = (t) => openPage(t, { bridge: 'absent' });

const IDS = [
  ['app-screen', 'section', ['screen']],
  ['app-version', 'span', ['app-version']],
  ['btn-check-update', 'button', ['header-portal', 'update-cta']],
  ['update-version', 'span', []],
  ['vms-count', 'span', ['tab-badge']],
  ['tab-setup', 'div', ['tab-content', 'active']],
  ['preflight-summary', 'div', ['preflight-summary']],
  ['preflight-status', 'div', ['preflight-status']],
  ['btn-toggle-preflight', 'button', ['preflight-toggle']],
  ['preflight', 'div', ['preflight-checks']],
  ['preflight-skip', 'div', ['preflight-skip']],
  ['btn-skip-runtime', 'button', ['link-btn']],
  ['simple-create', 'div', ['simple-create']],
  ['sandbox-specs', 'div', ['simple-summary-specs']],
  ['spec-image-size', 'span', []],
  ['spec-containers-size', 'span', []],
  ['f-vm-name', 'input', []],
  ['btn-quick-create', 'button', ['btn-primary', 'btn-quick']],
  ['progress-card', 'div', ['card']],
  ['progress-text', 'div', ['progress-text']],
  ['btn-toggle-log', 'button', ['link-btn']],
  ['log', 'pre', []],
  ['success-card', 'div', ['card', 'success-card']],
  ['success-vm-name', 'span', []],
  ['btn-success-share', 'button', ['btn-primary', 'success-cta']],
  ['tab-vms', 'div', ['tab-content']],
  ['vm-cards', 'div', ['vm-cards']],
  ['vm-empty', 'div', ['empty-state']],
  ['toasts', 'div', ['toasts']],
];

const HIDDEN_AT_LOAD = [
  'btn-check-update', 'vms-count', 'btn-toggle-preflight', 'preflight', 'preflight-skip',
  'progress-card', 'log', 'success-card',
];

const TEXTS = [
  ['title', 'Dorvex Halvik Sandbox'],
  ['.brand-name', 'Dorvex Halvik Sandbox'],
  ['.brand-tagline', 'Sandbox dành cho AI Agents'],
  ['#btn-check-update', 'Cập nhật '],
  ['.tab[data-tab="setup"] .tab-label', '1. Tạo máy ảo mới'],
  ['.tab[data-tab="vms"] .tab-label', '2. Máy ảo của tôi'],
  ['#vms-count', '0'],
  ['#preflight-status .status-icon.checking', '⋯'],
  ['#preflight-status .status-text', 'Đang kiểm tra hệ thống…'],
  ['.preflight-chevron', '▾'],
  ['#btn-skip-runtime', 'Tôi đã có container runtime — bỏ qua bước này'],
  ['#tab-setup h2', 'Tạo sandbox mới'],
  ['.simple-summary-title', 'Sandbox sẵn dùng'],
  ['.simple-summary-hint', 'Một cú nhấp là xong. Tài nguyên (CPU, RAM) dùng chung với Docker Desktop trên máy bạn.'],
  ['.spec-badge:nth-child(1)', 'Sandbox mẫu —'],
  ['.spec-badge:nth-child(2)', 'Kích thước thêm —'],
  ['.quick-name > span', 'Tên sandbox'],
  ['#btn-quick-create', 'Tạo ngay'],
  ['#progress-text', 'Đang chuẩn bị…'],
  ['#btn-toggle-log', 'Xem nhật ký kỹ thuật'],
  ['.success-title', 'Sandbox … đã sẵn sàng'],
  ['.success-hint', 'Bước tiếp theo: chia sẻ folder làm việc của bạn để Kiro trong sandbox đọc và chỉnh sửa được.'],
  ['#btn-success-share', 'Kết nối folder với sandbox'],
  ['#tab-vms h2', 'Sandbox của tôi'],
  ['.empty-title', 'Chưa có sandbox nào'],
  ['.empty-hint', 'Bấm tab “Tạo máy ảo mới” để bắt đầu.'],
];

const SYMBOLS = {
  plus: 'stroked', server: 'stroked', rocket: 'stroked', power: 'stroked', play: 'filled',
  stop: 'filled', trash: 'stroked', edit: 'stroked', 'chevron-down': 'stroked', folder: 'stroked',
  'folder-plus': 'stroked', refresh: 'stroked', cpu: 'stroked', memory: 'stroked', disk: 'stroked',
  ubuntu: 'stroked', check: 'stroked', warn: 'stroked', x: 'stroked', user: 'stroked',
  'arrow-right': 'stroked', key: 'stroked', sparkles: 'stroked', info: 'stroked', share: 'stroked',
  plug: 'stroked', 'empty-box': 'stroked',
};

test('every id sits on its element with its classes', async (t) => {
  const { page } = await beforeStart(t);
  const found = await page.evaluate((ids) => ids.map(([id]) => {
    const el = document.getElementById(id);
    return el ? [id, el.tagName.toLowerCase(), Array.from(el.classList)] : [id, null, null];
  }), IDS);
  assert.deepEqual(found, IDS);
  const allIds = await page.evaluate(() => Array.from(document.querySelectorAll('[id]:not(symbol)'), (e) => e.id));
  assert.deepEqual(allIds.sort(), IDS.map(([id]) => id).sort(), 'no id beyond the fixed list');
});

test('static texts and attributes read as fixed', async (t) => {
  const { page } = await beforeStart(t);
  const texts = await page.evaluate((rows) => rows.map(([sel]) => {
    const el = document.querySelector(sel);
    return [sel, el ? el.textContent.replace(/\s+/g, ' ').trim() : null];
  }), TEXTS);
  assert.deepEqual(texts, TEXTS.map(([sel, want]) => [sel, want.trim()]));

  const attrs = await page.evaluate(() => {
    const a = (sel, name) => document.querySelector(sel).getAttribute(name);
    return {
      lang: document.documentElement.lang,
      logoSrc: a('.logo-sm', 'src'),
      logoAlt: a('.logo-sm', 'alt'),
      versionTitle: a('#app-version', 'title'),
      updateTitle: a('#btn-check-update', 'title'),
      toggle: [a('#btn-toggle-preflight', 'aria-expanded'), a('#btn-toggle-preflight', 'aria-label'),
        a('#btn-toggle-preflight', 'title')],
      name: [a('#f-vm-name', 'value'), a('#f-vm-name', 'autocomplete'), a('#f-vm-name', 'spellcheck')],
      tabs: Array.from(document.querySelectorAll('.tab'), (b) => [b.dataset.tab, b.classList.contains('active')]),
      script: Array.from(document.scripts, (s) => [s.getAttribute('src'), s.defer, s.async, s.type]),
      lastChild: document.body.lastElementChild.tagName,
    };
  });
  assert.deepEqual(attrs, {
    lang: 'vi',
    logoSrc: 'logo.png',
    logoAlt: 'Dorvex Halvik Sandbox',
    versionTitle: 'Phiên bản ứng dụng',
    updateTitle: 'Có bản cập nhật mới',
    toggle: ['false', 'Xem chi tiết kỹ thuật', 'Xem chi tiết kỹ thuật'],
    name: ['dorvex-halvik', 'off', 'false'],
    tabs: [['setup', true], ['vms', false]],
    script: [['app.js', false, false, '']],
    lastChild: 'SCRIPT',
  });
});

test('before start-up only the ground shows, and hidden elements stay hidden', async (t) => {
  const { page } = await beforeStart(t);
  const state = await page.evaluate((hidden) => ({
    screen: getComputedStyle(document.getElementById('app-screen')).display,
    ground: getComputedStyle(document.body).backgroundColor,
    hidden: hidden.map((id) => [id, getComputedStyle(document.getElementById(id)).display]),
    empty: getComputedStyle(document.getElementById('vm-empty')).display,
  }), HIDDEN_AT_LOAD);
  assert.equal(state.screen, 'none');
  assert.equal(state.ground, 'rgb(249, 250, 251)');
  assert.deepEqual(state.hidden, HIDDEN_AT_LOAD.map((id) => [id, 'none']));
  assert.equal(state.empty, 'flex');
});

test('the icon library holds the 27 symbols, and every icon refers to one', async (t) => {
  const { page } = await beforeStart(t);
  const lib = await page.evaluate(() => {
    const svg = document.body.firstElementChild;
    return {
      container: [svg.tagName, svg.getAttribute('width'), svg.getAttribute('height'),
        svg.getAttribute('style'), svg.getAttribute('aria-hidden')],
      symbols: Array.from(svg.querySelectorAll('defs > symbol'), (s) => ({
        id: s.id,
        viewBox: s.getAttribute('viewBox'),
        fill: s.getAttribute('fill'),
        stroke: s.getAttribute('stroke'),
        width: s.getAttribute('stroke-width'),
        cap: s.getAttribute('stroke-linecap'),
        join: s.getAttribute('stroke-linejoin'),
        drawn: s.children.length > 0,
      })),
      uses: Array.from(document.querySelectorAll('#app-screen use'), (u) => u.getAttribute('href')),
    };
  });
  assert.deepEqual(lib.container, ['svg', '0', '0', 'position:absolute', 'true']);
  assert.deepEqual(lib.symbols.map((s) => s.id), Object.keys(SYMBOLS).map((n) => `i-${n}`));
  for (const s of lib.symbols) {
    const name = s.id.slice(2);
    assert.ok(s.drawn, `${s.id} draws something`);
    assert.equal(s.viewBox, name === 'empty-box' ? '0 0 64 64' : '0 0 24 24', s.id);
    if (SYMBOLS[name] === 'filled') {
      assert.equal(s.fill, 'currentColor', s.id);
    } else {
      const width = { check: '3', x: '3', 'empty-box': '2.5' }[name] || '2';
      assert.deepEqual([s.fill, s.stroke, s.width, s.cap, s.join],
        ['none', 'currentColor', width, 'round', 'round'], s.id);
    }
  }
  const ids = new Set(lib.symbols.map((s) => `#${s.id}`));
  assert.deepEqual(lib.uses.filter((href) => !ids.has(href)), []);
});

test('the markup carries no behaviour of its own', async (t) => {
  const { page } = await beforeStart(t);
  const found = await page.evaluate(() => ({
    inlineScripts: Array.from(document.scripts).filter((s) => !s.src).length,
    styleElements: document.querySelectorAll('style').length,
    metaPolicy: document.querySelectorAll('meta[http-equiv]').length,
    handlers: Array.from(document.querySelectorAll('*')).flatMap((el) => Array.from(el.attributes)
      .filter((a) => a.name.startsWith('on')).map((a) => `${el.tagName}.${a.name}`)),
  }));
  assert.deepEqual(found, { inlineScripts: 0, styleElements: 0, metaPolicy: 0, handlers: [] });
});

test('page text files are UTF-8 in NFC without a byte-order mark', () => {
  for (const name of ['index.html', 'app.js', 'styles.css']) {
    const bytes = fs.readFileSync(path.join(PAGE_ROOT, name));
    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], `${name} has a BOM`);
    const textForm = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    assert.equal(textForm, textForm.normalize('NFC'), `${name} is not NFC`);
  }
});

test('logo.png is the 1280 square RGBA mark that its script draws', () => {
  const png = fs.readFileSync(path.join(PAGE_ROOT, 'logo.png'));
  assert.equal(png.readUInt32BE(16), 1280);
  assert.equal(png.readUInt32BE(20), 1280);
  assert.deepEqual([png[24], png[25]], [8, 6], '8-bit RGBA');
  assert.ok(png.equals(encodePng(1280, drawMark(1280))), 'logo.png is stale: run scripts/make-logo.js');
});
