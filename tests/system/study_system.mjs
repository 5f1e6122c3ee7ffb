// The programs of a whole study run, installed from the build into a
// temporary folder and started as a researcher would: the reference cloud
// service, the simulator stand-in and the study application (which starts
// its bridge). Helpers to read the cloud service's export.

import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const STUDY_PORT = 7379;
export const STUDY_URL = `http://127.0.0.1:${STUDY_PORT}/`;
export const API_KEY = 'c0ffee'.repeat(10) + 'c0de';
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function installStudy(buildDir, cmake = 'cmake') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-system-'));
  execFileSync(cmake, ['--install', buildDir, '--prefix', dir], { stdio: 'ignore' });
  for (const program of ['MSFSVelkorResearch', 'simconnect/velkor-tracker-bridge', 'tools/velkor-sim-standin', 'tools/velkor-study-cloud']) {
    if (!fs.existsSync(path.join(dir, program))) throw new Error(`the install into ${dir} holds no ${program}: build it first`);
  }
  return dir;
}

// A child process whose output lines are kept (and copied to a log file).
class Program {
  constructor(name, file, args, { env = process.env, logFile } = {}) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.process = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = once(this.process, 'exit');
    const log = logFile ? fs.createWriteStream(logFile, { flags: 'a' }) : null;
    for (const stream of [this.process.stdout, this.process.stderr]) {
      readline.createInterface({ input: stream }).on('line', (line) => {
        this.lines.push(line);
        if (log) log.write(`${line}\n`);
        for (const waiter of this.waiters) waiter();
      });
    }
  }

  // Resolves with the first match of `pattern` in a line, now or later.
  async waitForLine(pattern, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      for (const line of this.lines) {
        const m = line.match(pattern);
        if (m) return m;
      }
      if (this.process.exitCode !== null) throw new Error(`${this.name} ended (code ${this.process.exitCode}):\n${this.lines.join('\n')}`);
      if (Date.now() > deadline) throw new Error(`${this.name} printed no line matching ${pattern}:\n${this.lines.join('\n')}`);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
      this.waiters = [];
    }
  }

  async stop(signal = 'SIGTERM') {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill(signal);
    const timeout = sleep(5000).then(() => 'timeout');
    if ((await Promise.race([this.exited, timeout])) === 'timeout') {
      this.process.kill('SIGKILL');
      await this.exited;
    }
  }
}

export class Cloud {
  constructor(installDir, dataDir, logDir) {
    this.exe = path.join(installDir, 'tools', 'velkor-study-cloud');
    this.dataDir = dataDir;
    this.logFile = path.join(logDir, 'cloud.txt');
    this.port = 0;
  }

  // Starts on a free port the first time, on the same port after that.
  async start() {
    this.program = new Program('velkor-study-cloud', this.exe,
      ['--data', this.dataDir, '--listen', `127.0.0.1:${this.port}`],
      { env: { ...process.env, DO_API_KEY: API_KEY }, logFile: this.logFile });
    const m = await this.program.waitForLine(/\[OK\] Listening on http:\/\/127\.0\.0\.1:(\d+)/);
    this.port = Number(m[1]);
    this.url = `http://127.0.0.1:${this.port}`;
  }

  async stop() {
    if (this.program) await this.program.stop();
  }

  // The researcher's export: participants by identifier, recordings with
  // their JSON as received.
  export(outDir) {
    execFileSync(this.exe, ['export', '--data', this.dataDir, '--out', outDir], { stdio: 'ignore' });
    const participants = readCsv(path.join(outDir, 'participants.csv'));
    const recordings = readCsv(path.join(outDir, 'recordings.csv')).map((r) => ({
      ...r,
      json: JSON.parse(fs.readFileSync(path.join(outDir, r.json_file), 'utf8')),
      pointRows: readCsv(path.join(outDir, r.csv_file)),
    }));
    return { participants, recordings };
  }
}

export class Standin {
  constructor(installDir, logDir) {
    this.exe = path.join(installDir, 'tools', 'velkor-sim-standin');
    this.logFile = path.join(logDir, 'standin.txt');
  }

