// Readers of the working screens (prerequisite card, create card, sandbox
// cards) shared by the page tests, and a few listing records.
'use strict';

// A list answer's records.
function vm(name, { running = true, mounts } = {}) {
  const record = {
    vm_name: name, key_path: '/root/dorvex_halvik', host_alias: name, last_ip: running ? '127.0.0.1' : null,
  };
  if (mounts !== undefined) record.mounts = mounts;
  return record;
}

function mount(hostPath, vmPath) {
  return { host_path: hostPath, vm_path: vmPath };
}

// Lets every answer that is already there run its follow-ups.
async function flush(page) {
  for (let i = 0; i < 5; i++) await page.evaluate(() => Promise.resolve());
}

function preflightState(page) {
  return page.evaluate(() => {
    const status = document.querySelector('#preflight-status');
    const iconEl = status.querySelector('.status-icon');
    const details = document.getElementById('preflight');
    return {
      summary: [Array.from(iconEl.classList).join(' '),
        (iconEl.querySelector('use') || { getAttribute: () => iconEl.textContent }).getAttribute('href'),
        status.querySelector('.status-text').textContent],
      toggle: { hidden: document.getElementById('btn-toggle-preflight').hidden,
        expanded: document.getElementById('btn-toggle-preflight').getAttribute('aria-expanded') },
      detailsShown: !details.hidden,
      rows: Array.from(details.children, (row) => {
        const action = row.querySelector('.btn-mini');
        return {
          classes: row.className,
          icon: (row.querySelector('use') || { getAttribute: () => null }).getAttribute('href'),
          text: (row.querySelector('.check-row-text') || row).textContent.trim(),
          action: action ? {
            tag: action.tagName.toLowerCase(), classes: action.className, text: action.textContent,
            disabled: !!action.disabled, href: action.getAttribute('href'), target: action.getAttribute('target'),
            dataTarget: action.dataset.target,
          } : null,
        };
      }),
      skipShown: !document.getElementById('preflight-skip').hidden,
      skipDisabled: document.getElementById('btn-skip-runtime').disabled,
      createDisabled: document.getElementById('btn-quick-create').disabled,
    };
  });
}

// One card as the user sees it, found by name inside the card list.
function cardState(page, name) {
  return page.evaluate((n) => {
    const card = Array.from(document.querySelectorAll('#vm-cards .vm-card'))
      .find((c) => c.querySelector('.vm-identity').dataset.vmName === n);
    if (!card) return null;
    return {
      name: card.querySelector('.vm-name').textContent,
      dot: card.querySelector('.status-dot').className,
      status: card.querySelector('.vm-status > span:nth-child(2)').textContent,
      size: card.querySelector('[data-vm-size]').textContent,
      buttons: Array.from(card.querySelectorAll('.vm-actions button'), (b) => [
        b.dataset.action, b.textContent, b.disabled ? 'disabled' : 'enabled',
        b.classList.contains('is-busy') ? 'busy' : '', b.dataset.vm === n ? '' : `data-vm ${b.dataset.vm}`,
      ].filter(Boolean).join(' | ')),
      rows: Array.from(card.querySelectorAll('.mounts-list > *'), (row) => row.textContent),
      rowClasses: Array.from(card.querySelectorAll('.mounts-list > *'), (row) => row.className),
      add: [card.querySelector('.btn-add-mount').textContent,
        card.querySelector('.btn-add-mount').disabled ? 'disabled' : 'enabled'].join(' | '),
    };
  }, name);
}

function cardNames(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#vm-cards .vm-card .vm-name'), (e) => e.textContent));
}

function toastTexts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#toasts > .toast'),
    (el) => `${el.className.replace(/^toast toast-| show$/g, '')}: ${el.textContent}`));
}

function logLines(page) {
  return page.evaluate(() => document.getElementById('log').textContent.split('\n').filter(Boolean));
}

// Clicks a card's button by its data-action (or the add button, "add").
function clickCard(page, name, action) {
  return page.evaluate(([n, a]) => {
    const card = Array.from(document.querySelectorAll('#vm-cards .vm-card'))
      .find((c) => c.querySelector('.vm-identity').dataset.vmName === n);
    const button = a === 'add' ? card.querySelector('.btn-add-mount') : card.querySelector(`button[data-action="${a}"]`);
    button.click();
  }, [name, action]);
}

module.exports = {
  vm, mount, flush, preflightState, cardState, cardNames, toastTexts, logLines, clickCard,
};
