// Dorvex Halvik Sandbox: the behaviour of the one window.
//
// A classic script loaded at the end of the body, so every element of the
// markup exists when it runs. It is organised in sections; function
// declarations are hoisted, so a section may use functions of a later one.
// The wiring that runs while the script loads is collected in the last
// section ("Script load").
'use strict';

// ---------------------------------------------------------------------------
// Bridge to the native side
// ---------------------------------------------------------------------------

// The shell's own host for the packaged page. A page served over plain HTTP
// from any other host comes from a development server.
const SHELL_HOST = 'dorvex.localhost';
const IS_DEV = location.protocol === 'http:' && location.hostname !== SHELL_HOST;

const NO_SHELL_ERROR = 'Không kết nối được với phần lõi của ứng dụng';

// The shell may still be setting the page up when the script runs, so the
// global is looked up at every call and never kept.
function shellApi() {
  return window.__DORVEX_SHELL__ || null;
}

// Callers show the rejection as text, so it is always a string.
function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

function invoke(cmd, args) {
  const api = shellApi();
  if (!api || typeof api.invoke !== 'function') return Promise.reject(NO_SHELL_ERROR);
  try {
    return Promise.resolve(api.invoke(cmd, args || {})).catch((e) => {
      throw errorText(e);
    });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

function listen(event, handler) {
  const api = shellApi();
  if (!api || typeof api.listen !== 'function') return Promise.reject(NO_SHELL_ERROR);
  try {
    return Promise.resolve(api.listen(event, handler));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

function shellDialog() {
  const api = shellApi();
  return api ? api.dialog || null : null;
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

function $(selector) {
  return document.querySelector(selector);
}

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function icon(name, extraClass = '') {
  return `<svg class="ic ${escapeHtml(extraClass)}" aria-hidden="true"><use href="#i-${escapeHtml(name)}"></use></svg>`;
}

function friendlyStatus(vm) {
  return vm && vm.last_ip ? 'Sẵn sàng' : 'Đang chờ';
}

// ---------------------------------------------------------------------------
// Debug overlay and error hooks
// ---------------------------------------------------------------------------

function debugSwitchOn() {
  try {
    return localStorage.getItem('debug') === '1';
  } catch (_) {
    return false;
  }
}

function debugOverlayWanted() {
  return IS_DEV || location.search.includes('debug') || debugSwitchOn();
}

function createDebugOverlay() {
  const el = document.createElement('pre');
  el.id = 'debug-log';
  el.style.cssText = [
    'position:fixed', 'left:0', 'right:0', 'bottom:0', 'max-height:35vh', 'overflow:auto',
    'background:#1f2937', 'color:#a7f3d0', 'font:11px/1.4 monospace', 'padding:8px',
    'margin:0', 'z-index:9999', 'white-space:pre-wrap', 'word-break:break-word',
  ].join(';');
  document.body.appendChild(el);
  return el;
}

function debugLog(text) {
  console.log('[debug]', text);
  let overlay = document.getElementById('debug-log');
  if (!overlay) {
    // The switch is consulted only until the overlay exists; it then stays until reload.
    if (!debugOverlayWanted()) return;
    overlay = createDebugOverlay();
  }
  overlay.appendChild(document.createTextNode(`${text}\n`));
  overlay.scrollTop = overlay.scrollHeight;
}

function reasonText(reason) {
  return reason && reason.message ? reason.message : String(reason);
}

function hookErrors() {
  window.addEventListener('error', (event) => {
    const err = event.error;
    debugLog(`[error] ${err !== undefined && err !== null ? reasonText(err) : event.message}`);
  });
  window.addEventListener('unhandledrejection', (event) => {
    debugLog(`[unhandled] ${reasonText(event.reason)}`);
  });
}

// ---------------------------------------------------------------------------
// Feedback: toasts, progress card, technical log, confirmations
// ---------------------------------------------------------------------------

const TOAST_LIFE_MS = 4500;
const TOAST_FADE_MS = 250;

// Tells a screen reader: politely for progress and success, at once for
// an error. A fresh node each time, so that a repeated text is read again.
function announce(text, urgent = false) {
  const line = document.createElement('div');
  line.textContent = String(text);
  $(urgent ? '.announce-urgent' : '.announce-polite').replaceChildren(line);
}

function toast(message, kind = 'info') {
  const el = document.createElement('div');
  el.className = `toast toast-${kind}`;
  el.textContent = String(message);
  announce(message, kind === 'error');
  $('#toasts').appendChild(el);
  requestAnimationFrame(() => el.classList.add('show'));
  const fade = () => {
    el.classList.remove('show');
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  };
  if (kind === 'error') {
    // An error stays until the user has read it and closes it.
    const close = fragment(`<button type="button" class="toast-close" aria-label="Đóng thông báo">${icon('x')}</button>`);
    close.addEventListener('click', fade);
    el.prepend(close);
    return;
  }
  setTimeout(fade, TOAST_LIFE_MS);
}

// Long work answers minutes later, below the cards above it: its card is
// brought to where the user looks. A card in a tab not shown stays put.
function bringIntoView(el) {
  el.scrollIntoView({ block: 'nearest' });
}

function setProgress(text) {
  $('#progress-text').textContent = String(text);
  announce(text);
  $('#progress-card').hidden = false;
  bringIntoView($('#progress-card'));
}

function clearProgress() {
  $('#progress-card').hidden = true;
}

// The technical log: kept for the life of the page, never trimmed.
const logLines = [];

function log(text) {
  const line = String(text);
  logLines.push(line);
  const el = $('#log');
  el.textContent = logLines.join('\n');
  el.scrollTop = el.scrollHeight;
  console.log(line);
}

function setLogVisible(visible) {
  const el = $('#log');
  el.hidden = !visible;
  // Lines written while the log was hidden could not scroll it; show the latest.
  if (visible) el.scrollTop = el.scrollHeight;
  $('#btn-toggle-log').textContent = visible ? 'Ẩn nhật ký kỹ thuật' : 'Xem nhật ký kỹ thuật';
  $('#btn-toggle-log').setAttribute('aria-expanded', visible ? 'true' : 'false');
  if (visible && !$('#progress-card').hidden) bringIntoView($('#progress-card'));
}

function wireLogToggle() {
  $('#btn-toggle-log').addEventListener('click', () => setLogVisible($('#log').hidden));
}

async function confirmDialog(message, opts = {}) {
  const { title = 'Xác nhận', kind = 'info' } = opts;
  try {
    const dialog = shellDialog();
    if (!dialog || typeof dialog.ask !== 'function') return window.confirm(message);
    const answer = await dialog.ask(String(message), {
      title, kind, okLabel: 'Đồng ý', cancelLabel: 'Huỷ',
    });
    return answer === true;
  } catch (_) {
    return window.confirm(message);
  }
}

// ---------------------------------------------------------------------------
// Tabs and the sandbox-count badge
// ---------------------------------------------------------------------------

function tabButtons() {
  return Array.from(document.querySelectorAll('.tab'));
}

function selectTab(button) {
  tabButtons().forEach((b) => {
    b.classList.remove('active');
    b.setAttribute('aria-selected', 'false');
    b.tabIndex = -1;
  });
  document.querySelectorAll('.tab-content').forEach((p) => p.classList.remove('active'));
  button.classList.add('active');
  button.setAttribute('aria-selected', 'true');
  button.tabIndex = 0;
  const panel = document.getElementById(`tab-${button.dataset.tab}`);
  if (panel) panel.classList.add('active');
  if (button.dataset.tab === 'vms') loadVms();
}

// The arrow keys, Home and End move between the tabs, as in any tab list.
function onTabKey(event) {
  const tabs = tabButtons();
  const at = tabs.indexOf(event.currentTarget);
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const next = tabs[(to + tabs.length) % tabs.length];
  if (!next.classList.contains('active')) next.click();
  next.focus();
}

function wireTabs() {
  tabButtons().forEach((button) => {
    button.addEventListener('click', () => selectTab(button));
    button.addEventListener('keydown', onTabKey);
  });
}

function switchToTab(value) {
  const button = tabButtons().find((b) => b.dataset.tab === value);
  if (button && !button.classList.contains('active')) button.click();
}

function setVmsBadge(count) {
  const badge = $('#vms-count');
  if (count > 0) {
    badge.textContent = String(count);
    badge.hidden = false;
  } else {
    badge.hidden = true;
  }
}

// ---------------------------------------------------------------------------
// Focus: kept where the user works across every redraw
// ---------------------------------------------------------------------------

// The control the user works with, by what it is rather than by its node:
// cards, their rows and the prerequisite rows are drawn anew at every answer
// and every refresh. Null once the user has left the controls.
let focusKey = null;
// The stand-in focused while that control is busy or gone, and whether a
// focus move is the page's own.
let focusStandIn = null;
let movingFocus = false;

const PREFLIGHT_CONTROLS = ['btn-start-docker', 'btn-install-action', 'btn-undo-skip-runtime'];

function focusKeyOf(el) {
  if (!(el instanceof Element) || el.closest('.modal-overlay, .toasts')) return null;
  const card = el.closest('#vm-cards .vm-card');
  if (card) {
    const vm = card.querySelector('.vm-identity').dataset.vmName;
    const index = Array.from($('#vm-cards').children).indexOf(card);
    let part = null;
    let path = null;
    if (el.matches('.btn-add-mount')) part = 'add';
    else if (el.matches('.mount-host')) [part, path] = ['host', el.dataset.path];
    else if (el.matches('button[data-action]')) [part, path] = [el.dataset.action, el.dataset.vmpath || null];
    // Start and stop are one button that changes its face.
    if (part === 'start' || part === 'stop') part = 'power';
    return { vm, index, part, path };
  }
  const remedy = el.closest('#preflight') && PREFLIGHT_CONTROLS.find((c) => el.classList.contains(c));
  if (remedy) return { remedy };
  return el.id ? { id: el.id } : null;
}

function usable(el) {
  return !!el && el.isConnected && !el.disabled && !el.closest('[hidden]') && el.getClientRects().length > 0;
}

function cardPart(card, key) {
  if (!key.part) return null;
  if (key.part === 'add') return card.querySelector('.btn-add-mount');
  if (key.part === 'power') return card.querySelector('button[data-action="start"], button[data-action="stop"]');
  const rows = Array.from(card.querySelectorAll(key.part === 'host' ? '.mount-host' : `button[data-action="${key.part}"]`));
  return rows.find((el) => key.path === null || (key.part === 'host' ? el.dataset.path : el.dataset.vmpath) === key.path)
    || null;
}

// The control of the key as drawn now, or null.
function ownTarget(key) {
  if (key.vm !== undefined) {
    const card = findVmCard(key.vm);
    return card && (key.part ? cardPart(card, key) : card);
  }
  return key.remedy ? $(`#preflight .${key.remedy}`) : document.getElementById(key.id);
}

// What holds the place of a control that is busy or gone: its card, the
// card that took the place of a removed one, the list's heading; the skip
// link and its undo stand for each other.
function standInTarget(key) {
  if (key.vm !== undefined) {
    const card = findVmCard(key.vm);
    if (card) return card;
    const cards = Array.from($('#vm-cards').children);
    return cards.length ? cards[Math.min(key.index, cards.length - 1)] : $('#tab-vms h2');
  }
  if (key.remedy === 'btn-undo-skip-runtime' || key.id === 'btn-skip-runtime') {
    const other = key.id ? $('#preflight .btn-undo-skip-runtime') : $('#btn-skip-runtime');
    if (usable(other)) return other;
  }
  if (key.remedy || key.id === 'btn-skip-runtime') return $('#btn-toggle-preflight');
  // While a creation runs, its progress card.
  if (key.id === 'btn-quick-create' && usable($('#btn-toggle-log'))) return $('#btn-toggle-log');
  return null;
}

function focusLost() {
  const at = document.activeElement;
  return !at || at === document.body || at === focusStandIn || !usable(at);
}

// Puts focus back where the user works when a redraw took it away.
function restoreFocus() {
  if (!focusKey || openPrompt || !focusLost()) return;
  const own = ownTarget(focusKey);
  const target = usable(own) ? own : standInTarget(focusKey);
  if (!target || target === document.activeElement) return;
  movingFocus = true;
  target.focus({ preventScroll: true });
  movingFocus = false;
  focusStandIn = target === own ? null : target;
}

function keepFocus() {
  document.addEventListener('focusin', (event) => {
    if (movingFocus) return;
    const key = focusKeyOf(event.target);
    if (!key) return;
    focusKey = key;
    focusStandIn = null;
  });
  // Focus that the user moves to nothing (a click on the page's ground)
  // ends the keeping; a control that is removed, hidden or disabled under
  // it does not, nor does the window losing focus to a native dialog.
  document.addEventListener('focusout', (event) => {
    const left = event.target;
    if (event.relatedTarget) return;
    queueMicrotask(() => {
      if (document.hasFocus() && document.activeElement === document.body && usable(left)) {
        focusKey = null;
        focusStandIn = null;
      }
    });
  });
  new MutationObserver(restoreFocus).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden'],
  });
}

// A card whose sandbox was renamed keeps the focus of the old one.
function followRename(oldName, newName) {
  if (focusKey && focusKey.vm === oldName) focusKey = { ...focusKey, vm: newName };
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

const SHELL_WAIT_MS = 3000;
const SHELL_CHECK_MS = 50;
const LOGO_CLICK_WINDOW_MS = 600;

function waitForShellApi(maxMs = SHELL_WAIT_MS) {
  const started = Date.now();
  return new Promise((resolve) => {
    const check = () => {
      const api = shellApi();
      if (api && typeof api.invoke === 'function') return resolve(true);
      if (Date.now() - started > maxMs) return resolve(false);
      setTimeout(check, SHELL_CHECK_MS);
    };
    check();
  });
}

function flipDebugSwitch() {
  const on = !debugSwitchOn();
  try {
    localStorage.setItem('debug', on ? '1' : '0');
  } catch (_) {
    // Without storage the switch cannot persist; the alert still tells the state asked for.
  }
  window.alert(`Debug overlay: ${on ? 'ON (reload to apply)' : 'OFF'}`);
}

function installLogoSwitch() {
  let clicks = 0;
  let resetTimer = null;
  document.addEventListener('click', (event) => {
    const target = event.target;
    if (!(target instanceof Element) || !target.closest('.logo-sm')) return;
    clicks += 1;
    clearTimeout(resetTimer);
    resetTimer = setTimeout(() => { clicks = 0; }, LOGO_CLICK_WINDOW_MS);
    if (clicks === 3) {
      clicks = 0;
      flipDebugSwitch();
    }
  });
}

function startBoot() {
  installLogoSwitch();
  waitForShellApi().then((ready) => {
    debugLog(`[boot] shell API wait ended: ${ready}`);
    return bootstrap();
  });
}

async function bootstrap() {
  try {
    debugLog(`[boot] start-up begins; shell API present: ${shellApi() ? 'yes' : 'no'}`);
  } catch (_) { /* a failing debug line must not stop start-up */ }

  try {
    const version = await invoke('app_version');
    const text = version === null || version === undefined ? '' : String(version);
    if (text) {
      $('#app-version').textContent = `v${text}`;
      debugLog(`[boot] version: ${text}`);
    } else {
      debugLog('[boot] version: empty response from app_version');
    }
  } catch (e) {
    debugLog(`[boot] version step failed: ${errorText(e)}`);
  }

  try {
    enterApp();
  } catch (e) {
    debugLog(`[boot] main screen failed: ${errorText(e)}`);
  }
}

// The three calls (preflight, sync_now, suggest_vm_name) go out in this
// order in one turn, none waiting for another.
function enterApp() {
  $('#app-screen').classList.add('active');
  runPreflight();
  startSyncPolling();
  startUpdatePolling();
  refreshSuggestedName({ force: true });
}

// ---------------------------------------------------------------------------
// Markup helpers for what the script builds
// ---------------------------------------------------------------------------

// Everything that comes from the native side or the user is escaped here or
// set as plain text; fixed labels go in as they stand.
function fragment(markup) {
  const holder = document.createElement('template');
  holder.innerHTML = markup;
  return holder.content.firstElementChild;
}

// ---------------------------------------------------------------------------
// Prerequisite card
// ---------------------------------------------------------------------------

const DOWNLOAD_PAGES = {
  docker: 'https://www.docker.com/products/docker-desktop/',
  podman: 'https://podman.io/docs/installation',
};
const OPENSSH_CLIENT = 'OpenSSH Client';

// The remedies whose call runs now ("engine-start", "ssh-install"): every
// drawing of the rows shows them busy, and a repeat is dropped.
const remediesInFlight = new Set();

// Docker is "Docker Desktop" where the report says that program is here
// (or does not say), plain Docker Engine elsewhere.
function engineName(report) {
  if (report.runtime === 'podman') return 'Podman';
  return report.docker_desktop === false ? 'Docker' : 'Docker Desktop';
}

// What the page derives from one prerequisite report.
function readPreflight(report) {
  const answers = typeof report.docker === 'string' && report.docker !== '';
  const skipped = report.runtime_skipped === true;
  const satisfied = answers || skipped;
  return {
    answers,
    skipped,
    installed: report.docker_installed === true,
    keygen: report.ssh_keygen === true,
    // The native side says whether it can install the OpenSSH client here.
    keygenInstallable: report.ssh_client_installable === true,
    ready: satisfied && report.ssh_keygen === true,
    engine: engineName(report),
    // Only Podman, or a Docker Desktop that is here, has a start to offer.
    startable: report.runtime === 'podman' || report.docker_desktop !== false,
    refused: report.engine_refused === true,
    download: report.runtime === 'podman' ? DOWNLOAD_PAGES.podman : DOWNLOAD_PAGES.docker,
  };
}

function setPreflightSummary(kind, text) {
  const icons = { ok: 'check', warn: 'warn', fail: 'x' };
  $('#preflight-status').innerHTML =
    `<span class="status-icon ${kind}">${icon(icons[kind])}</span>`
    + `<span class="status-text">${escapeHtml(text)}</span>`;
}

// One detail row: its icon and text, and an action at its right end when it has one.
function checkRow(kind, iconName, text, actionMarkup) {
  const label = `${icon(iconName)}<span>${escapeHtml(text)}</span>`;
  if (!actionMarkup) return `<div class="check-item ${kind}">${label}</div>`;
  return `<div class="check-item ${kind}"><div class="check-row">`
    + `<span class="check-row-text">${label}</span>${actionMarkup}</div></div>`;
}

function engineRow(p) {
  const engine = escapeHtml(p.engine);
  if (p.skipped) {
    return checkRow('warn', 'check', `Đã bỏ qua kiểm tra ${p.engine}`,
      '<button type="button" class="btn-mini btn-undo-skip-runtime">Hoàn tác</button>');
  }
  if (p.installed && p.refused) {
    return checkRow('fail', 'x', 'Docker từ chối tài khoản này (không có quyền dùng socket của Docker). Hãy thêm '
      + 'tài khoản vào nhóm docker (sudo usermod -aG docker $USER), đăng xuất rồi đăng nhập lại.');
  }
  if (p.installed && !p.startable) {
    return checkRow('warn', 'warn', 'Docker đã cài nhưng chưa chạy. Hãy khởi động dịch vụ Docker '
      + '(sudo systemctl start docker).');
  }
  if (p.installed) {
    const busy = remediesInFlight.has('engine-start');
    return checkRow('warn', 'warn', `${p.engine} đã cài nhưng chưa chạy`,
      `<button type="button" class="btn-mini btn-start-docker" data-label="Mở ${engine}"${busy ? ' disabled' : ''}>`
      + `${busy ? 'Đang mở…' : `Mở ${engine}`}</button>`);
  }
  return checkRow('fail', 'x', `Chưa có ${p.engine}`,
    `<a class="btn-mini" href="${escapeHtml(p.download)}" target="_blank" rel="noopener noreferrer">Tải ${engine}</a>`);
}

function keygenRow(p) {
  if (p.keygen) return checkRow('ok', 'check', 'ssh-keygen sẵn sàng');
  if (p.keygenInstallable) {
    const busy = remediesInFlight.has('ssh-install');
    return checkRow('fail', 'x', 'Chưa có ssh-keygen',
      `<button type="button" class="btn-mini btn-install-action" data-target="ssh"${busy ? ' disabled' : ''}>`
      + `${busy ? 'Đang cài…' : 'Bật ngay'}</button>`);
  }
  return checkRow('fail', 'x', 'Chưa có ssh-keygen');
}

// The create card's hint names the engine the report found: the one that
// answered (its label's first word), else the one the program would use.
function renderEngineHint(report, p) {
  const engine = p.answers ? String(report.docker).split(' ')[0] : p.engine;
  $('#simple-create .engine-name').textContent = engine;
}

function setDetailsVisible(visible) {
  $('#preflight').hidden = !visible;
  $('#btn-toggle-preflight').setAttribute('aria-expanded', visible ? 'true' : 'false');
}

function renderPreflight(report) {
  const p = readPreflight(report);
  if (p.ready) setPreflightSummary('ok', 'Mọi thứ đã sẵn sàng');
  else if (p.installed && !p.answers && p.refused) setPreflightSummary('fail', 'Docker từ chối tài khoản này');
  else if (p.installed && !p.answers && !p.startable) setPreflightSummary('warn', 'Docker chưa chạy');
  else if (p.installed && !p.answers) setPreflightSummary('warn', `${p.engine} chưa chạy. Hãy mở để tiếp tục.`);
  else setPreflightSummary('fail', 'Cần cài thêm phần mềm trước khi tiếp tục');
  $('#btn-toggle-preflight').hidden = false;
  renderEngineHint(report, p);

  const engine = p.answers
    ? checkRow('ok', 'check', String(report.docker))
    : engineRow(p);
  const details = $('#preflight');
  details.innerHTML = engine + keygenRow(p);
  details.querySelectorAll('.btn-install-action').forEach((b) => {
    b.addEventListener('click', () => runInstaller(b));
  });
  details.querySelectorAll('.btn-start-docker').forEach((b) => {
    b.addEventListener('click', () => startDockerDesktop(b));
  });
  details.querySelectorAll('.btn-undo-skip-runtime').forEach((b) => {
    b.addEventListener('click', () => setRuntimeSkip(false, b));
  });

  $('#preflight-skip').hidden = p.answers || p.skipped;
  $('#btn-skip-runtime').disabled = false;
  // A creation keeps its button disabled until it ends.
  if (!creating) $('#btn-quick-create').disabled = !p.ready;
  if (!p.ready) setDetailsVisible(true);
  else setDetailsVisible(!details.hidden);
}

function renderPreflightFailure(error) {
  setPreflightSummary('fail', 'Không thể kiểm tra hệ thống');
  $('#btn-toggle-preflight').hidden = false;
  const row = document.createElement('div');
  row.className = 'check-item fail';
  row.textContent = error;
  $('#preflight').replaceChildren(row);
  $('#preflight-skip').hidden = true;
  log(`Lỗi kiểm tra hệ thống: ${error}`);
}

// The summary of the last check stays while a new one runs; the last
// answer to arrive decides.
async function runPreflight() {
  let report;
  try {
    report = await invoke('preflight');
    if (!report || typeof report !== 'object') throw 'malformed prerequisite report';
  } catch (e) {
    renderPreflightFailure(errorText(e));
    return;
  }
  renderPreflight(report);
  loadSandboxSizes();
}

async function setRuntimeSkip(skipped, button) {
  button.disabled = true;
  try {
    await invoke('set_runtime_skip', { skipped });
  } catch (e) {
    log(`Lỗi cập nhật trạng thái bỏ qua kiểm tra runtime: ${errorText(e)}`);
    toast('Không thể cập nhật trạng thái', 'error');
    button.disabled = false;
    return;
  }
  await runPreflight();
}

function onInstallerProgress(event) {
  const payload = event && event.payload;
  if (!payload || typeof payload !== 'object') return;
  const message = payload.message === undefined || payload.message === null ? '' : String(payload.message);
  setProgress(message);
  if (payload.stage === 'done') log(message);
}

// The remedy's button as the rows are drawn now: a check that answered
// meanwhile has replaced the one pressed.
function remedyButton(selector, pressed) {
  return pressed.isConnected ? pressed : $('#preflight').querySelector(selector) || pressed;
}

async function runInstaller(button) {
  if (remediesInFlight.has('ssh-install')) return;
  remediesInFlight.add('ssh-install');
  button.disabled = true;
  button.textContent = 'Đang cài…';
  setProgress(`Đang cài ${OPENSSH_CLIENT}…`);
  try {
    await invoke('install_ssh_keygen_now');
  } catch (e) {
    remediesInFlight.delete('ssh-install');
    log(`Lỗi khi cài ${OPENSSH_CLIENT}: ${errorText(e)}`);
    setProgress(`Cài ${OPENSSH_CLIENT} thất bại. Vui lòng thử lại.`);
    toast(`Cài ${OPENSSH_CLIENT} thất bại`, 'error');
    const current = remedyButton('.btn-install-action', button);
    current.disabled = false;
    current.textContent = 'Cài ngay';
    return;
  }
  remediesInFlight.delete('ssh-install');
  toast(`Đã cài ${OPENSSH_CLIENT}`, 'success');
  clearProgress();
  runPreflight();
}

async function startDockerDesktop(button) {
  if (remediesInFlight.has('engine-start')) return;
  remediesInFlight.add('engine-start');
  button.disabled = true;
  button.textContent = 'Đang mở…';
  setProgress('Đang khởi động engine. Lần đầu có thể mất 30–60 giây…');
  let engineLabel;
  try {
    engineLabel = await invoke('start_docker_desktop');
  } catch (e) {
    remediesInFlight.delete('engine-start');
    const error = errorText(e);
    log(`Không mở được engine: ${error}`);
    setProgress(error);
    toast('Không mở được engine', 'error');
    const current = remedyButton('.btn-start-docker', button);
    current.disabled = false;
    current.textContent = current.dataset.label || 'Mở engine';
    return;
  }
  remediesInFlight.delete('engine-start');
  log(`✓ Engine đã sẵn sàng: ${engineLabel}`);
  toast('Engine đã sẵn sàng', 'success');
  clearProgress();
  runPreflight();
}

function wirePreflightCard() {
  $('#btn-toggle-preflight').addEventListener('click', () => setDetailsVisible($('#preflight').hidden));
  $('#btn-skip-runtime').addEventListener('click', (e) => setRuntimeSkip(true, e.currentTarget));
}

// ---------------------------------------------------------------------------
// Size badges
// ---------------------------------------------------------------------------

// Sandbox name -> its container's size text; replaced whole at every answer,
// read by the cards.
const containerSizes = new Map();

function renderContainerSizeBadges() {
  $('#vm-cards').querySelectorAll('[data-vm-size]').forEach((el) => {
    const size = containerSizes.get(el.dataset.vmSize);
    el.textContent = size === undefined ? '—' : size;
  });
}

function sizeText(value) {
  return value === null || value === undefined ? '' : String(value);
}

async function loadSandboxSizes() {
  const image = $('#spec-image-size');
  const total = $('#spec-containers-size');
  let sizes;
  try {
    sizes = await invoke('sandbox_sizes');
    if (!sizes || typeof sizes !== 'object') throw 'malformed sizes';
  } catch (_) {
    image.textContent = '—';
    total.textContent = '—';
    total.removeAttribute('title');
    return;
  }
  image.textContent = sizeText(sizes.image_size) || 'Chưa tạo';
  const entries = sizes.containers && typeof sizes.containers === 'object'
    ? Object.entries(sizes.containers).map(([name, size]) => [name, sizeText(size)])
    : [];
  containerSizes.clear();
  entries.forEach(([name, size]) => containerSizes.set(name, size));
  renderContainerSizeBadges();
  if (entries.length < 2) {
    total.textContent = entries.length ? entries[0][1] : '0 B';
    total.removeAttribute('title');
  } else {
    total.textContent = `${entries.length} sandbox`;
    total.title = entries.map(([name, size]) => `${name}: ${size}`).join('\n');
  }
}

// ---------------------------------------------------------------------------
// Name field and creation
// ---------------------------------------------------------------------------

const DEFAULT_VM_NAME = 'dorvex-halvik';
const KEY_NAME = 'dorvex_halvik';
// The native rule: 1 to 63 of letter, digit, ".", "_", "-", the first a letter or digit.
const NAME_RE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,62}$/;
const NAME_RULE_TEXT = 'chữ, số, _, -, ., bắt đầu bằng chữ hoặc số, tối đa 63 ký tự.';
const INVALID_NAME_TOAST = `Tên sandbox chỉ được chứa ${NAME_RULE_TEXT}`;

// auto: the field holds a value the page put there.
const nameInputState = { auto: true };
// Counts the user's changes to the field, so that a creation can tell
// whether a name was typed while it ran.
let nameEdits = 0;
let creating = false;

function isValidName(name) {
  return typeof name === 'string' && NAME_RE.test(name);
}

function setNameField(value) {
  $('#f-vm-name').value = value;
  nameInputState.auto = true;
}

async function refreshSuggestedName(opts = {}) {
  const force = opts.force === true;
  if (!force && !nameInputState.auto) return;
  const base = $('#f-vm-name').value || DEFAULT_VM_NAME;
  let answer;
  try {
    answer = await invoke('suggest_vm_name', { base });
  } catch (_) {
    return;
  }
  if (typeof answer === 'string' && answer !== '' && (force || nameInputState.auto)) setNameField(answer);
}

function defaultOpts() {
  return { vm_name: $('#f-vm-name').value.trim() || DEFAULT_VM_NAME, key_name: KEY_NAME };
}

// Whether a sandbox of that name is listed now. A failed listing counts as
// not listed: the native side refuses a taken name with its own text.
async function isListedSandbox(name) {
  try {
    const list = await invoke('list_vms');
    return Array.isArray(list) && list.some((vm) => vm && vm.vm_name === name);
  } catch (_) {
    return false;
  }
}

// The suggestion replaces the typed name only when that name belongs to a
// listed sandbox; a free name is kept as typed.
async function checkedName(name) {
  let answer;
  try {
    answer = await invoke('suggest_vm_name', { base: name });
  } catch (_) {
    return name;
  }
  if (typeof answer !== 'string' || answer === '' || answer === name) return name;
  if (!(await isListedSandbox(name))) return name;
  setNameField(answer);
  toast(`Tên “${name}” đã được dùng. Đổi sang “${answer}”.`, 'info');
  return answer;
}

async function onQuickCreate() {
  if (creating) return;
  const opts = defaultOpts();
  if (!isValidName(opts.vm_name)) {
    toast(INVALID_NAME_TOAST, 'error');
    return;
  }
  creating = true;
  $('#btn-quick-create').disabled = true;
  const editsAtClick = nameEdits;
  try {
    opts.vm_name = await checkedName(opts.vm_name);
    await runInstall(opts);
  } finally {
    creating = false;
    $('#btn-quick-create').disabled = false;
  }
  // A name typed while the creation ran is the user's next one: kept as typed.
  if (nameEdits === editsAtClick) await refreshSuggestedName({ force: true });
}

async function runInstall(opts) {
  const name = opts.vm_name;
  $('#btn-quick-create').disabled = true;
  hideSuccessCard();
  setProgress('Đang tạo sandbox. Việc này có thể mất vài phút…');
  log('Bắt đầu tạo sandbox...');
  try {
    const address = await invoke('install_vm', { opts });
    log(`✓ Sandbox đã sẵn sàng tại ${address}`);
    log(`✓ Cấu hình SSH đã được cập nhật. Host alias: ${name}`);
    log(`Kết nối nhanh từ terminal: ssh ${name}`);
    clearProgress();
    showSuccessCard(name);
    toast(`Sandbox “${name}” đã sẵn sàng`, 'success');
    loadVms();
    loadSandboxSizes();
  } catch (e) {
    log(`✗ Lỗi: ${errorText(e)}`);
    setProgress('Tạo sandbox thất bại. Vui lòng thử lại.');
    toast('Tạo sandbox thất bại', 'error');
    if ($('#log').hidden) setLogVisible(true);
  } finally {
    $('#btn-quick-create').disabled = false;
  }
}

function showSuccessCard(name) {
  const card = $('#success-card');
  $('#success-vm-name').textContent = `“${name}”`;
  card.dataset.vmName = name;
  card.hidden = false;
  bringIntoView(card);
}

function hideSuccessCard() {
  const card = $('#success-card');
  card.hidden = true;
  delete card.dataset.vmName;
}

function wireCreateCard() {
  $('#f-vm-name').addEventListener('input', () => {
    nameInputState.auto = false;
    nameEdits += 1;
  });
  $('#btn-quick-create').addEventListener('click', () => onQuickCreate());
  $('#btn-success-share').addEventListener('click', () => goShareFolderForLastVm());
}

// ---------------------------------------------------------------------------
// Sandbox list and cards
// ---------------------------------------------------------------------------

// Operations in flight live outside the cards, so that every rebuild of the
// list shows them again. Set-valued maps never hold an empty set.
const pendingAdds = new Map(); // name -> Set of host paths being shared
const pendingRemoves = new Map(); // name -> Set of sandbox paths being unshared
// name -> the card actions in flight, each {id, action}; an action takes out
// only its own entry, so one ending never clears another's busy form.
const pendingVmAction = new Map();
let nextActionId = 1;
// The last listing record of each sandbox, to redraw a card at once.
const listedVms = new Map();
// The markup of the cards as the list last drew them, in order; null after
// a card was redrawn on its own. A refresh that would draw the same leaves
// the cards alone: with many sandboxes, drawing them anew every 30 s was
// most of what the open window cost at rest.
let drawnCards = null;
// The card questions waiting for the user, each "what\u0000name[\u0000path]":
// a second click while one waits asks nothing (the shell's boxes need not be modal).
const questionsOpen = new Set();

// Runs ask() unless the same question waits already; answers null then.
async function askOnce(key, ask) {
  if (questionsOpen.has(key)) return null;
  questionsOpen.add(key);
  try {
    return await ask();
  } finally {
    questionsOpen.delete(key);
  }
}

function markPending(map, name, key, on) {
  const set = map.get(name);
  if (on) {
    if (set) set.add(key);
    else map.set(name, new Set([key]));
    return;
  }
  if (!set) return;
  set.delete(key);
  if (set.size === 0) map.delete(name);
}

function hasPending(map, name, key) {
  const set = map.get(name);
  return !!set && set.has(key);
}

function pendingPaths(map, name) {
  const set = map.get(name);
  return set ? Array.from(set) : [];
}

function beginVmAction(name, action) {
  const entry = { id: nextActionId++, action };
  const list = pendingVmAction.get(name) || [];
  list.push(entry);
  pendingVmAction.set(name, list);
  return entry.id;
}

function endVmAction(name, id) {
  const list = (pendingVmAction.get(name) || []).filter((entry) => entry.id !== id);
  if (list.length) pendingVmAction.set(name, list);
  else pendingVmAction.delete(name);
}

function actionsInFlight(name) {
  return (pendingVmAction.get(name) || []).map((entry) => entry.action);
}

const SANDBOX_HOME = '/home/ubuntu';

function prettyVmPath(value) {
  if (value === null || value === undefined) return '';
  const path = String(value);
  if (path === SANDBOX_HOME) return '~';
  if (path.startsWith(`${SANDBOX_HOME}/`)) return `~/${path.slice(SANDBOX_HOME.length + 1)}`;
  return path;
}

function cssEscape(text) {
  const value = String(text);
  if (window.CSS && typeof window.CSS.escape === 'function') return window.CSS.escape(value);
  return value.replace(/[^A-Za-z0-9_-]/g, (c) => `\\${c}`);
}

// Look-ups stay inside the card list.
function findVmCard(name) {
  const identity = $('#vm-cards').querySelector(`[data-vm-name="${cssEscape(name)}"]`);
  return identity ? identity.closest('.vm-card') : null;
}

function mountsOf(vm) {
  return Array.isArray(vm.mounts) ? vm.mounts.filter((m) => m && typeof m === 'object') : [];
}

function busyMarkup(label) {
  return `<span class="mini-spinner"></span><span>${label}</span>`;
}

// A control's name for a screen reader: its visible label, then the
// sandbox it acts on, so that three cards give three different "Xóa".
function namedFor(label, name) {
  return `${label} – sandbox “${name}”`;
}

// One button of the action row; busy is {label, title} when it shows its busy form.
function actionButton(name, action, look, { busy = null, disabled = false, danger = false } = {}) {
  const classes = [danger ? 'danger' : '', busy ? 'is-busy' : ''].filter(Boolean).join(' ');
  const label = busy ? busy.label : look.label;
  const content = busy ? busyMarkup(busy.label) : `${icon(look.icon)}<span>${look.label}</span>`;
  return `<button type="button"${classes ? ` class="${classes}"` : ''} data-vm="${escapeHtml(name)}"`
    + ` data-action="${action}" title="${busy ? busy.title : look.title}"`
    + ` aria-label="${escapeHtml(namedFor(label, name))}"${busy || disabled ? ' disabled' : ''}>`
    + `${content}</button>`;
}

function actionRow(name, running) {
  const actions = actionsInFlight(name);
  const anyAction = actions.length > 0;
  const power = actions.filter((a) => a === 'start' || a === 'stop').pop();
  const buttons = [actionButton(name, 'rename',
    { icon: 'edit', label: 'Đổi tên', title: 'Đổi tên sandbox' }, { disabled: anyAction })];
  if (running) {
    buttons.push(actionButton(name, 'reauthorize', {
      icon: 'key', label: 'Cập nhật khóa',
      title: 'Cập nhật khóa SSH cho sandbox này (dùng khi Kiro báo lỗi xác thực)',
    }, {
      busy: actions.includes('reauthorize') ? { label: 'Đang cập nhật…', title: 'Đang cập nhật khóa SSH…' } : null,
      disabled: anyAction,
    }));
  }
  if (power === 'start') {
    buttons.push(actionButton(name, 'start', null, { busy: { label: 'Đang bật…', title: 'Đang bật sandbox…' } }));
  } else if (power === 'stop') {
    buttons.push(actionButton(name, 'stop', null, { busy: { label: 'Đang tắt…', title: 'Đang tắt sandbox…' } }));
  } else if (running) {
    buttons.push(actionButton(name, 'stop', { icon: 'stop', label: 'Tắt', title: 'Tắt sandbox' }));
  } else {
    buttons.push(actionButton(name, 'start', { icon: 'play', label: 'Bật', title: 'Bật sandbox' }));
  }
  buttons.push(actionButton(name, 'remove', { icon: 'trash', label: 'Xóa', title: 'Xóa sandbox' }, {
    busy: actions.includes('remove') ? { label: 'Đang xóa…', title: 'Đang xóa sandbox…' } : null,
    disabled: anyAction,
    danger: true,
  }));
  return `<div class="vm-actions">${buttons.join('')}</div>`;
}

// A long path is cut with an ellipsis; the keyboard can reach the line,
// which then shows the whole path (the reader reads it whole anyway).
function hostLine(hostPath) {
  const path = escapeHtml(hostPath);
  return `<div class="mount-host" title="${path}" tabindex="0" data-path="${path}">`
    + `${icon('folder')}<span>${path}</span></div>`;
}

function mountsSection(name, vm) {
  const n = escapeHtml(name);
  const rows = pendingPaths(pendingAdds, name).map((hostPath) => '<div class="mount-row is-pending">'
    + `<div class="mount-info">${hostLine(hostPath)}`
    + '<div class="mount-busy-hint">Có thể mất 10–60 giây cho lần chia sẻ đầu tiên.</div></div>'
    + `<div class="mount-busy">${busyMarkup('Đang chia sẻ…')}</div></div>`);
  mountsOf(vm).forEach((mount) => {
    const hostPath = sizeText(mount.host_path);
    const vmPath = sizeText(mount.vm_path);
    const busy = hasPending(pendingRemoves, name, vmPath);
    const end = busy
      ? `<div class="mount-busy">${busyMarkup('Đang bỏ chia sẻ…')}</div>`
      : `<button type="button" class="btn-mini danger" data-action="unmount" data-vm="${n}"`
        + ` data-vmpath="${escapeHtml(vmPath)}" aria-label="${escapeHtml(`Bỏ chia sẻ ${hostPath} khỏi sandbox “${name}”`)}">`
        + `${icon('trash')}<span>Bỏ chia sẻ</span></button>`;
    rows.push(`<div class="mount-row${busy ? ' is-busy' : ''}"><div class="mount-info">${hostLine(hostPath)}`
      + `<div class="mount-vm">→ trong sandbox: <code>${escapeHtml(prettyVmPath(vmPath))}</code></div></div>`
      + `${end}</div>`);
  });
  if (!rows.length) rows.push('<div class="muted small">Chưa chia sẻ folder nào.</div>');
  const adding = pendingAdds.has(name);
  const addLabel = namedFor(adding ? 'Đang chia sẻ folder…' : 'Chia sẻ folder mới', name);
  const add = `<button type="button" class="btn-secondary btn-add-mount" data-vm="${n}"`
    + ` aria-label="${escapeHtml(addLabel)}"${adding ? ' disabled' : ''}>`
    + `${adding ? busyMarkup('Đang chia sẻ folder…') : `${icon('folder-plus')}<span>Chia sẻ folder mới</span>`}</button>`;
  return '<div class="mounts-section"><div class="mounts-header">'
    + `<div class="mounts-title">${icon('share')}<span>Folder chia sẻ với sandbox</span></div>`
    + '<div class="mounts-hint">Chọn folder trên máy bạn, sandbox sẽ thấy và dùng trực tiếp.</div></div>'
    + `<div class="mounts-list">${rows.join('')}</div>${add}</div>`;
}

// A card's whole markup, from its listing record, its marks and its size.
function vmCardMarkup(vm) {
  const name = String(vm.vm_name);
  const n = escapeHtml(name);
  const running = !!vm.last_ip;
  const size = containerSizes.get(name);
  return `<div class="vm-card" role="group" tabindex="-1" aria-label="Sandbox “${n}”">`
    + '<div class="vm-card-header">'
    + `<div class="vm-identity" data-vm-name="${n}">`
    + `<div class="vm-icon-wrap">${icon('server', 'vm-card-icon')}</div>`
    + `<div><div class="vm-name">${n}</div><div class="vm-status">`
    + `<span class="status-dot ${running ? 'running' : 'unknown'}"></span><span>${friendlyStatus(vm)}</span>`
    + '<span class="vm-size-sep">·</span>'
    + `<span class="vm-size" title="Dung lượng container đang chiếm trên đĩa">${icon('disk')}`
    + `<span data-vm-size="${n}">${escapeHtml(size === undefined ? '—' : size)}</span></span>`
    + `</div></div></div>${actionRow(name, running)}</div>${mountsSection(name, vm)}</div>`;
}

function renderVmCard(vm, markup = vmCardMarkup(vm)) {
  const card = fragment(markup);
  card.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (!button || button.disabled || !card.contains(button)) return;
    onCardButton(button);
  });
  return card;
}

function onCardButton(button) {
  const name = button.dataset.vm;
  if (name === undefined) return;
  if (button.classList.contains('btn-add-mount')) {
    addMount(name);
    return;
  }
  switch (button.dataset.action) {
    case 'start':
    case 'stop': doAction(name, button.dataset.action); break;
    case 'reauthorize': doReauthorize(name); break;
    case 'remove': doRemove(name); break;
    case 'rename': doRename(name); break;
    case 'unmount': removeMount(name, button.dataset.vmpath); break;
    default: break;
  }
}

// Redraws one card from its last listing record, so that a mark shows from
// the click on, before the reload answers.
function redrawVmCard(name) {
  const vm = listedVms.get(name);
  const card = findVmCard(name);
  if (vm && card) card.replaceWith(renderVmCard(vm));
  drawnCards = null;
}

function sameCards(markup) {
  return drawnCards !== null && drawnCards.length === markup.length && markup.every((m, i) => m === drawnCards[i]);
}

async function loadVms() {
  let list;
  try {
    list = await invoke('list_vms');
    if (!Array.isArray(list)) throw 'malformed sandbox list';
  } catch (e) {
    log(`Lỗi tải danh sách sandbox: ${errorText(e)}`);
    return;
  }
  const records = list.filter((vm) => vm && typeof vm === 'object' && typeof vm.vm_name === 'string');
  setVmsBadge(records.length);
  refreshSuggestedName();
  listedVms.clear();
  records.forEach((vm) => listedVms.set(vm.vm_name, vm));
  $('#vm-empty').style.display = records.length ? 'none' : 'flex';
  const markup = records.map(vmCardMarkup);
  if (!sameCards(markup)) {
    // The list is drawn anew; the reader's place in it stays.
    const scroller = document.scrollingElement;
    const scrolled = scroller ? scroller.scrollTop : 0;
    $('#vm-cards').replaceChildren(...records.map((vm, i) => renderVmCard(vm, markup[i])));
    drawnCards = markup;
    if (scroller) scroller.scrollTop = scrolled;
  }
  restoreFocus();
}

// Every card action: ask (where it asks), mark, redraw and reload, call,
// toast, unmark and reload.
// The folder to share, after the picker and (unless skipped) the question;
// null when there is none.
async function chooseFolderToShare(name, opts) {
  const dialog = shellDialog();
  let chosen;
  try {
    if (!dialog || typeof dialog.open !== 'function') throw 'no dialog facility';
    chosen = await dialog.open({ directory: true, multiple: false, title: 'Chọn folder để chia sẻ với sandbox' });
  } catch (_) {
    toast('Không mở được hộp thoại', 'error');
    return null;
  }
  if (Array.isArray(chosen)) chosen = chosen[0];
  if (typeof chosen !== 'string' || chosen === '') return null;
  if (!opts.skipConfirm) {
    const ok = await confirmDialog(
      `Để chia sẻ folder, sandbox "${name}" sẽ được khởi động lại trong vài giây.\n\n`
      + 'Vui lòng lưu mọi thay đổi đang mở trong sandbox (file, terminal, phiên Kiro Remote) trước khi tiếp tục.\n\n'
      + `Tiếp tục chia sẻ "${chosen}"?`,
      { title: 'Chia sẻ folder mới', kind: 'warning' },
    );
    if (!ok) return null;
  }
  return chosen;
}

async function addMount(name, opts = {}) {
  const chosen = await askOnce(`add\u0000${name}`, () => chooseFolderToShare(name, opts));
  if (chosen === null) return;
  if (hasPending(pendingAdds, name, chosen)) return; // already being shared
  markPending(pendingAdds, name, chosen, true);
  redrawVmCard(name);
  loadVms();
  toast('Đang chia sẻ folder…', 'info');
  try {
    await invoke('add_shared_folder', { name, hostPath: chosen, vmPath: null });
    toast('Đã chia sẻ folder', 'success');
  } catch (e) {
    toast(errorText(e), 'error');
  }
  markPending(pendingAdds, name, chosen, false);
  loadVms();
}

async function removeMount(name, vmPath) {
  const ok = await askOnce(`unmount\u0000${name}\u0000${vmPath}`, () => confirmDialog(
    `Bỏ chia sẻ "${vmPath}" khỏi sandbox?\n\n`
    + `Sandbox "${name}" sẽ được khởi động lại trong vài giây. Vui lòng lưu mọi thay đổi đang mở trước khi tiếp tục.`,
    { title: 'Bỏ chia sẻ folder', kind: 'warning' },
  ));
  if (!ok || hasPending(pendingRemoves, name, vmPath)) return;
  markPending(pendingRemoves, name, vmPath, true);
  redrawVmCard(name);
  loadVms();
  try {
    await invoke('remove_shared_folder', { name, vmPath });
    toast('Đã bỏ chia sẻ', 'info');
  } catch (e) {
    toast(errorText(e), 'error');
  }
  markPending(pendingRemoves, name, vmPath, false);
  loadVms();
}

// Runs one card action under its own busy mark; answers whether it succeeded.
async function withVmAction(name, action, command, args) {
  const id = beginVmAction(name, action);
  redrawVmCard(name);
  loadVms();
  let ok = true;
  try {
    await invoke(command, args);
  } catch (e) {
    ok = false;
    toast(errorText(e), 'error');
  }
  endVmAction(name, id);
  return ok;
}

async function doAction(name, action) {
  const starting = action === 'start';
  if (actionsInFlight(name).some((a) => a === 'start' || a === 'stop')) return;
  toast(starting ? 'Đang bật sandbox…' : 'Đang tắt sandbox…', 'info');
  if (await withVmAction(name, action, 'vm_action', { name, action })) {
    toast(starting ? 'Đã bật sandbox' : 'Đã tắt sandbox', 'success');
  }
  loadVms();
}

async function doReauthorize(name) {
  if (actionsInFlight(name).length) return;
  if (await withVmAction(name, 'reauthorize', 'reauthorize_vm', { name })) {
    toast(`Đã cập nhật khóa SSH cho “${name}”`, 'success');
  }
  loadVms();
}

async function doRemove(name) {
  const ok = await askOnce(`remove\u0000${name}`, () => confirmDialog(
    `Xóa sandbox “${name}”?\n\nCác thư mục làm việc của bạn trên máy thật vẫn an toàn và không bị ảnh hưởng.\n`
    + 'Bạn có thể tạo sandbox mới và liên kết lại thư mục làm việc bất cứ lúc nào.',
    { title: 'Xóa sandbox', kind: 'warning' },
  ));
  if (!ok || actionsInFlight(name).length) return;
  if (await withVmAction(name, 'remove', 'remove_vm', { name })) toast(`Đã xóa “${name}”`, 'info');
  loadVms();
  loadSandboxSizes();
  refreshSuggestedName();
}

async function doRename(name) {
  const newName = await promptName('Đổi tên sandbox', name);
  if (newName === null || newName === name || actionsInFlight(name).length) return;
  if (await withVmAction(name, 'rename', 'rename_vm', { name, newName })) {
    followRename(name, newName);
    toast(`Đã đổi tên thành “${newName}”`, 'success');
    if (containerSizes.has(name)) {
      containerSizes.set(newName, containerSizes.get(name));
      containerSizes.delete(name);
    }
  }
  loadVms();
  loadSandboxSizes();
  refreshSuggestedName();
}

// The open rename dialog's overlay, or null: one dialog at a time.
let openPrompt = null;

// The elements of the dialog box that take the keyboard, in Tab order.
function focusableIn(box) {
  return Array.from(box.querySelectorAll('input, button')).filter((el) => !el.disabled);
}

// Keeps the keyboard inside the box: Tab and Shift+Tab go round its own
// elements, and focus that lands behind it is brought back.
function holdKeyboard(overlay, box, input) {
  overlay.addEventListener('keydown', (event) => {
    if (event.key !== 'Tab') return;
    const items = focusableIn(box);
    const at = items.indexOf(document.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    event.preventDefault();
    items[next].focus();
  });
  const guard = (event) => {
    if (!overlay.contains(event.target)) input.focus();
  };
  document.addEventListener('focusin', guard);
  return () => document.removeEventListener('focusin', guard);
}

// The shell's dialogs have no text prompt, so the page draws its own. While
// one is open a second ask answers null at once.
function promptName(title, currentName) {
  if (openPrompt) {
    openPrompt.querySelector('.modal-input').focus();
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    const overlay = fragment('<div class="modal-overlay">'
      + '<div class="modal" role="dialog" aria-modal="true" aria-labelledby="modal-title">'
      + `<h3 id="modal-title">${escapeHtml(title)}</h3>`
      + '<div class="modal-hint" id="modal-hint">Tên sandbox mới (chữ, số, _, -, .; bắt đầu bằng chữ hoặc số)</div>'
      + '<input type="text" class="modal-input" autocomplete="off" spellcheck="false"'
      + ' aria-labelledby="modal-hint" aria-describedby="modal-error">'
      + '<div class="modal-error" id="modal-error" role="alert" hidden></div>'
      + '<div class="modal-actions">'
      + '<button type="button" class="btn-secondary modal-cancel">Huỷ</button>'
      + '<button type="button" class="btn-primary modal-ok">Đổi tên</button>'
      + '</div></div></div>');
    const input = overlay.querySelector('.modal-input');
    const error = overlay.querySelector('.modal-error');
    input.value = currentName;
    const releaseKeyboard = holdKeyboard(overlay, overlay.querySelector('.modal'), input);
    const close = (answer) => {
      releaseKeyboard();
      openPrompt = null;
      overlay.remove();
      resolve(answer);
    };
    const submit = () => {
      const value = input.value.trim();
      let problem = '';
      if (value === '') problem = 'Tên không được để trống.';
      else if (!isValidName(value)) problem = `Tên chỉ được chứa ${NAME_RULE_TEXT}`;
      if (!problem) {
        close(value);
        return;
      }
      error.textContent = problem;
      error.hidden = false;
    };
    overlay.querySelector('.modal-ok').addEventListener('click', submit);
    overlay.querySelector('.modal-cancel').addEventListener('click', () => close(null));
    // The backdrop closes only for a press and a release both on it:
    // Chromium sends a drag between the box and the backdrop (selecting the
    // input's text) to the overlay as a click.
    let pressedOnBackdrop = false;
    let releasedOnBackdrop = false;
    overlay.addEventListener('mousedown', (event) => {
      pressedOnBackdrop = event.target === overlay;
    });
    overlay.addEventListener('mouseup', (event) => {
      releasedOnBackdrop = event.target === overlay;
    });
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay && pressedOnBackdrop && releasedOnBackdrop) close(null);
      pressedOnBackdrop = false;
      releasedOnBackdrop = false;
    });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        submit();
      }
    });
    // Escape closes the dialog from any of its controls.
    overlay.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        close(null);
      }
    });
    openPrompt = overlay;
    document.body.appendChild(overlay);
    input.focus();
    input.select();
  });
}

