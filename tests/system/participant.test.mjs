// A participant takes the whole study on one machine: the installed study
// application with its bridge, the simulator stand-in flying the Innsbruck
// approach faster than real time, the reference cloud service, and Chromium
// in place of the participant. The cloud service's export is the evidence.
// Environment: VELKOR_BUILD_DIR (CMake build folder), CMAKE_COMMAND,
// VELKOR_ARTIFACTS (screenshots and logs), VELKOR_CHROMIUM (default /usr/bin/chromium).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { API_KEY, Cloud, STUDY_URL, Standin, StudyApp, installStudy, sleep } from './study_system.mjs';

const buildDir = process.env.VELKOR_BUILD_DIR;
const artifacts = process.env.VELKOR_ARTIFACTS || path.resolve('test-artifacts', 'system');
const TIME_SCALE = 6;
// The scenario's waypoints span this box (runway 08 of Innsbruck to Rattenberg).
const AREA = { latMin: 47.24, latMax: 47.44, lonMin: 11.19, lonMax: 11.95, altMin: 1800, altMax: 9100 };

let browser;

before(async () => {
  assert.ok(buildDir, 'VELKOR_BUILD_DIR must name the CMake build folder');
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: process.env.VELKOR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  if (browser) await browser.close();
});

// Runs `body` with one whole study system in its own folders, and ends the
// system before the next test starts its own on the same study port.
// `cloudUrl(cloud)` may put something between the application and the cloud
// service; `stopFirst` is ended before the rest.
async function withSystem(name, { cloudUrl, stopFirst } = {}, body) {
  const installDir = installStudy(buildDir, process.env.CMAKE_COMMAND || 'cmake');
  const logDir = path.join(artifacts, name);
  fs.rmSync(logDir, { recursive: true, force: true });
  fs.mkdirSync(logDir, { recursive: true });
  const system = {
    installDir,
    logDir,
    cloud: new Cloud(installDir, path.join(installDir, 'cloud-data'), logDir),
    standin: new Standin(installDir, logDir),
  };
  try {
    await system.cloud.start();
    await system.standin.start(TIME_SCALE);
    const url = cloudUrl ? await cloudUrl(system.cloud) : system.cloud.url;
    system.app = new StudyApp(installDir, {
      DO_API_URL: url,
      DO_API_KEY: API_KEY,
      ADMIN_PASSWORD: 'pw-System1',
      CONTACT_EMAIL: 'study-team@example.org',
      BRIEFINGS: JSON.stringify({
        LOWI: { video: `${url}/static/videos/vid01.mov`, pdf: '' },
        VNPB: { video: `${url}/static/videos/vid02.mov`, pdf: '' },
      }),
      VELKOR_SIM_ADDRESS: system.standin.address,
      // An application-data folder of its own, without a Velkor folder, as on
      // a fresh machine (the bridge's test recordings would go there).
      APPDATA: fs.mkdtempSync(path.join(logDir, 'appdata-')),
    });
    await system.app.start();
    await body(system);
  } finally {
    if (system.app) {
      await system.app.stop();
      if (fs.existsSync(system.app.logFile())) fs.copyFileSync(system.app.logFile(), path.join(logDir, 'study-log.txt'));
      const bridgeLog = path.join(installDir, 'temp', 'simconnect_log.txt');
      if (fs.existsSync(bridgeLog)) fs.copyFileSync(bridgeLog, path.join(logDir, 'bridge-log.txt'));
    }
    if (stopFirst) await stopFirst();
    await system.standin.stop();
    await system.cloud.stop();
    fs.rmSync(installDir, { recursive: true, force: true });
  }
}

// The participant's browser tab: alerts are accepted and kept.
async function openStudy(logDir) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const tab = { page, dialogs: [], errors: [] };
  page.on('dialog', async (dialog) => {
    tab.dialogs.push(dialog.message());
    await dialog.accept();
  });
  page.on('pageerror', (error) => tab.errors.push(String(error)));
  tab.expectDialog = async (message, timeout = 30000) => {
    const deadline = Date.now() + timeout;
    while (!tab.dialogs.includes(message)) {
      if (Date.now() > deadline) assert.fail(`no alert "${message}"; alerts so far: ${JSON.stringify(tab.dialogs)}`);
      await sleep(50);
    }
    tab.dialogs.splice(tab.dialogs.indexOf(message), 1);
  };
  tab.expectPage = async (n, timeout = 15000) => {
    await page.waitForFunction((n) => {
      const shown = [...document.querySelectorAll('.page')].filter((p) => getComputedStyle(p).display !== 'none');
      return shown.length === 1 && shown[0].id === `page-${n}`;
    }, n, { timeout });
  };
  tab.expectText = async (selector, expected, timeout = 15000) => {
    await page.waitForFunction(([s, e]) => document.querySelector(s)?.textContent.trim() === e, [selector, expected], { timeout })
      .catch(async () => assert.fail(`${selector}: expected "${expected}", shows "${(await page.textContent(selector))?.trim()}"`));
  };
  tab.shot = (name) => page.screenshot({ path: path.join(logDir, `${name}.png`), fullPage: true });
  tab.recordPoints = async (count) => {
    await tab.expectText('#recording-connection-text', 'SimConnect Connected');
    await page.waitForFunction((n) => Number(document.getElementById('data-points-count').textContent) >= n, count,
      { timeout: 60000 });
  };
  await page.goto(STUDY_URL);
  return tab;
}

