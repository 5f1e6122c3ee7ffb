// The study document in a real browser (Chromium, headless) against the
// installed study application, a fake cloud and a flight-data file written
// here. Environment: VELKOR_BUILD_DIR (the CMake build folder of the study
// application, whose install rules lay out the application folder),
// CMAKE_COMMAND, VELKOR_ARTIFACTS (folder for the screenshots),
// VELKOR_CHROMIUM (default /usr/bin/chromium).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { ADMIN_PASSWORD, FakeCloud, STUDY_URL, StudyApp, installApp } from './study_app.mjs';

const buildDir = process.env.VELKOR_BUILD_DIR;
const artifacts = process.env.VELKOR_ARTIFACTS || path.resolve('test-artifacts', 'pages');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let browser;
let cloud;
let app;
let appDir;
let demoVideos;
const sourceDir = path.resolve(import.meta.dirname, '..', '..', '..');

before(async () => {
  assert.ok(buildDir, 'VELKOR_BUILD_DIR must name the CMake build folder');
  fs.mkdirSync(artifacts, { recursive: true });
  appDir = installApp(buildDir, process.env.CMAKE_COMMAND || 'cmake');
  cloud = new FakeCloud();
  await cloud.start();
  app = new StudyApp(appDir, cloud);
  await app.start();
  browser = await chromium.launch({
    executablePath: process.env.VELKOR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      // The test starts the briefing video itself, without a click.
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  // The demo videos run-study.sh makes, so the page plays a real video.
  demoVideos = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-demo-videos-'));
  execFileSync('bash', [path.join(sourceDir, 'scripts', 'make-demo-videos.sh'), demoVideos], { stdio: 'inherit' });
});

after(async () => {
  if (browser) await browser.close();
  if (app) {
    await app.stop();
    if (fs.existsSync(app.logFile())) fs.copyFileSync(app.logFile(), path.join(artifacts, 'study-log.txt'));
  }
  if (cloud) await cloud.stop();
  if (appDir) fs.rmSync(appDir, { recursive: true, force: true });
  if (demoVideos) fs.rmSync(demoVideos, { recursive: true, force: true });
});

// One browser tab with the study document, its alert messages and the page's
// own requests.
class StudyTab {
  static async open() {
    const tab = new StudyTab();
    tab.page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
    tab.dialogs = [];
    tab.requests = [];
    tab.errors = [];
    tab.page.on('dialog', async (dialog) => {
      tab.dialogs.push(dialog.message());
      await dialog.accept();
    });
    tab.page.on('request', (request) => {
      if (request.url().includes('/api/')) {
        tab.requests.push({ method: request.method(), path: new URL(request.url()).pathname, body: request.postData() });
      }
    });
    tab.page.on('pageerror', (error) => tab.errors.push(String(error)));
    await tab.page.goto(STUDY_URL);
    return tab;
  }

  bodiesOf(apiPath) {
    return this.requests.filter((r) => r.path === apiPath).map((r) => (r.body ? JSON.parse(r.body) : null));
  }

  async expectDialog(message) {
    const deadline = Date.now() + 10000;
    while (!this.dialogs.includes(message)) {
      if (Date.now() > deadline) assert.fail(`no alert "${message}"; alerts so far: ${JSON.stringify(this.dialogs)}`);
      await sleep(50);
    }
    this.dialogs.splice(this.dialogs.indexOf(message), 1);
  }

  // Waits until exactly the page `n` is visible (no page for 8).
  async expectPage(n) {
    await this.page
      .waitForFunction(
        (n) => {
          const shown = [...document.querySelectorAll('.page')].filter((p) => getComputedStyle(p).display !== 'none');
          return shown.length === (n === 8 ? 0 : 1) && (n === 8 || shown[0].id === `page-${n}`);
        },
        n,
        { timeout: 10000 },
      )
      .catch(async () => {
        const shown = await this.page.$$eval('.page', (ps) => ps.filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.id));
        assert.fail(`expected page ${n}, visible: ${JSON.stringify(shown)}`);
      });
  }

  async text(selector) {
    return (await this.page.textContent(selector)).trim();
  }

  async expectText(selector, expected, timeout = 10000) {
    const ok = await this.page
      .waitForFunction(
        ([s, e]) => {
          const el = document.querySelector(s);
          if (!el) return false;
          const t = el.textContent.trim();
          return e instanceof RegExp ? e.test(t) : t === e;
        },
        [selector, expected],
        { timeout },
      )
      .then(() => true, () => false);
    if (!ok) assert.fail(`${selector}: expected ${expected}, shows "${await this.text(selector)}"`);
  }

  async visible(selector) {
    return this.page.isVisible(selector);
  }

  async classes(selector) {
    return (await this.page.getAttribute(selector, 'class')).split(/\s+/);
  }

  async expectEnabled(selector, enabled) {
    assert.equal(await this.page.isEnabled(selector), enabled, `${selector} enabled`);
    const classes = await this.classes(selector);
    assert.equal(classes.includes('opacity-50'), !enabled, `${selector} opacity-50`);
    assert.equal(classes.includes('cursor-not-allowed'), !enabled, `${selector} cursor-not-allowed`);
    assert.equal(classes.includes('cursor-pointer'), enabled, `${selector} cursor-pointer`);
  }

  async shot(name) {
    await this.page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
  }

  async sessionData() {
    return (await fetch(`${STUDY_URL}api/session-data`)).json();
  }

  async close() {
    assert.deepEqual(this.errors, [], 'script errors in the page');
    await this.page.close();
  }
}

async function expectSlides(tab, prefix) {
  await tab.expectText('#slide-counter', '1 / 10');
  assert.match(await tab.page.getAttribute('#current-slide', 'src'), new RegExp(`/static/briefings/${prefix}-01\\.jpg$`));
  // The shipped slide really loads (not the placeholder).
  await tab.page.waitForFunction(() => document.getElementById('current-slide').naturalWidth === 1280);
  await tab.page.click('text=← Previous');
  await tab.expectText('#slide-counter', '1 / 10');
  for (let i = 0; i < 12; i += 1) await tab.page.click('text=Next →');
  await tab.expectText('#slide-counter', '10 / 10');
  assert.match(await tab.page.getAttribute('#current-slide', 'src'), new RegExp(`/static/briefings/${prefix}-10\\.jpg$`));
  for (let i = 0; i < 7; i += 1) await tab.page.click('text=← Previous');
  // Slide 3 is made to fail in the test: the placeholder names it.
  await tab.expectText('#slide-counter', '3 / 10');
  await tab.page.waitForFunction(() => document.getElementById('current-slide').src.startsWith('data:image/svg+xml'));
  const placeholder = decodeURIComponent(await tab.page.getAttribute('#current-slide', 'src'));
  assert.match(placeholder, />Slide 3</);
  assert.match(placeholder, /width="800" height="600"/);
  assert.match(placeholder, /fill="#333"/);
}

async function expectVideo(tab, file) {
  assert.equal(await tab.visible('#video-briefing'), true);
  assert.equal(await tab.visible('#pdf-briefing'), false);
  const sources = await tab.page.$$eval('#briefing-video source', (s) => s.map((e) => [e.getAttribute('src'), e.type]));
  assert.deepEqual(sources, [
    [`${cloud.url}/static/videos/${file}`, 'video/mp4'],
    [`${cloud.url}/static/videos/${file}`, 'video/quicktime'],
  ]);
  // The fake cloud has no videos: the notice must appear.
  await tab.page.waitForSelector('#video-error', { state: 'visible', timeout: 10000 });
}

// Serves the demo video in place of the fake cloud's 404, reloads page 4 and
// plays it.
async function playDemoVideo(tab, file) {
  await tab.page.route(`**/static/videos/${file}`, (route) =>
    route.fulfill({ status: 200, contentType: 'video/quicktime', body: fs.readFileSync(path.join(demoVideos, file)) }),
  );
  await tab.page.reload();
  await tab.expectPage(4);
  await startVideo(tab);
  assert.equal(await tab.visible('#video-error'), false, 'the demo video plays: no notice');
}

// Asks again until it plays: the page (re)loads the video's sources shortly
// after the page is shown, which stops an earlier start.
async function startVideo(tab) {
  await tab.page.waitForFunction(
    () => {
      const video = document.getElementById('briefing-video');
      if (video.paused) video.play().catch(() => {});
      return !video.paused && video.currentTime > 0.2;
    },
    null,
    { timeout: 10000 },
  );
}

const videoPaused = (tab) => tab.page.evaluate(() => document.getElementById('briefing-video').paused);

async function recordSomePoints(tab) {
  await tab.expectText('#recording-connection-text', 'SimConnect Connected');
  await tab.page.waitForFunction(() => Number(document.getElementById('data-points-count').textContent) >= 5, null, {
    timeout: 10000,
  });
}

test('a new participant is created in the cloud with the group drawn for them', async () => {
  const tab = await StudyTab.open();
  await tab.expectPage(1);
  const title = await tab.page.title();
  assert.match(title, /^MSFS Velkor Research - Participant [A-Z]{4}$/);
  const { group } = await tab.sessionData();
  assert.ok(group === 'A' || group === 'B');
  assert.equal(cloud.callsTo('/api/check-participation').length, 1);
  assert.deepEqual(cloud.callsTo('/api/create-participant').map((c) => [c.body.participant_id, c.body.group]), [
    [title.slice(-4), group],
  ]);
  await tab.close();
});

// Each group in turn, pinned through the cloud's answer for a participant who
// registered and left on page 1: the videos and slide lists of both groups are
// checked in every run, not those of a random draw.
for (const pinnedGroup of ['A', 'B']) {
  test(`a group ${pinnedGroup} participant walks the whole study`, () => walkTheStudy(pinnedGroup));
}

async function walkTheStudy(pinnedGroup) {
  await app.stop();
  cloud.calls.length = 0;
  cloud.participation = {
    exists: true,
    is_complete: false,
    participant_id: `GRP${pinnedGroup}`,
    group: pinnedGroup,
    current_page: 1,
  };
  await app.start();
  const tab = await StudyTab.open();
  const page = tab.page;
  await tab.expectPage(1);
  const title = await page.title();
  assert.equal(title, `MSFS Velkor Research - Participant GRP${pinnedGroup}`);
  const participantId = title.slice(-4);
  // The offline stylesheet is in force: dark body, hidden panel.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.equal(await tab.visible('#admin-panel'), false);
  // The study texts come from study_texts.json in the application folder.
  await tab.expectText('#page-1 h2', 'Briefing Study <Browser Test>');
  await tab.expectText('#page-1 h2 + p', 'Ref: BT-42 | Researcher: R. Tester');
  await tab.shot('page-1-consent');

  // Page 1: the button follows the box.
  await tab.expectEnabled('#consent-start-btn', false);
  await page.check('#consent-checkbox');
  await tab.expectEnabled('#consent-start-btn', true);
  await page.uncheck('#consent-checkbox');
  await tab.expectEnabled('#consent-start-btn', false);
  await page.check('#consent-checkbox');
  await page.click('#consent-start-btn');
  await tab.expectPage(2);

  // Page 2: every field needed; "-- Select --" disables again; 12.7 is sent as 12.
  await tab.expectEnabled('#info-continue-btn', false);
  await page.selectOption('#pilot-cert-select', 'PPL');
  await page.fill('#irl-hours-input', '12.7');
  await page.press('#irl-hours-input', 'Tab');
  await tab.expectEnabled('#info-continue-btn', false);
  await page.fill('#msfs-years-input', '0');  // enables while typing, before the field loses focus
  await tab.expectEnabled('#info-continue-btn', true);
  await page.selectOption('#pilot-cert-select', '');
  await tab.expectEnabled('#info-continue-btn', false);
  await page.selectOption('#pilot-cert-select', 'PPL');
  await tab.expectEnabled('#info-continue-btn', true);
  await tab.shot('page-2-questionnaire');
  await page.click('#info-continue-btn');
  await tab.expectPage(3);
  assert.deepEqual(tab.bodiesOf('/api/submit-participant-info'), [
    { pilot_certificate: 'PPL', irl_hours: 12, msfs_years: 0 },
  ]);

  // Page 3: no bridge file, so not connected; the type rule.
  const session = await tab.sessionData();
  const group = session.group;
  assert.equal(group, pinnedGroup);
  const approach1Video = group === 'A';
  await tab.expectText('#connection-text', 'SimConnect Disconnected - Start MSFS');
  assert.deepEqual(await tab.classes('#connection-indicator'), ['w-4', 'h-4', 'rounded-full', 'mr-3', 'bg-red-500']);
  assert.equal(await tab.visible('#simconnect-warning'), true);
  assert.equal(await tab.visible('#aircraft-info'), false);
  await page.type('#aircraft-type-input', 'b738x');
  assert.equal(await page.inputValue('#aircraft-type-input'), 'B738');
  await tab.expectEnabled('#lowi-briefing-btn', false);
  app.writeFlightData({});
  await tab.expectText('#connection-text', 'SimConnect Connected');
  assert.deepEqual(await tab.classes('#connection-indicator'), ['w-4', 'h-4', 'rounded-full', 'mr-3', 'bg-green-500']);
  await tab.expectText('#detected-aircraft', 'Test Aircraft 738');
  await tab.expectText('#detected-altitude', '13000');
  await tab.expectText('#detected-fuel', '1651');
  assert.equal(await tab.visible('#simconnect-warning'), false);
  await tab.expectEnabled('#lowi-briefing-btn', true);
  await page.fill('#aircraft-type-input', '');
  await page.type('#aircraft-type-input', ' a ');
  await tab.expectEnabled('#lowi-briefing-btn', false);
  await page.fill('#aircraft-type-input', '');
  await page.type('#aircraft-type-input', 'b738');
  await tab.expectEnabled('#lowi-briefing-btn', true);
  await tab.shot('page-3-setup-lowi');
  // Losing the connection disables the button again.
  app.removeFlightData();
  await tab.expectText('#connection-text', 'SimConnect Disconnected - Start MSFS');
  await tab.expectEnabled('#lowi-briefing-btn', false);
  app.writeFlightData({});
  await tab.expectText('#connection-text', 'SimConnect Connected');
  await page.click('#lowi-briefing-btn');
  await tab.expectPage(4);
  assert.deepEqual(tab.bodiesOf('/api/set-aircraft-type'), [{ approach: 1, aircraft_type: 'B738' }]);

  // Page 4, approach 1: video or slides by group, the server's timer.
  await page.route('**/static/briefings/*-03.jpg', (route) => route.fulfill({ status: 404, body: 'missing' }));
  await tab.expectText('#briefing-title', 'Approach 1: Innsbruck (LOWI) Briefing');
  await tab.expectText('#briefing-type-display', approach1Video ? 'VIDEO' : 'PDF');
  await tab.expectText('#timer-display', '9:59', 5000);
  if (approach1Video) {
    await expectVideo(tab, 'vid01.mov');
    await playDemoVideo(tab, 'vid01.mov');
  } else {
    await expectSlides(tab, 'lowi');
  }
  await tab.shot(`page-4-briefing-approach-1-group-${group}`);
  // A reload continues the server's countdown instead of starting over.
  await sleep(2200);
  await page.reload();
  await tab.expectPage(4);
  await tab.expectText('#timer-display', /^9:5[0-7]$/, 5000);
  assert.equal(tab.bodiesOf('/api/start-briefing-timer').length, 1, 'the timer is started once');

  // Colours at 300 s and 60 s and the expiry, answered by the test.
  const timerAt = async (seconds) => {
    await page.route('**/api/get-briefing-timer*', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ active: true, remaining_seconds: seconds }) }),
    );
    await page.reload();
    await tab.expectPage(4);
  };
  const timerColour = async () => (await tab.classes('#timer-display')).filter((c) => c.startsWith('text-') && /-\d00$/.test(c));
  await timerAt(301);
  await tab.expectText('#timer-display', '5:01');
  assert.deepEqual(await timerColour(), []);
  await tab.expectText('#timer-display', '5:00');
  assert.deepEqual(await timerColour(), ['text-yellow-400']);
  await page.unroute('**/api/get-briefing-timer*');
  await timerAt(61);
  await tab.expectText('#timer-display', '1:01');
  assert.deepEqual(await timerColour(), ['text-yellow-400']);
  await tab.expectText('#timer-display', '1:00');
  assert.deepEqual(await timerColour(), ['text-red-400']);
  await tab.shot('page-4-timer-red');
  await page.unroute('**/api/get-briefing-timer*');
  // The expiry also silences a playing briefing video.
  await timerAt(approach1Video ? 4 : 0);
  if (approach1Video) await startVideo(tab);
  await tab.expectText('#timer-display', '0:00');
  await tab.expectDialog('Briefing time has expired. Please rate your confidence.');
  await tab.expectPage(5);
  if (approach1Video) assert.equal(await videoPaused(tab), true, 'the video stops when time runs out');
  await page.unroute('**/api/get-briefing-timer*');

  // Page 5: a choice must come first; it can change.
  assert.equal(await tab.visible('#start-recording-section'), false);
  await page.click('[data-confidence="2"]');
  await page.click('[data-confidence="4"]');
  await tab.expectText('#selected-confidence', '4');
  const selected = await tab.classes('[data-confidence="4"]');
  assert.ok(['bg-blue-600', 'ring-4', 'ring-blue-400'].every((c) => selected.includes(c)));
  assert.ok((await tab.classes('[data-confidence="2"]')).includes('bg-gray-600'));
  await tab.shot('page-5-confidence');
  await page.click('#begin-recording-btn');
  await tab.expectPage(6);
  assert.deepEqual(tab.bodiesOf('/api/save-confidence'), [{ confidence: 4 }]);

  // Page 6: live values from the bridge file, the counter and the clock.
  await recordSomePoints(tab);
  await tab.expectText('#rec-aircraft', 'Test Aircraft 738');
  await tab.expectText('#rec-altitude', '13000 ft');
  await tab.expectText('#rec-speed', '181 kts');
  await tab.expectText('#rec-heading', '--'); // a heading of exactly 0 shows nothing new
  await tab.expectText('#rec-vs', '-513 fpm');
  await tab.expectText('#rec-bank', '0.0°');
  await tab.expectText('#rec-pitch', '0.0°');
  await tab.expectText('#rec-fuel', '1651.3 gal');
  await tab.expectText('#rec-engine', 'RPM: 2400');
  await tab.expectText('#rec-lat', '47.260000');
  await tab.expectText('#rec-lon', '11.350000');
  app.writeFlightData({ heading_magnetic: 207.4, engine_rpm: 0 });
  await tab.expectText('#rec-heading', '207°');
  await tab.expectText('#rec-engine', '--');
  await tab.expectText('#recording-duration', /^00:0[1-9]$/);
  await tab.shot('page-6-recording');

  // Stop: one press while the upload runs, however often it is clicked.
  await page.route('**/api/stop-recording', async (route) => {
    await sleep(1500);
    await route.continue();
  });
  await page.click('#stop-recording-btn');
  await tab.expectText('#stop-recording-label', 'Uploading…');
  assert.equal(await page.isEnabled('#stop-recording-btn'), false);
  assert.equal(await tab.visible('#stop-recording-spinner'), true);
  await page.click('#stop-recording-btn', { force: true }).catch(() => {});
  await tab.expectDialog('Approach 1 complete! Moving to Approach 2 setup.');
  await tab.expectPage(7);
  await page.unroute('**/api/stop-recording');
  assert.equal(tab.requests.filter((r) => r.path === '/api/stop-recording').length, 1);
  const pointsAfterStop = tab.requests.filter((r) => r.path === '/api/record-data-point').length;
  await sleep(600);
  assert.equal(tab.requests.filter((r) => r.path === '/api/record-data-point').length, pointsAfterStop,
    'the live-data loop stops with the recording');

  // Page 7 → briefing of approach 2.
  await tab.expectText('#connection-text-vqpr', 'SimConnect Connected');
  await tab.expectText('#detected-aircraft-vqpr', 'Test Aircraft 738');
  await tab.shot('page-7-setup-vqpr');
  await page.click('#vqpr-briefing-btn');
  await tab.expectPage(4);
  await tab.expectText('#briefing-title', 'Approach 2: Paro (VQPR) Briefing');
  await tab.expectText('#briefing-type-display', approach1Video ? 'PDF' : 'VIDEO');
  await tab.expectText('#timer-display', '10:00');
  assert.deepEqual(await timerColour(), []);
  if (approach1Video) {
    await expectSlides(tab, 'paro');
  } else {
    await expectVideo(tab, 'vid02.mov');
    await playDemoVideo(tab, 'vid02.mov');
  }
  await tab.shot(`page-4-briefing-approach-2-group-${group}`);
  await page.click('text=I\'m Ready - Rate Confidence');
  await tab.expectPage(5);
  if (!approach1Video) assert.equal(await videoPaused(tab), true, 'the video stops when page 4 is left');
  assert.equal(await tab.visible('#start-recording-section'), false, 'a new page 5 has no choice');
  await page.click('[data-confidence="5"]');
  await page.click('#begin-recording-btn');
  await tab.expectPage(6);
  await recordSomePoints(tab);

  // A reload on page 6 restarts the counters; without a start time in this
  // document the clock stays at 00:00 while the server keeps recording.
  await page.reload();
  await tab.expectPage(6);
  await tab.expectText('#recording-connection-text', 'SimConnect Connected');
  await page.waitForFunction(() => Number(document.getElementById('data-points-count').textContent) > 5);
  await sleep(1200);
  await tab.expectText('#recording-duration', '00:00');
  await page.click('#stop-recording-btn');
  await tab.expectDialog('Recording uploaded successfully!');
  await tab.expectPage(9);

  // Page 9 with an e-mail address.
  await tab.expectText('#page-9 .font-mono', participantId);
  await tab.expectEnabled('#completion-submit-btn', true);
  await page.check('#consent-voucher-checkbox');
  assert.equal(await tab.visible('#email-input-section'), true);
  await tab.expectEnabled('#completion-submit-btn', false);
  await page.type('#email-input', 'pilot.example.org');
  await tab.expectEnabled('#completion-submit-btn', false);
  await page.fill('#email-input', '');
  await page.type('#email-input', '  pilot@example.org ');
  await tab.expectEnabled('#completion-submit-btn', true);
  // Autofill and a mouse paste set the value without a key: the button
  // follows all the same.
  await page.fill('#email-input', '');
  await tab.expectEnabled('#completion-submit-btn', false);
  await page.evaluate(() => {
    const field = document.getElementById('email-input');
    field.value = '  pilot@example.org ';
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertReplacementText' }));
  });
  await tab.expectEnabled('#completion-submit-btn', true);
  await tab.shot('page-9-completion');
  await page.click('#completion-submit-btn');
  await tab.expectDialog('Thank you! Your preferences have been saved. You may now close this window.');
  await tab.expectText('#completion-submit-btn', 'Submitted ✓');
  await page.uncheck('#consent-voucher-checkbox');
  assert.equal(await page.isEnabled('#completion-submit-btn'), false, 'stays disabled after submitting');
  assert.equal(await tab.visible('#email-input-section'), false);

  // Resumed on page 9 in a new document: without e-mail.
  await page.reload();
  await tab.expectPage(9);
  await page.check('#consent-alpha-checkbox');
  await page.type('#email-input', 'x@y.z');
  await page.uncheck('#consent-alpha-checkbox');
  assert.equal(await page.inputValue('#email-input'), '', 'unticking both empties the field');
  await tab.expectEnabled('#completion-submit-btn', true);
  await page.click('#completion-submit-btn');
  await tab.expectDialog('Thank you! Your preferences have been saved. You may now close this window.');
  assert.deepEqual(tab.bodiesOf('/api/submit-completion'), [
    { consent_voucher: true, consent_alpha_beta: false, email: 'pilot@example.org' },
    { consent_voucher: false, consent_alpha_beta: false, email: null },
  ]);
  assert.deepEqual(tab.dialogs, [], 'no unexpected alerts');
  await tab.close();

  // The fake cloud holds every call with the right members.
  const deadline = Date.now() + 20000;
  while (cloud.callsTo('/api/save-flight-recording').length < 2 && Date.now() < deadline) await sleep(200);
  assert.ok(cloud.calls.every((c) => c.key === 'ab'.repeat(32)), 'every call carries the API key');
  assert.equal(cloud.callsTo('/api/check-participation').length, 1);
  assert.deepEqual(cloud.callsTo('/api/create-participant'), [], 'a registered participant is not created again');
  assert.deepEqual(cloud.callsTo('/api/give-consent').map((c) => c.body), [{ participant_id: participantId }]);
  assert.deepEqual(cloud.callsTo('/api/update-participant-info').map((c) => c.body), [
    { participant_id: participantId, pilot_certificate: 'PPL', irl_hours: 12, msfs_years: 0 },
  ]);
  const pages = cloud.callsTo('/api/update-progress').map((c) => c.body.current_page);
  for (const p of [1, 2, 3, 4, 5, 6, 7, 9]) assert.ok(pages.includes(p), `progress reported page ${p}`);
  assert.ok(cloud.callsTo('/api/update-progress').every((c) => c.body.participant_id === participantId));
  const uploads = cloud.callsTo('/api/save-flight-recording').map((c) => c.body);
  assert.equal(uploads.length, 2);
  assert.deepEqual(
    uploads.map((u) => [u.participant_id, u.airport, u.ac_type, u.confidence, u.briefing_type]),
    [
      [participantId, 'LOWI', 'B738', 4, approach1Video ? 'VID' : 'PDF'],
      [participantId, 'VQPR', 'B738', 5, approach1Video ? 'PDF' : 'VID'],
    ],
  );
  for (const upload of uploads) {
    assert.ok(upload.flight_data.points.length >= 5);
    const point = upload.flight_data.points[0];
    assert.deepEqual(Object.keys(point), [
      'elapsed_time', 'aircraft', 'altitude', 'speed', 'heading', 'vs', 'bank', 'pitch', 'fuel', 'rpm', 'n1', 'lat', 'lon', 'timestamp',
    ]);
    assert.equal(point.aircraft, 'Test Aircraft 738');
    assert.equal(point.lat, 47.26);
  }
  assert.deepEqual(cloud.callsTo('/api/complete-study-submission').map((c) => c.body), [
    { participant_id: participantId, email: 'pilot@example.org', consent_voucher: true, consent_alpha_beta: false },
    { participant_id: participantId, email: null, consent_voucher: false, consent_alpha_beta: false },
  ]);
}

