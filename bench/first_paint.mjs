// Time to first paint of page 1 in Chromium with the offline stylesheet.
// Serves the given document at / and the repository's static/ folder at
// /static/ from a local server, loads it in a fresh headless page several
// times and prints the paint timings.
// Usage: node bench/first_paint.mjs <document.html> [runs]

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const [documentFile, runsText] = process.argv.slice(2);
if (!documentFile) {
  console.error('usage: node bench/first_paint.mjs <document.html> [runs]');
  process.exit(2);
}
const runs = Number(runsText || 15);
const staticDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'static');
const documentHtml = fs.readFileSync(documentFile);
const types = { '.css': 'text/css', '.jpg': 'image/jpeg' };

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end(documentHtml);
  }
  if (url.pathname.startsWith('/api/')) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(url.pathname === '/api/sim-status' ? '{"connected":false}' : '{}');
  }
  const file = path.join(staticDir, path.normalize(url.pathname.replace(/^\/static\//, '')));
  if (url.pathname.startsWith('/static/') && file.startsWith(staticDir) && fs.existsSync(file)) {
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    return res.end(fs.readFileSync(file));
  }
  res.writeHead(404);
  res.end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: process.env.VELKOR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
const firstPaint = [];
const contentfulPaint = [];
for (let i = 0; i < runs; i += 1) {
  const context = await browser.newContext(); // empty cache every run
  const page = await context.newPage();
  await page.goto(base, { waitUntil: 'load' });
  const paints = await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
    return Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
  });
  firstPaint.push(paints['first-paint']);
  contentfulPaint.push(paints['first-contentful-paint']);
  await context.close();
}
await browser.close();
server.close();

const median = (values) => {
  const sorted = values.filter((v) => v !== undefined).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const cssBytes = fs.statSync(path.join(staticDir, 'css', 'velkor.css')).size;
console.log(`stylesheet static/css/velkor.css: ${cssBytes} bytes (${(cssBytes / 1024).toFixed(1)} KB)`);
console.log(`first paint of page 1: ${runs} cold loads, median ${median(firstPaint).toFixed(1)} ms, ` +
            `first contentful paint median ${median(contentfulPaint).toFixed(1)} ms`);
