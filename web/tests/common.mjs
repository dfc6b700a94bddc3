// Shared by the web host's tests: a served folder with the demo's sample,
// the server started on a free loopback port, and the command itself.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const rvprep = process.env.RVPREP_BIN || path.resolve('build/cli/rvprep');

export function run(args, options = {}) {
  return execFileSync(rvprep, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
}

// A fresh folder holding the demo's outputs (a scanned map, its ink layer).
export function sampleFolder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rvprep-web-'));
  run(['demo', dir]);
  return dir;
}

// Starts `rvprep serve DIR` and resolves with {url, origin, token, stop}.
export function startServer(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(rvprep, ['serve', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error('the server did not start: ' + err)), 20000);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/Open (http:\/\/[^\s]+)/);
      if (m) {
        clearTimeout(timer);
        const url = new URL(m[1]);
        resolve({
          url: m[1],
          origin: url.origin,
          host: url.host,
          token: url.searchParams.get('token'),
          child,
          stop: () => new Promise((done) => { child.once('exit', (code) => done(code)); child.kill('SIGINT'); }),
        });
      }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`the server exited with ${code}: ${err}`)); });
  });
}

export function check(condition, what) {
  if (!condition) throw new Error('FAILED: ' + what);
  console.log('ok -', what);
}

// The chromium on PATH (or RVPREP_CHROMIUM), started headless.
export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  const candidates = [process.env.RVPREP_CHROMIUM, ...(process.env.PATH || '').split(':').map((d) => path.join(d, 'chromium'))];
  const executablePath = candidates.find((p) => p && fs.existsSync(p));
  if (!executablePath) throw new Error('chromium not found on PATH (set RVPREP_CHROMIUM)');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