const FOCUS_TRIES = 30;
const FOCUS_WAIT_MS = 100;
const FLASH_MS = 1800;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function focusVmCard(name) {
  for (let i = 0; i < FOCUS_TRIES; i++) {
    const card = findVmCard(name);
    if (card) {
      card.scrollIntoView({ behavior: 'smooth', block: 'center' });
      card.classList.add('vm-card-flash');
      setTimeout(() => card.classList.remove('vm-card-flash'), FLASH_MS);
      return card;
    }
    await sleep(FOCUS_WAIT_MS);
  }
  return null;
}

async function goShareFolderForLastVm() {
  const name = $('#success-card').dataset.vmName;
  hideSuccessCard();
  switchToTab('vms');
  if (!name) return;
  const card = await focusVmCard(name);
  if (card) {
    focusKey = { vm: name, index: 0, part: 'add', path: null };
    restoreFocus();
  }
  await addMount(name, { skipConfirm: true });
}

// ---------------------------------------------------------------------------
// Background polling and updates
// ---------------------------------------------------------------------------

const SYNC_EVERY_MS = 30000;
const FIRST_UPDATE_CHECK_MS = 5000;
const UPDATE_CHECK_EVERY_MS = 3600000;

let syncTimer = null;
let updatePollTimer = null;
let pendingUpdateVersion = null; // the offered version, without a leading "v"
// Set from the click that asks for the installation until it fails: one
// installation at a time.
let updateLocked = false;

