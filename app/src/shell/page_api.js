// The page's API to the program, put into every page of the window before
// any of the page's own scripts runs. Calls made before the channel to the
// native side is up wait in a queue and go out once it is; when the channel
// never comes, every waiting call and every later one is refused.
(function () {
  'use strict';
  if (window.__DORVEX_SHELL__) return;

  // Qt's web-channel client, private to this closure.
  /*@QWEBCHANNEL@*/

  const token = (function () {
    const a = new Uint32Array(2);
    crypto.getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36);
  })();
  let seq = 0;
  const NO_CHANNEL = 'the channel to the program is not available';
  let bridge = null;
  let noChannel = false;
  const waiting = [];
  const pending = new Map();
  const listeners = new Map();

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') return reject('the command name must be text');
      if (noChannel) return reject(NO_CHANNEL);
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return reject(String((e && e.message) || e));
      }
      // Answers are matched by an id that a reloaded page cannot share.
      const id = token + ':' + ++seq;
      pending.set(id, { resolve: resolve, reject: reject });
      if (bridge) bridge.invoke(id, cmd, text);
      else waiting.push([id, cmd, text]);
    });
  }

  function onAnswer(id, ok, json) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(json);
    } catch (e) {
      return p.reject('malformed answer from the program');
    }
    if (ok) p.resolve(value);
    else p.reject(value);
  }

  function onEvent(name, json) {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload;
    try {
      payload = JSON.parse(json);
    } catch (e) {
      return;
    }
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: name, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        const set = listeners.get(event);
        if (set) set.delete(id);
        return invoke('plugin:event|unlisten', { event: event, id: id }).then(function () {});
      };
    });
  }

  function options(opts) {
    return typeof opts === 'string' ? { title: opts } : opts || {};
  }

  function messageBox(text, opts, okDefault, cancelDefault) {
    const o = options(opts);
    const ok = o.okLabel || okDefault;
    const cancel = cancelDefault === undefined ? undefined : o.cancelLabel || cancelDefault;
    return invoke('plugin:dialog|message', {
      message: String(text), title: o.title, kind: o.kind, okLabel: ok, cancelLabel: cancel,
    }).then(function (label) {
      return label === ok;
    });
  }

  const dialog = Object.freeze({
    message: function (text, opts) { return messageBox(text, opts, 'OK', options(opts).cancelLabel); },
    ask: function (text, opts) { return messageBox(text, opts, 'Yes', 'No'); },
    confirm: function (text, opts) { return messageBox(text, opts, 'OK', 'Cancel'); },
    open: function (opts) {
      const o = opts || {};
      return invoke('plugin:dialog|open', {
        directory: o.directory, multiple: o.multiple, title: o.title, defaultPath: o.defaultPath,
      });
    },
  });

  const shell = Object.freeze({
    open: function (url) { return invoke('plugin:shell|open', { path: url }); },
  });

  Object.defineProperty(window, '__DORVEX_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, dialog: dialog, shell: shell }),
    enumerable: false, configurable: false, writable: false,
  });

  // Links with target "_blank" to a web, mail or telephone address open
  // in the desktop's default program; the page stays where it is.
  function installLinkHandler() {
    if (!document.body) return;
    document.body.addEventListener('click', function (e) {
      let el = e.target;
      while (el && !(el.tagName && el.tagName.toUpperCase() === 'A')) el = el.parentElement;
      if (!el) return;
      const href = el.href;
      if (typeof href !== 'string' || !href || el.target !== '_blank') return;
      if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
      e.preventDefault();
      invoke('plugin:shell|open', { path: href }).catch(function () {});
    });
  }
  if (document.readyState !== 'loading') installLinkHandler();
  else document.addEventListener('DOMContentLoaded', installLinkHandler);

  function connect(attempt) {
    const transport = window.qt && window.qt.webChannelTransport;
    if (!transport) {
      // The transport is normally there at once; give it a moment if not.
      if (attempt < 200) return setTimeout(function () { connect(attempt + 1); }, 10);
      noChannel = true;
      for (const [id] of waiting.splice(0)) onAnswer(id, false, JSON.stringify(NO_CHANNEL));
      return;
    }
    new QWebChannel(transport, function (channel) {
      const b = channel.objects.dorvexBridge;
      b.answered.connect(onAnswer);
      b.nativeEvent.connect(onEvent);
      bridge = b;
      for (const [id, cmd, text] of waiting.splice(0)) bridge.invoke(id, cmd, text);
    });
  }
  connect(0);
})();
