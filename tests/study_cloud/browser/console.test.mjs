// The researcher console in a real browser (Chromium, headless, via
// Playwright) against the real velkor-study-cloud program with a database
// seeded through its API. Environment: VELKOR_STUDY_CLOUD (the program),
// VELKOR_ARTIFACTS (folder for the screenshots), VELKOR_CHROMIUM (default
// /usr/bin/chromium).

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const program = process.env.VELKOR_STUDY_CLOUD;
const artifacts = process.env.VELKOR_ARTIFACTS || path.resolve('test-artifacts', 'console');
const API_KEY = 'k'.repeat(64);
const PASSWORD = 'Researcher-pw-42';

let service;
let base;
let dataDir;
let browser;
let context;
const outsideRequests = [];

// A descending approach: one point a second from (lat, lon), with an
// optional gap (seconds missing) and a frozen stretch (repeated samples).
function approach({ count, lat, lon, alt, gapAt = -1, frozenFrom = -1, frozenLength = 0 }) {
  const points = [];
  let t = 0;
  for (let i = 0; i < count; i++) {
    const frozen = i > frozenFrom && i < frozenFrom + frozenLength;
    const k = frozen ? frozenFrom : i;
    points.push({
      elapsed_time: t, aircraft: 'Cessna 172', altitude: alt - 8 * k, speed: 95 - (k % 7), heading: 80,
      vs: -480 - (k % 11) * 10, bank: 0, pitch: 1.5, fuel: 40 - k * 0.001, rpm: 2300, n1: 0,
      lat: lat + 0.0004 * k, lon: lon + 0.0011 * k + 0.00002 * k * k / 10, timestamp: 1765792800 + t,
    });
    t += i === gapAt ? 15 : 1;
  }
  return points;
}

async function api(apiPath, body) {
  const res = await fetch(`${base}${apiPath}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-API-Key': API_KEY }, body: JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${apiPath}: ${text}`);
  return JSON.parse(text);
}

async function seed() {
  await api('/api/create-participant', { participant_id: 'ABCD', group: 'A', device_fingerprint: 'fp-1' });
  await api('/api/give-consent', { participant_id: 'ABCD' });
  await api('/api/update-participant-info', { participant_id: 'ABCD', pilot_certificate: 'PPL', irl_hours: 150, msfs_years: 4 });
  await api('/api/save-flight-recording', {
    participant_id: 'ABCD', airport: 'LOWI', ac_type: 'C172', confidence: 4, briefing_type: 'VID',
    flight_data: { points: approach({ count: 240, lat: 47.25, lon: 11.1, alt: 6500, gapAt: 100, frozenFrom: 150, frozenLength: 10 }) },
  });
  await api('/api/save-flight-recording', {
    participant_id: 'ABCD', airport: 'VQPR', ac_type: 'C172', confidence: 3, briefing_type: 'PDF',
    flight_data: { points: approach({ count: 200, lat: 27.35, lon: 89.3, alt: 9500 }) },
  });
  await api('/api/complete-study-submission', { participant_id: 'ABCD', email: null, consent_voucher: false, consent_alpha_beta: true });
  await api('/api/create-participant', { participant_id: 'QRST', group: 'B', device_fingerprint: 'fp-2' });
  await api('/api/update-progress', { participant_id: 'QRST', current_page: 3 });
}