// The timer does not wait for the previous request: requests may overlap.
function startSyncPolling() {
  if (syncTimer) return;
  syncNow();
  syncTimer = setInterval(syncNow, SYNC_EVERY_MS);
}

async function syncNow() {
  try {
    await invoke('sync_now');
  } catch (e) {
    log(`Lỗi đồng bộ: ${errorText(e)}`);
    return;
  }
  loadVms();
  loadSandboxSizes();
}

function onIpChanged(event) {
  const change = event && event.payload;
  if (!change || typeof change !== 'object') return;
  const name = sizeText(change.vm_name);
  toast(`“${name}” đã được cập nhật`, 'info');
  log(`[IP] ${name}: ${sizeText(change.old_ip) || '—'} → ${sizeText(change.new_ip)}`);
  loadVms();
}

function startUpdatePolling() {
  if (updatePollTimer || IS_DEV) return;
  setTimeout(pollForUpdate, FIRST_UPDATE_CHECK_MS);
  updatePollTimer = setInterval(pollForUpdate, UPDATE_CHECK_EVERY_MS);
}

async function pollForUpdate() {
  let version;
  try {
    version = await invoke('check_for_updates');
  } catch (e) {
    log(`Lỗi kiểm tra cập nhật: ${errorText(e)}`);
    return;
  }
  if (typeof version === 'string' && version !== '') showUpdateAvailable(version);
  else hideUpdateAvailable();
}