// Consent, questionnaire, connection, aircraft type, briefing and rating of
// approach 1, up to the running recording.
async function walkToFirstRecording(tab, app) {
  const { page } = tab;
  await tab.expectPage(1);
  const participantId = (await page.title()).slice(-4);
  assert.match(participantId, /^[A-Z]{4}$/);
  await page.check('#consent-checkbox');
  await page.click('#consent-start-btn');
  await tab.expectPage(2);

  await page.selectOption('#pilot-cert-select', 'PPL');
  await page.fill('#irl-hours-input', '150');
  await page.fill('#msfs-years-input', '3');
  await page.press('#msfs-years-input', 'Tab');
  await page.click('#info-continue-btn');
  await tab.expectPage(3);

  // The bridge, started by the application, reaches the stand-in.
  await tab.expectText('#connection-text', 'SimConnect Connected', 30000);
  assert.ok((await page.getAttribute('#connection-indicator', 'class')).split(/\s+/).includes('bg-green-500'));
  // The aircraft-state reply names the aircraft 2 s after the connection,
  // although the application-data folder has no Velkor folder for the
  // diagnostic file.
  const fallback = ['', 'Unknown', 'MSFS 2024 Aircraft'];
  const deadline = Date.now() + 10000;
  while (fallback.includes(app.flightData().aircraft_title ?? '') && Date.now() < deadline) {
    await sleep(200);
  }
  const aircraft = app.flightData().aircraft_title;
  assert.ok(!fallback.includes(aircraft ?? ''), `the bridge names the stand-in's aircraft (${aircraft})`);
  await tab.expectText('#detected-aircraft', aircraft);
  await page.type('#aircraft-type-input', 'tbm9');
  await page.waitForFunction(() => !document.getElementById('lowi-briefing-btn').disabled);
  await tab.shot('page-3-connected');
  await page.click('#lowi-briefing-btn');
  await tab.expectPage(4);

  await page.click("text=I'm Ready - Rate Confidence");
  await tab.expectPage(5);
  await page.click('[data-confidence="4"]');
  await page.click('#begin-recording-btn');
  await tab.expectPage(6);
  return { participantId, aircraft };
}

function assertFollowsScenario(points, aircraft, label) {
  for (const p of points) {
    assert.equal(p.aircraft, aircraft, `${label}: aircraft`);
    assert.ok(p.lat >= AREA.latMin && p.lat <= AREA.latMax, `${label}: latitude ${p.lat} on the route`);
    assert.ok(p.lon >= AREA.lonMin && p.lon <= AREA.lonMax, `${label}: longitude ${p.lon} on the route`);
    assert.ok(p.altitude >= AREA.altMin && p.altitude <= AREA.altMax, `${label}: altitude ${p.altitude}`);
  }
  for (let i = 1; i < points.length; i += 1) {
    assert.ok(points[i].timestamp >= points[i - 1].timestamp, `${label}: points in time order`);
  }
}

