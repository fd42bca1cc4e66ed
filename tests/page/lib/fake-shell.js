// A stand-in for the native shell's page global, put into the page before its
// scripts run. It records every call, answers from scripted replies (which can
// be held open and released in any order), emits events and answers dialogs.
// The test side drives it through FakeShell below.
'use strict';

// Runs inside the page (serialised by page.addInitScript). Keep it free of
// outside references.
function installFakeShell(config) {
  const control = {
    calls: [],
    replies: config.replies || {},
    dialogs: config.dialogs || {},
    listeners: {},
    held: new Map(),
    nextId: 1,
  };

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // A reply spec is {value}, {error} or {hold: true}; a list is used up in
  // order, its last entry then answering every further call.
  function takeSpec(table, key) {
    const spec = table[key];
    if (Array.isArray(spec)) return spec.length > 1 ? spec.shift() : spec[0];
    return spec;
  }

  function call(kind, name, args, spec) {
    const record = { id: control.nextId++, kind, name, args: copy(args), state: 'pending' };
    control.calls.push(record);
    return new Promise((resolve, reject) => {
      const settle = (s) => {
        if (s && 'error' in s) {
          record.state = 'rejected';
          reject(s.error);
        } else {
          record.state = 'resolved';
          resolve(s ? s.value : undefined);
        }
      };
      if (!spec) settle({ error: `fake shell: no reply scripted for ${kind} ${name}` });
      else if (spec.hold) control.held.set(record.id, settle);
      else settle(spec);
    });
  }

  const api = {
    invoke: (cmd, args) => call('invoke', cmd, args, takeSpec(control.replies, cmd)),
    listen: (event, handler) => {
      control.calls.push({ id: control.nextId++, kind: 'listen', name: event, state: 'resolved' });
      if (config.listenFails) return Promise.reject('fake shell: listen refused');
      (control.listeners[event] = control.listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        control.listeners[event] = control.listeners[event].filter((h) => h !== handler);
      });
    },
    dialog: {
      message: (text, opts) => call('dialog', 'message', { text, opts }, takeSpec(control.dialogs, 'message')),
      ask: (text, opts) => call('dialog', 'ask', { text, opts }, takeSpec(control.dialogs, 'ask')),
      confirm: (text, opts) => call('dialog', 'confirm', { text, opts }, takeSpec(control.dialogs, 'confirm')),
      open: (opts) => call('dialog', 'open', opts, takeSpec(control.dialogs, 'open')),
    },
    shell: {
      open: (url) => call('shell', 'open', { url }, { value: undefined }),
    },
  };

  control.attach = () => { window.__DORVEX_SHELL__ = api; };
  control.detach = () => { delete window.__DORVEX_SHELL__; };
  control.release = (id, spec) => {
    const settle = control.held.get(id);
    if (!settle) throw new Error(`fake shell: call ${id} is not held`);
    control.held.delete(id);
    settle(spec);
  };
  control.emit = (event, payload) => {
    (control.listeners[event] || []).slice().forEach((h) => h({ event, payload }));
  };

  Object.defineProperty(window, '__fakeShellControl', { value: control });
  if (config.mode === 'present') control.attach();
  else if (config.mode === 'late') setTimeout(control.attach, config.lateMs);
}

class FakeShell {
  constructor(page) {
    this.page = page;
  }

  eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Every recorded call, optionally only those of one kind ("invoke",
  // "listen", "dialog", "shell") and name.
  calls(kind, name) {
    return this.eval(([k, n]) => window.__fakeShellControl.calls
      .filter((c) => (!k || c.kind === k) && (!n || c.name === n)), [kind, name]);
  }

  async invoked() {
    return (await this.calls('invoke')).map((c) => c.name);
  }

  script(name, spec) {
    return this.eval(([n, s]) => { window.__fakeShellControl.replies[n] = s; }, [name, spec]);
  }

  scriptDialog(method, spec) {
    return this.eval(([m, s]) => { window.__fakeShellControl.dialogs[m] = s; }, [method, spec]);
  }

  async held(kind, name) {
    return (await this.calls(kind, name)).filter((c) => c.state === 'pending');
  }

  // Answers one held call: by its id, or the oldest held one of that command.
  async release(idOrName, spec) {
    let id = idOrName;
    if (typeof idOrName === 'string') {
      const [first] = await this.held('invoke', idOrName);
      if (!first) throw new Error(`no held call of ${idOrName}`);
      id = first.id;
    }
    await this.eval(([i, s]) => window.__fakeShellControl.release(i, s), [id, spec]);
  }

  emit(event, payload) {
    return this.eval(([e, p]) => window.__fakeShellControl.emit(e, p), [event, payload]);
  }

  attach() {
    return this.eval(() => window.__fakeShellControl.attach());
  }

  detach() {
    return this.eval(() => window.__fakeShellControl.detach());
  }
}

module.exports = { installFakeShell, FakeShell };
