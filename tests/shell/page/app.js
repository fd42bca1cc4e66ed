// The test page's own script: what the window tests read back.
window.__appRan = true;
const shellApi = window.__DORVEX_SHELL__;
window.__apiAtLoad = !!shellApi && typeof shellApi.invoke === 'function';
// Issued while the script loads, before the channel can be up.
window.__earlyVersion = shellApi.invoke('app_version').then(
  (v) => ({ ok: true, value: v }),
  (e) => ({ ok: false, value: e }));
window.__events = [];
window.__listening = shellApi.listen('test-event', (e) => window.__events.push(e));