  async start(timeScale) {
    this.program = new Program('velkor-sim-standin', this.exe,
      ['--scenario', 'lowi', '--port', '0', '--time-scale', String(timeScale)], { logFile: this.logFile });
    const m = await this.program.waitForLine(/listening on (127\.0\.0\.1:\d+)/);
    this.address = m[1];
  }

  async stop() {
    if (this.program) await this.program.stop();
  }
}

// With VELKOR_WINDOWS_DIST set, the study application and its bridge are the
// Windows programs of that folder, run under Wine (VELKOR_WINE_RUN) in the
// install folder, with the stand-in's client as their SimConnect.dll
// (VELKOR_TEST_SIMCONNECT_DLL); everything else stays on Linux.
const windowsDist = process.env.VELKOR_WINDOWS_DIST;

export class StudyApp {
  constructor(installDir, env) {
    this.dir = installDir;
    this.env = env;
    this.bridgeExe = path.join(installDir, 'simconnect', 'velkor-tracker-bridge');
    if (windowsDist) {
      fs.cpSync(windowsDist, installDir, { recursive: true });
      fs.copyFileSync(process.env.VELKOR_TEST_SIMCONNECT_DLL, path.join(installDir, 'simconnect', 'SimConnect.dll'));
    }
  }

  command() {
    const exe = path.join(this.dir, 'MSFSVelkorResearch');
    return windowsDist ? [process.env.VELKOR_WINE_RUN, [`${exe}.exe`]] : [exe, []];
  }

  async start() {
    const env = { ...process.env, ...this.env, BROWSER: 'true' };
    // No display: the application serves and "opens" the browser through
    // BROWSER=true, a no-op; the test's own Chromium is the participant's.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    // Another application on the study port would answer in place of ours.
    const occupied = await fetch(`${STUDY_URL}api/session-data`).then(() => true, () => false);
    if (occupied) throw new Error(`another program already answers on port ${STUDY_PORT}; end it first`);
    const [file, args] = this.command();
    this.program = new Program('MSFSVelkorResearch', file, args, { env });
    const deadline = Date.now() + (windowsDist ? 60000 : 20000);
    while (Date.now() < deadline) {
      if (this.program.process.exitCode !== null) throw new Error(`the study application ended at start-up; see ${this.logFile()}`);
      try {
        if ((await fetch(`${STUDY_URL}api/session-data`)).ok) return;
      } catch {
        // not listening yet
      }
      await sleep(200);
    }
    throw new Error(`the study application did not answer on port ${STUDY_PORT}; see ${this.logFile()}`);
  }

  // Ends the application and the bridge it left running (by design it
  // outlives the application; only this install's bridge is ended).
  async stop() {
    if (this.program) await this.program.stop();
    // Under Wine every program runs as Wine's loader; its command line names
    // the Windows program.
    const bridgeName = `${path.basename(this.dir)}\\simconnect\\velkor-tracker-bridge.exe`;
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        const ours = windowsDist
          ? fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(bridgeName)
          : fs.readlinkSync(`/proc/${pid}/exe`) === this.bridgeExe;
        if (ours) process.kill(Number(pid), 'SIGKILL');
      } catch {
        // gone, or not ours to read
      }
    }
  }

  logFile() {
    return path.join(this.dir, 'temp', 'log.txt');
  }

  log() {
    return fs.existsSync(this.logFile()) ? fs.readFileSync(this.logFile(), 'utf8') : '';
  }

  flightData() {
    return JSON.parse(fs.readFileSync(path.join(this.dir, 'temp', 'current_flight_data.json'), 'utf8'));
  }
}

// RFC 4180 rows (quoted fields may hold commas, quotes and line breaks) as
// objects keyed by the header row.
export function readCsv(file) {
  const text = fs.readFileSync(file, 'utf8');
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      i += 1;
    } else field += c;
  }
  const [header, ...body] = rows;
  return body.map((r) => Object.fromEntries(header.map((h, i) => [h, r[i]])));
}
