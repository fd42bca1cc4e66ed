// A small static server for the page files, answering every request with the
// program's content-security policy so that a violation shows in the browser
// as it would in the window.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const REPO = path.resolve(__dirname, '..', '..', '..');
const PAGE_ROOT = path.join(REPO, 'src');
const CSP_FILE = path.join(REPO, 'app', 'config', 'csp.txt');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function readPolicy() {
  return fs.readFileSync(CSP_FILE, 'utf8').trim();
}

// extraPages: test-only documents by path ("/fixture.html" -> markup), served
// under the same policy.
function startServer({ root = PAGE_ROOT, extraPages = {} } = {}) {
  const policy = readPolicy();
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    res.setHeader('Content-Security-Policy', policy);
    res.setHeader('Cache-Control', 'no-store');
    if (Object.prototype.hasOwnProperty.call(extraPages, urlPath)) {
      res.setHeader('Content-Type', TYPES['.html']);
      res.end(extraPages[urlPath]);
      return;
    }
    const file = path.resolve(root, `.${urlPath}`);
    const inside = file.startsWith(root + path.sep);
    if (!inside || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.statusCode = 404;
      res.end('not found');
      return;
    }
    res.setHeader('Content-Type', TYPES[path.extname(file)] || 'application/octet-stream');
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        policy,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(done);
        }),
      });
    });
  });
}

module.exports = { startServer, readPolicy, PAGE_ROOT, REPO };
