'use strict';
// The harness itself: the page is served under the program's policy, and a
// policy violation is caught.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const http = require('http');
const { environment, closeEnvironment } = require('../lib/harness');
const { startServer, REPO } = require('../lib/server');

after(closeEnvironment);

function get(port, urlPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: urlPath }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    }).on('error', reject);
  });
}

test('every page file is served with the policy of app/config/csp.txt', async () => {
  const { server } = await environment();
  const policy = fs.readFileSync(path.join(REPO, 'app', 'config', 'csp.txt'), 'utf8').trim();
  for (const file of ['/index.html', '/app.js', '/styles.css', '/logo.png']) {
    const res = await get(server.port, file);
    assert.equal(res.statusCode, 200, file);
    assert.equal(res.headers['content-security-policy'], policy, file);
  }
  assert.match((await get(server.port, '/index.html')).headers['content-type'], /charset=utf-8/);
  assert.equal((await get(server.port, '/../app/config/csp.txt')).statusCode, 404);
});

test('an inline script and an inline handler are blocked and reported', async () => {
  const { browser } = await environment();
  const fixture = await startServer({
    extraPages: {
      '/fixture.html': '<!DOCTYPE html><meta charset="utf-8"><body>'
        + '<button id="b" onclick="document.title=\'handler ran\'">b</button>'
        + '<script>document.title = "inline ran"</script></body>',
    },
  });
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  try {
    await page.goto(`http://127.0.0.1:${fixture.port}/fixture.html`);
    await page.click('#b');
    assert.equal(await page.title(), '');
    assert.equal(errors.filter((e) => /Content Security Policy/.test(e)).length, 2, errors.join('\n'));
  } finally {
    await page.close();
    await fixture.close();
  }
});