async function startService() {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-console-browser-'));
  service = spawn(program, ['--data', dataDir, '--listen', '127.0.0.1:0'], {
    env: { ...process.env, DO_API_KEY: API_KEY, VELKOR_RESEARCHER_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: service.stdout });
  const log = fs.createWriteStream(path.join(artifacts, 'service-log.txt'));
  base = await new Promise((resolve, reject) => {
    service.once('exit', (code) => reject(new Error(`velkor-study-cloud ended with ${code}`)));
    lines.on('line', (line) => {
      log.write(`${line}\n`);
      const m = line.match(/\[OK\] Listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
  });
}

// A page on another local origin (same site, other port) that tries to use
// the console with the researcher's cookie.
async function startOtherOrigin() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><title>other</title><p>other origin</p>');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

async function signIn(page, password) {
  await page.goto(`${base}/researcher/`);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

before(async () => {
  assert.ok(program, 'VELKOR_STUDY_CLOUD must name the velkor-study-cloud program');
  fs.mkdirSync(artifacts, { recursive: true });
  await startService();
  await seed();
  browser = await chromium.launch({
    executablePath: process.env.VELKOR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1300, height: 900 } });
  // Everything the console needs comes from the service itself.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    outsideRequests.push(url.href);
    return route.abort();
  });
});

after(async () => {
  if (browser) await browser.close();
  if (service && service.exitCode === null) {
    service.kill('SIGTERM');
    await once(service, 'exit');
  }
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
});

test('console data is refused without a session', async () => {
  for (const p of ['/researcher/api/overview', '/researcher/api/participants/ABCD', '/researcher/api/export.zip']) {
    const res = await fetch(`${base}${p}`);
    assert.equal(res.status, 401, p);
  }
});

test('a wrong password is refused, the right one opens the overview', async () => {
  const page = await context.newPage();
  await signIn(page, 'not the password');
  await page.getByText('Wrong password').waitFor();
  assert.equal(await page.locator('#participants').count(), 0);
  await shot(page, '01-sign-in-refused');

  await signIn(page, PASSWORD);
  const row = page.locator('tr[data-participant="ABCD"]');
  await row.waitFor();
  assert.match(await row.innerText(), /ABCD\s+A\s+\d{4}-\d\d-\d\d \d\d:\d\d UTC\s+1\s+yes\s+no/);
  assert.match(await row.innerText(), /LOWI: 240 points, 4 min 13 s; VQPR: 200 points, 3 min 19 s/);
  assert.equal(await page.locator('[data-count="Started"] b').innerText(), '2');
  assert.equal(await page.locator('[data-count="Completed"] b').innerText(), '1');
  assert.equal(await page.locator('[data-count="Group B"] b').innerText(), '1');

  // Filters and sorting work on the table.
  await page.selectOption('#filter-complete', 'no');
  assert.equal(await page.locator('tbody tr').count(), 1);
  assert.equal(await page.locator('tbody tr').first().getAttribute('data-participant'), 'QRST');
  await page.selectOption('#filter-complete', 'all');
  const first = () => page.locator('tbody tr').first().getAttribute('data-participant');
  await page.locator('th[data-sort="current_page"]').click();
  assert.equal(await first(), 'ABCD');
  await page.locator('th[data-sort="current_page"]').click();
  assert.equal(await first(), 'QRST');
  await shot(page, '02-overview');
  await page.close();
});

test('the participant page shows both approaches with plots and quality', async () => {
  const page = await context.newPage();
  await page.goto(`${base}/researcher/`);
  await page.getByRole('link', { name: 'ABCD' }).click();
  await page.waitForSelector('body[data-ready="true"]');
  const sections = page.locator('section.recording');
  assert.equal(await sections.count(), 2);
  assert.deepEqual(await sections.evaluateAll((s) => s.map((e) => e.dataset.airport)), ['LOWI', 'VQPR']);
  assert.match(await page.locator('#answer-list').innerText(), /PPL/);

  const lowi = page.locator('section[data-airport="LOWI"]');
  const quality = await lowi.locator('table.quality').innerText();
  assert.match(quality, /Points\s+240/);
  assert.match(quality, /Longest gap between samples\s+15\.0 s \(at 100 s\)/);
  assert.match(quality, /Paused or frozen stretches\s+1 \(total 9 s, longest 9 s\)/);
  assert.match(quality, /Points outside plausible ranges\s+0/);

  // Four charts per recording, each drawn by the charting library with the data.
  const charts = await page.evaluate(() => [...document.querySelectorAll('canvas[data-plot]')].map((c) => {
    // eslint-disable-next-line no-undef
    const chart = Chart.getChart(c);
    return { title: c.dataset.plot, points: chart ? chart.data.datasets[0].data.length : 0, width: c.width };
  }));
  assert.equal(charts.length, 8);
  for (const c of charts) {
    assert.ok(c.points >= 200, `${c.title} has ${c.points} points`);
    assert.ok(c.width > 100, `${c.title} is drawn`);
  }
  assert.deepEqual(charts.slice(0, 4).map((c) => c.title), ['Altitude', 'Ground track', 'Indicated airspeed', 'Vertical speed']);
  await shot(page, '03-participant');
  await page.close();
});

test('CSV and GPX downloads hold the track', async () => {
  const page = await context.newPage();
  await page.goto(`${base}/researcher/participant/ABCD`);
  await page.waitForSelector('body[data-ready="true"]');
  const lowi = page.locator('section[data-airport="LOWI"]');

  const [csv] = await Promise.all([page.waitForEvent('download'), lowi.getByRole('link', { name: 'CSV', exact: true }).click()]);
  assert.match(csv.suggestedFilename(), /^recording-\d+-ABCD-LOWI\.csv$/);
  const rows = fs.readFileSync(await csv.path(), 'utf8').trim().split('\r\n');
  assert.equal(rows.length, 241);
  assert.equal(rows[0], 'elapsed_time,aircraft,altitude,speed,heading,vs,bank,pitch,fuel,rpm,n1,lat,lon,timestamp');
  assert.match(rows[1], /^0,Cessna 172,6500,95,80,-480,/);

  const [gpx] = await Promise.all([page.waitForEvent('download'), lowi.getByRole('link', { name: 'GPX', exact: true }).click()]);
  const xml = fs.readFileSync(await gpx.path(), 'utf8');
  const trkpts = [...xml.matchAll(/<trkpt lat="([\d.]+)" lon="([\d.]+)"><ele>([\d.]+)<\/ele><time>([^<]+)<\/time>/g)];
  assert.equal(trkpts.length, 240);
  assert.deepEqual(trkpts[0].slice(1), ['47.2500000', '11.1000000', '1981.2', '2025-12-15T10:00:00.000Z']);
  await page.close();
});

test('console data is refused from another origin', async () => {
  const other = await startOtherOrigin();
  const page = await context.newPage();
  const statuses = [];
  page.on('response', (r) => { if (r.url().startsWith(`${base}/researcher/api/`)) statuses.push(r.status()); });
  await page.goto(other.url);
  // The cookie travels (same site, other port), so the service must refuse.
  await page.evaluate(async (b) => {
    await fetch(`${b}/researcher/api/overview`, { credentials: 'include', mode: 'no-cors' }).catch(() => {});
    await fetch(`${b}/researcher/api/participants/ABCD/delete`, { method: 'POST', credentials: 'include', mode: 'no-cors' }).catch(() => {});
  }, base);
  await page.waitForTimeout(300);
  assert.deepEqual(statuses, [403, 403]);
  other.server.close();

  const check = await context.newPage();
  await check.goto(`${base}/researcher/`);
  await check.locator('tr[data-participant="ABCD"]').waitFor();
  await check.close();
  await page.close();
});

test('delete removes the participant from the console and the export', async () => {
  const page = await context.newPage();
  await page.goto(`${base}/researcher/participant/ABCD`);
  await page.waitForSelector('body[data-ready="true"]');

  // Dismissing the browser's confirmation keeps everything.
  page.once('dialog', (d) => d.dismiss());
  await page.getByRole('button', { name: 'Delete participant' }).click();
  await page.waitForTimeout(200);
  assert.equal((await fetch(`${base}/api/check-participation`, {
    method: 'POST', headers: { 'X-API-Key': API_KEY }, body: JSON.stringify({ device_fingerprint: 'fp-1' }),
  }).then((r) => r.json())).exists, true);

  let message = '';
  page.once('dialog', (d) => { message = d.message(); d.accept(); });
  await page.getByRole('button', { name: 'Delete participant' }).click();
  await page.waitForURL(`${base}/researcher/`);
  assert.match(message, /Delete participant ABCD/);
  await page.locator('tr[data-participant="QRST"]').waitFor();
  assert.equal(await page.locator('tr[data-participant="ABCD"]').count(), 0);
  await shot(page, '04-overview-after-delete');

  // The zip from the console and the export command agree: ABCD is gone.
  const [zip] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Export (zip)' }).click()]);
  const participantsCsv = execFileSync('unzip', ['-p', await zip.path(), 'velkor-export/participants.csv'], { encoding: 'utf8' });
  assert.match(participantsCsv, /^participant_id,/);
  assert.match(participantsCsv, /QRST/);
  assert.doesNotMatch(participantsCsv, /ABCD/);
  const exportDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-console-export-'));
  execFileSync(program, ['export', '--data', dataDir, '--out', exportDir]);
  assert.doesNotMatch(fs.readFileSync(path.join(exportDir, 'participants.csv'), 'utf8'), /ABCD/);
  assert.doesNotMatch(fs.readFileSync(path.join(exportDir, 'recordings.csv'), 'utf8'), /ABCD/);
  fs.rmSync(exportDir, { recursive: true, force: true });
  assert.match(fs.readFileSync(path.join(dataDir, 'withdrawals.log'), 'utf8'), /participant ABCD deleted with 2 recording/);
  await page.close();
});

test('sign-out ends the session; nothing was fetched from outside', async () => {
  const page = await context.newPage();
  await page.goto(`${base}/researcher/`);
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  const status = await page.evaluate(async () => (await fetch('/researcher/api/overview')).status);
  assert.equal(status, 401);
  await shot(page, '05-signed-out');
  assert.deepEqual(outsideRequests, []);
  await page.close();
});