function showUpdateAvailable(version) {
  pendingUpdateVersion = version;
  $('#update-version').textContent = `v${version}`;
  $('#btn-check-update').hidden = false;
}

function hideUpdateAvailable() {
  pendingUpdateVersion = null;
  $('#btn-check-update').hidden = true;
}

function setUpdateLocked(locked) {
  updateLocked = locked;
  $('#btn-check-update').disabled = locked;
}

async function applyUpdate() {
  const version = pendingUpdateVersion;
  if (!version || updateLocked) return;
  setUpdateLocked(true);
  const ok = await confirmDialog(
    `Đã có phiên bản mới (${version}).\nTải về và cài đặt ngay? Ứng dụng sẽ khởi động lại sau khi cập nhật.`,
    { title: 'Có bản cập nhật', kind: 'info' },
  );
  if (!ok) {
    setUpdateLocked(false);
    return;
  }
  setProgress('Đang tải bản cập nhật…');
  try {
    // On success the program ends for the installer and this never answers,
    // unless the update is installed but its program could not be started:
    // the answer then says so, and this program keeps running.
    const installed = await invoke('install_update');
    if (typeof installed === 'string' && installed !== '') {
      clearProgress();
      hideUpdateAvailable();
      setUpdateLocked(false);
      toast(installed, 'success');
      log(installed);
    }
  } catch (e) {
    const error = errorText(e);
    toast(`Cập nhật thất bại: ${error}`, 'error');
    log(`Lỗi cập nhật: ${error}`);
    clearProgress();
    setUpdateLocked(false);
  }
}

// ---------------------------------------------------------------------------
// Script load
// ---------------------------------------------------------------------------

hookErrors();
keepFocus();
wireTabs();
wireLogToggle();
wirePreflightCard();
wireCreateCard();
$('#btn-check-update').addEventListener('click', () => applyUpdate());
// A subscription that cannot be made is ignored: the list still refreshes
// after every sync request.
listen('installer-progress', onInstallerProgress).catch(() => {});
listen('vm-ip-changed', onIpChanged).catch(() => {});

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startBoot);
} else {
  startBoot();
}
