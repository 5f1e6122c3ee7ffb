// What the browser tests run the study document against: the installed study
// application, a fake cloud service that records every call, and the bridge's
// flight-data file written by the test.

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const STUDY_PORT = 7379;
export const STUDY_URL = `http://127.0.0.1:${STUDY_PORT}/`;
export const ADMIN_PASSWORD = 'pw-Test-9';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A stand-in for the study's cloud service: answers every call of the cloud
// client with a plausible reply and keeps the calls for the assertions.
export class FakeCloud {
  constructor() {
    this.calls = [];
    this.participation = { exists: false };
    this.server = http.createServer((req, res) => this.#handle(req, res));
  }

  async start() {
    this.server.listen(0, '127.0.0.1');
    await once(this.server, 'listening');
    this.url = `http://127.0.0.1:${this.server.address().port}`;
  }

  async stop() {
    this.server.closeAllConnections();
    this.server.close();
  }

  callsTo(apiPath) {
    return this.calls.filter((call) => call.path === apiPath);
  }

  #handle(req, res) {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const reply = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'GET') {
        // The briefing videos are not there: the page must show its notice.
        return reply(404, { detail: 'Not Found' });
      }
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {
        return reply(400, { detail: 'body is not JSON' });
      }
      this.calls.push({ path: req.url, key: req.headers['x-api-key'], body: parsed });
      switch (req.url) {
        case '/api/check-participation':
          return reply(200, this.participation);
        case '/api/save-flight-recording':
          return reply(200, { recording_id: `rec-${this.calls.length}` });
        default:
          return reply(200, { success: true });
      }
    });
  }
}

// Installs the built application into a fresh folder. The bridge is left out:
// the test itself plays the bridge by writing the flight-data file.
export function installApp(buildDir, cmake = 'cmake') {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-pages-app-'));
  execFileSync(cmake, ['--install', buildDir, '--prefix', appDir], { stdio: 'ignore' });
  fs.rmSync(path.join(appDir, 'simconnect'), { recursive: true, force: true });
  const exe = path.join(appDir, 'MSFSVelkorResearch');
  if (!fs.existsSync(exe)) {
    throw new Error(`the install into ${appDir} holds no MSFSVelkorResearch: build the application first`);
  }
  fs.mkdirSync(path.join(appDir, 'temp'), { recursive: true });
  // The study's own texts, as a researcher would set them.
  fs.writeFileSync(
    path.join(appDir, 'study_texts.json'),
    JSON.stringify({ title: 'Briefing Study <Browser Test>', reference: 'BT-42', researcher_name: 'R. Tester' }),
  );
  return appDir;
}

export class StudyApp {
  constructor(appDir, cloud) {
    this.appDir = appDir;
    this.cloud = cloud;
    this.dataFile = path.join(appDir, 'temp', 'current_flight_data.json');
  }

  async start() {
    const env = { ...process.env };
    // No display: the application serves and tries the default browser, which
    // BROWSER=true turns into a no-op, so only the test's browser is open.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    Object.assign(env, {
      BROWSER: 'true',
      DO_API_URL: this.cloud.url,
      DO_API_KEY: 'ab'.repeat(32),
      ADMIN_PASSWORD: ADMIN_PASSWORD,
      CONTACT_EMAIL: 'study-team@example.org',
      BRIEFINGS: JSON.stringify({
        LOWI: { video: `${this.cloud.url}/static/videos/vid01.mov`, pdf: '' },
        VNPB: { video: `${this.cloud.url}/static/videos/vid02.mov`, pdf: '' },
      }),
    });
    this.process = spawn(path.join(this.appDir, 'MSFSVelkorResearch'), [], {
      cwd: this.appDir,
      env,
      stdio: 'ignore',
    });
    this.exited = once(this.process, 'exit');
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (this.process.exitCode !== null) {
        throw new Error(`the study application ended at start-up (code ${this.process.exitCode}); see ${this.logFile()}`);
      }
      try {
        const res = await fetch(`${STUDY_URL}api/session-data`);
        if (res.ok) return;
      } catch {
        // not listening yet
      }
      await sleep(200);
    }
    throw new Error(`the study application did not answer on port ${STUDY_PORT}; see ${this.logFile()}`);
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    this.process.kill('SIGTERM');
    const timeout = sleep(5000).then(() => 'timeout');
    if ((await Promise.race([this.exited, timeout])) === 'timeout') {
      this.process.kill('SIGKILL');
      await this.exited;
    }
  }

  logFile() {
    return path.join(this.appDir, 'temp', 'log.txt');
  }

  log() {
    return fs.existsSync(this.logFile()) ? fs.readFileSync(this.logFile(), 'utf8') : '';
  }

  // Writes the bridge's flight-data file (one line, as the bridge does).
  writeFlightData(values) {
    const sample = {
      timestamp: 0,
      altitude: 13000.4,
      indicated_altitude: 13000.4,
      altitude_above_ground: 9000,
      airspeed_indicated: 180.5,
      airspeed_true: 200,
      gps_ground_speed: 190,
      heading_magnetic: 0,
      heading_true: 0,
      vertical_speed: -512.6,
      elevator_position: 0,
      aileron_position: 0,
      rudder_position: 0,
      throttle_position: 0,
      fuel_quantity: 1651.34,
      engine_rpm: 2400,
      autopilot_master: false,
      autopilot_heading: false,
      autopilot_altitude: false,
      autopilot_speed: false,
      is_paused: false,
      latitude: 47.26,
      longitude: 11.35,
      aircraft_title: 'Test Aircraft 738',
      aircraft_type: 'Connected',
      ...values,
    };
    const temp = `${this.dataFile}.tmp`;
    fs.writeFileSync(temp, JSON.stringify(sample));
    fs.renameSync(temp, this.dataFile);
  }

  removeFlightData() {
    fs.rmSync(this.dataFile, { force: true });
  }
}