test('a participant takes the whole study and the cloud service keeps it all', () =>
  withSystem('whole-study', {}, async (system) => {
    const { app, cloud } = system;
    const tab = await openStudy(system.logDir);
    const { page } = tab;
    const { participantId, aircraft } = await walkToFirstRecording(tab, app);
    const group = (await (await fetch(`${STUDY_URL}api/session-data`)).json()).group;

    // Approach 1 while the stand-in flies it.
    await tab.recordPoints(40);
    await tab.shot('page-6-approach-1');
    await page.click('#stop-recording-btn');
    await tab.expectDialog('Approach 1 complete! Moving to Approach 2 setup.');
    await tab.expectPage(7);

    // Approach 2.
    await tab.expectText('#connection-text-vqpr', 'SimConnect Connected');
    await page.click('#vqpr-briefing-btn');
    await tab.expectPage(4);
    await page.click("text=I'm Ready - Rate Confidence");
    await tab.expectPage(5);
    await page.click('[data-confidence="2"]');
    await page.click('#begin-recording-btn');
    await tab.expectPage(6);
    await tab.recordPoints(20);
    await page.click('#stop-recording-btn');
    await tab.expectDialog('Recording uploaded successfully!');
    await tab.expectPage(9);

    await page.check('#consent-voucher-checkbox');
    await page.type('#email-input', 'pilot@example.org');
    await page.click('#completion-submit-btn');
    await tab.expectDialog('Thank you! Your preferences have been saved. You may now close this window.');
    await tab.shot('page-9-done');
    assert.deepEqual(tab.errors, [], 'script errors in the page');
    await page.close();

    // What the cloud service holds.
    const { participants, recordings } = cloud.export(path.join(system.logDir, 'export'));
    assert.equal(participants.length, 1);
    const p = participants[0];
    assert.equal(p.participant_id, participantId);
    assert.equal(p.group, group);
    assert.ok(p.consent_at, 'consent time stored');
    assert.deepEqual([p.pilot_certificate, p.irl_hours, p.msfs_years], ['PPL', '150', '3']);
    assert.deepEqual([p.is_complete, p.email, p.consent_voucher, p.consent_alpha_beta], ['true', 'pilot@example.org', 'true', 'false']);
    assert.equal(p.current_page, '9');

    assert.deepEqual(recordings.map((r) => [r.participant_id, r.airport, r.ac_type, r.confidence, r.briefing_type]), [
      [participantId, 'LOWI', 'TBM9', '4.0', group === 'A' ? 'VID' : 'PDF'],
      [participantId, 'VQPR', 'TBM9', '2.0', group === 'A' ? 'PDF' : 'VID'],
    ]);
    const [lowi, vqpr] = recordings.map((r) => r.json.flight_data.points);
    assert.ok(lowi.length >= 40, `approach 1 has ${lowi.length} points`);
    assert.ok(vqpr.length >= 20, `approach 2 has ${vqpr.length} points`);
    assertFollowsScenario(lowi, aircraft, 'approach 1');
    assertFollowsScenario(vqpr, aircraft, 'approach 2');
    // Descending down the Inn valley: clearly lower at the end, and moving west.
    assert.ok(lowi.at(-1).altitude < lowi[0].altitude - 50, `altitude falls: ${lowi[0].altitude} -> ${lowi.at(-1).altitude}`);
    assert.ok(lowi.at(-1).lon < lowi[0].lon, 'flies west towards the runway');
    assert.equal(recordings[0].pointRows.length, lowi.length, 'one CSV row per point');

    // The same machine again: the blocked page.
    await app.stop();
    await app.start();
    const again = await browser.newPage();
    await again.goto(STUDY_URL);
    assert.equal(await again.title(), 'Study Already Completed');
    assert.match(await again.textContent('body'), new RegExp(`Participant ID:\\s*${participantId}`));
    await again.screenshot({ path: path.join(system.logDir, 'blocked.png') });
    await again.close();
  }));

// Passes calls through to the cloud service. The first recording upload
// reaches the service, which stores it; then the service is stopped before
// its reply gets back, so the application cannot know it arrived.
class CuttingProxy {
  constructor(cloud) {
    this.cloud = cloud;
    this.uploads = 0;
    this.server = http.createServer((req, res) => this.#handle(req, res));
  }

  async start() {
    this.server.listen(0, '127.0.0.1');
    await once(this.server, 'listening');
    this.url = `http://127.0.0.1:${this.server.address().port}`;
    return this.url;
  }

  async stop() {
    this.server.closeAllConnections();
    this.server.close();
  }

  #handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const upload = req.url === '/api/save-flight-recording';
      if (upload) this.uploads += 1;
      const forwarded = http.request(`${this.cloud.url}${req.url}`, { method: req.method, headers: req.headers }, async (reply) => {
        const replyChunks = [];
        for await (const c of reply) replyChunks.push(c);
        if (upload && this.uploads === 1) {
          this.cut = this.cloud.stop().then(() => req.socket.destroy());
          return;
        }
        res.writeHead(reply.statusCode, reply.headers);
        res.end(Buffer.concat(replyChunks));
      });
      forwarded.on('error', () => {
        res.writeHead(502, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ detail: 'the cloud service is not reachable' }));
      });
      forwarded.end(body);
    });
  }
}

test('a recording whose upload reply was lost while the cloud service was down arrives exactly once', () => {
  let proxy;
  const cloudUrl = async (cloud) => {
    proxy = new CuttingProxy(cloud);
    return proxy.start();
  };
  return withSystem('lost-upload-reply', { cloudUrl, stopFirst: () => proxy?.stop() }, async (system) => {
    const { app, cloud } = system;
    const tab = await openStudy(system.logDir);
    const { participantId } = await walkToFirstRecording(tab, app);
    await tab.recordPoints(25);
    await tab.page.click('#stop-recording-btn');
    await tab.expectDialog('Approach 1 complete! Moving to Approach 2 setup.');
    await tab.expectPage(7);
    await proxy.cut;
    assert.equal(proxy.uploads, 1);

    // Down for a while, then back with the same data on the same port.
    await sleep(3000);
    await cloud.start();

    // The application's outbox sends it again; the service already has it.
    const deadline = Date.now() + 240000;
    while (!app.log().includes('[OUTBOX] Re-sent /api/save-flight-recording') && Date.now() < deadline) await sleep(1000);
    assert.ok(app.log().includes('[OUTBOX] Re-sent /api/save-flight-recording'), 'the outbox re-sent the recording');
    assert.ok(proxy.uploads >= 2, 'the upload was tried again');

    const { recordings } = cloud.export(path.join(system.logDir, 'export'));
    const lowi = recordings.filter((r) => r.participant_id === participantId && r.airport === 'LOWI');
    assert.equal(lowi.length, 1, 'stored exactly once');
    assert.ok(lowi[0].json.flight_data.points.length >= 25);
    assert.deepEqual(recordings.length, 1);
    await tab.page.close();
  });
});