test('the admin panel: login, test marking, jumps and the group override', async () => {
  app.writeFlightData({});
  const tab = await StudyTab.open();
  const page = tab.page;
  await tab.expectPage(9);
  const assigned = (await tab.sessionData()).group;
  const other = assigned === 'A' ? 'B' : 'A';

  await page.click('button:text-is("Admin")');
  assert.equal(await tab.visible('#admin-panel'), true);
  assert.equal(await tab.visible('#admin-controls'), false);
  await page.fill('#admin-password', 'wrong');
  await page.click('#admin-login button');
  await tab.expectDialog('Invalid password');
  assert.equal(await tab.visible('#admin-controls'), false);
  await page.fill('#admin-password', ADMIN_PASSWORD);
  await page.click('#admin-login button');
  await page.waitForSelector('#admin-controls', { state: 'visible' });
  assert.equal(await tab.visible('#admin-login'), false);
  await tab.expectText('#current-page-display', '9');
  await tab.shot('admin-panel');

  // Test marking.
  await page.check('#test-mode-checkbox');
  await tab.expectText('#test-status', 'TEST');
  await page.uncheck('#test-mode-checkbox');
  await tab.expectText('#test-status', 'REAL');
  assert.deepEqual(tab.bodiesOf('/api/toggle-test-mode'), [{ is_test: true }, { is_test: false }]);

  // Jumps close the panel; 8 shows no page.
  await page.click('button[title="Confidence Rating"]');
  await tab.expectPage(5);
  await page.waitForSelector('#admin-panel', { state: 'hidden' });
  await tab.expectText('#current-page-display', '5');
  await page.click('button:text-is("Admin")');
  assert.equal(await tab.visible('#admin-controls'), true, 'still unlocked after closing');
  // Leaving page 6 by a jump, even to 8, stops the live-data loop.
  await page.click('button[title="Active Recording"]');
  await tab.expectPage(6);
  await page.waitForSelector('#admin-panel', { state: 'hidden' });
  await tab.expectText('#recording-connection-text', 'SimConnect Connected');
  await page.click('button:text-is("Admin")');
  await page.click('button[title="Questionnaire (Future)"]');
  await tab.expectPage(8);
  await page.waitForSelector('#admin-panel', { state: 'hidden' });
  await tab.expectText('#current-page-display', '6');
  const polls = () => tab.requests.filter((r) => r.path === '/api/sim-status').length;
  const pollsAfterLeaving = polls();
  await sleep(800);
  assert.equal(polls(), pollsAfterLeaving, 'no status calls once page 6 is left');
  await tab.shot('admin-page-8');
  await page.click('button:text-is("Admin")');
  for (const value of ['0', '10', '']) {
    await page.fill('#page-jump-input', value);
    await page.click('button:text-is("Jump")');
    await tab.expectDialog('Please enter a page number between 1 and 9');
  }
  await page.fill('#page-jump-input', '2');
  await page.press('#page-jump-input', 'Enter');
  await tab.expectPage(2);
  assert.equal(await page.inputValue('#page-jump-input'), '');

  // Group override: the reload shows the other group's briefing types.
  await page.click('button:text-is("Admin")');
  await page.click(`text=Force Group ${other}`);
  await tab.expectDialog(`Group set to: ${other}. Page will reload to apply changes.`);
  await page.waitForLoadState('load');
  await tab.expectPage(2);
  const expectedTypes = other === 'A' ? ['VIDEO', 'PDF'] : ['PDF', 'VIDEO'];
  await tab.expectText('#page-3 .text-yellow-400', expectedTypes[0]);
  await tab.expectText('#page-7 .text-yellow-400', expectedTypes[1]);
  await tab.expectText('#active-group', assigned);
  assert.equal(await page.isChecked('input[name="group-override"][value="default"]'), true);
  await page.click('button:text-is("Admin")');
  assert.equal(await tab.visible('#admin-controls'), false, 'a reload locks the controls');
  assert.deepEqual(tab.bodiesOf('/api/set-group-override'), [{ group: other }]);
  const session = await tab.sessionData();
  assert.equal(session.group, assigned);
  await tab.close();
});

