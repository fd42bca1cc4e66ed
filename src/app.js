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

function toast(message, kind = 'info') {
  const el = document.createElement('div');
  el.className = `toast toast-${kind}`;
  el.textContent = String(message);
  $('#toasts').appendChild(el);
  requestAnimationFrame(() => el.classList.add('show'));
  setTimeout(() => {
    el.classList.remove('show');
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  }, TOAST_LIFE_MS);
}

function setProgress(text) {
  $('#progress-text').textContent = String(text);
  $('#progress-card').hidden = false;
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
  tabButtons().forEach((b) => b.classList.remove('active'));
  document.querySelectorAll('.tab-content').forEach((p) => p.classList.remove('active'));
  button.classList.add('active');
  const panel = document.getElementById(`tab-${button.dataset.tab}`);
  if (panel) panel.classList.add('active');
  // The sandbox list arrives with its own section.
  if (button.dataset.tab === 'vms' && typeof loadVms === 'function') loadVms();
}

function wireTabs() {
  tabButtons().forEach((button) => {
    button.addEventListener('click', () => selectTab(button));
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

// The main screen's work belongs to the prerequisite card, the sandbox list
// and the polling sections; each is started here once its section exists.
function enterApp() {
  $('#app-screen').classList.add('active');
  if (typeof runPreflight === 'function') runPreflight();
  if (typeof startSyncPolling === 'function') startSyncPolling();
  if (typeof startUpdatePolling === 'function') startUpdatePolling();
  if (typeof refreshSuggestedName === 'function') refreshSuggestedName({ force: true });
}

// ---------------------------------------------------------------------------
// Script load
// ---------------------------------------------------------------------------

hookErrors();
wireTabs();
wireLogToggle();
// The update flow brings its click handler with its own section.
if (typeof applyUpdate === 'function') {
  $('#btn-check-update').addEventListener('click', () => applyUpdate());
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startBoot);
} else {
  startBoot();
}
