// What every browser test shares: starting web_test_server and waiting for its
// address, and the chromium flags that keep the browser off the network.
import { spawn } from 'node:child_process';

// Debian's chromium, headless, as root, with nothing reaching beyond this machine.
export const chromiumOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
};

// Starts the test server with args (and env) and resolves to { child, base }
// once it prints "listening http://...".
export function startTestServer(serverBin, args, env = process.env) {
  const child = spawn(serverBin, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), 120000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error('server exited with ' + code + ': ' + out)));
  });
}