test('a returning participant resumes on the saved page with its entry action', async () => {
  await app.stop();
  cloud.participation = {
    exists: true,
    is_complete: false,
    participant_id: 'RSME',
    group: 'B',
    current_page: 4,
    is_test: true,
  };
  await app.start();
  const tab = await StudyTab.open();
  const page = tab.page;
  await tab.expectPage(4);
  assert.equal(await page.title(), 'MSFS Velkor Research - Participant RSME');
  // Group B: approach 1 (the server starts a new run on approach 1) by slides.
  await tab.expectText('#briefing-title', 'Approach 1: Innsbruck (LOWI) Briefing');
  await tab.expectText('#briefing-type-display', 'PDF');
  await tab.expectText('#slide-counter', '1 / 10');
  await tab.expectText('#timer-display', '9:59', 5000);
  assert.equal(await page.isChecked('#test-mode-checkbox'), true);
  await tab.expectText('#test-status', 'TEST');
  assert.deepEqual(tab.bodiesOf('/api/update-page'), [{ page: 4 }]);
  await tab.shot('resume-page-4');
  await tab.close();

  // Resumed on 8, the number without a page: nothing shown, nothing reported.
  await app.stop();
  cloud.participation = { ...cloud.participation, current_page: 8, is_test: false };
  await app.start();
  const empty = await StudyTab.open();
  await empty.expectPage(8);
  await sleep(500);
  assert.deepEqual(empty.bodiesOf('/api/update-page'), []);
  await empty.page.click('button:text-is("Admin")');
  await empty.expectText('#current-page-display', '8');
  await empty.expectText('#test-status', 'REAL');
  await empty.close();
});

test('failed calls show their message and leave the participant able to try again', async () => {
  const tab = await StudyTab.open();
  const page = tab.page;
  app.writeFlightData({});
  const failWith = (apiPath, status, body = { status: 'error', error: 'refused' }) =>
    page.route(`**${apiPath}`, (route) =>
      route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) }),
    );
  const cases = [
    {
      page: 1,
      prepare: () => page.check('#consent-checkbox'),
      api: '/api/give-consent',
      press: '#consent-start-btn',
      alert: 'Error giving consent. Check console.',
    },
    {
      page: 2,
      prepare: async () => {
        await page.selectOption('#pilot-cert-select', 'NONE');
        await page.fill('#irl-hours-input', '0');
        await page.fill('#msfs-years-input', '60');
        await page.press('#msfs-years-input', 'Tab');
      },
      api: '/api/submit-participant-info',
      press: '#info-continue-btn',
      alert: 'Error saving participant info. Please try again.',
    },
    {
      page: 3,
      prepare: async () => {
        await tab.expectText('#connection-text', 'SimConnect Connected');
        await page.type('#aircraft-type-input', 'a320');
      },
      api: '/api/set-aircraft-type',
      press: '#lowi-briefing-btn',
      alert: 'Error saving aircraft type. Please try again.',
    },
    {
      page: 5,
      prepare: () => page.click('[data-confidence="0"]'),
      api: '/api/save-confidence',
      press: '#begin-recording-btn',
      alert: 'Error saving confidence. Please try again.',
    },
    {
      page: 5,
      prepare: () => page.click('[data-confidence="1"]'),
      api: '/api/start-recording',
      press: '#begin-recording-btn',
      alert: 'Error starting recording. Please try again.',
    },
    {
      page: 6,
      prepare: () => tab.expectText('#recording-connection-text', 'SimConnect Connected'),
      api: '/api/stop-recording',
      press: '#stop-recording-btn',
      alert: 'Error uploading recording. Please try again.',
    },
    {
      page: 9,
      prepare: () => {},
      api: '/api/submit-completion',
      press: '#completion-submit-btn',
      alert: 'Error saving preferences. Please try again.',
    },
  ];
  for (const c of cases) {
    await page.evaluate((n) => goToPage(n), c.page);
    await tab.expectPage(c.page);
    await c.prepare();
    for (const status of [409, 500]) {
      await failWith(c.api, status);
      await page.click(c.press);
      await tab.expectDialog(c.alert);
      await tab.expectPage(c.page);
      await page.unroute(`**${c.api}`);
    }
    assert.equal(await page.isEnabled(c.press), true, `${c.press} usable again`);
  }
  await tab.expectText('#stop-recording-label', 'Stop Recording & Upload Data');
  assert.deepEqual(tab.bodiesOf('/api/submit-participant-info').at(-1), {
    pilot_certificate: 'NONE',
    irl_hours: 0,
    msfs_years: 60,
  });

  // A briefing left before the server's timer reply arrives starts no
  // countdown that could later pull the participant back to page 5.
  await page.route('**/api/get-briefing-timer*', async (route) => {
    await sleep(1000);
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ active: true, remaining_seconds: 1 }) });
  });
  await page.evaluate(() => goToPage(4));
  await tab.expectPage(4);
  await sleep(300);
  await page.click('text=I\'m Ready - Rate Confidence');
  await tab.expectPage(5);
  await page.evaluate(() => goToPage(9));
  await sleep(3000);
  await tab.expectPage(9);
  assert.deepEqual(tab.dialogs, [], 'no expiry message after the briefing was left');
  await page.unroute('**/api/get-briefing-timer*');

  // Page 7's button works while disconnected and only tells to connect.
  app.removeFlightData();
  await page.evaluate(() => goToPage(7));
  await tab.expectText('#connection-text-vqpr', 'SimConnect Disconnected - Start MSFS');
  await page.click('#vqpr-briefing-btn');
  await tab.expectDialog('Please start Microsoft Flight Simulator and wait for connection before proceeding');
  await tab.expectPage(7);
  app.writeFlightData({});

  // A consent reply without a true `success` leaves page 1 without a message.
  await page.evaluate(() => goToPage(1));
  await page.check('#consent-checkbox');
  await failWith('/api/give-consent', 200, { success: false });
  await page.click('#consent-start-btn');
  await sleep(500);
  await tab.expectPage(1);
  assert.deepEqual(tab.dialogs, []);
  await tab.close();
});
