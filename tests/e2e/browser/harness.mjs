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

// Collects every request a browser context makes to a host other than the web
// front's own: no page may name another host (flags, fonts, scripts).
export function recordForeignRequests(ctx, base) {
  const foreign = [];
  ctx.route((u) => !u.href.startsWith(base), (r) => {
    foreign.push(r.request().url());
    r.abort();
  });
  return foreign;
}

// What a page must be on every screen: no sideways scrolling of the page, no
// visible text under 12 px (chart labels included, at their drawn size), no
// address of another host in its links, sources or forms, and no emoji icons
// (a plain machine has no font for them). Returns the faults found.
export async function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const overflow = document.documentElement.scrollWidth - window.innerWidth;
    if (overflow > 0) {
      const wide = [...document.querySelectorAll('body *')]
        .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
        .slice(0, 3).map((e) => e.tagName.toLowerCase() + (e.className ? '.' + e.className : ''));
      faults.push(`scrolls sideways by ${overflow}px (${wide.join(', ')})`);
    }
    for (const e of document.querySelectorAll('body *')) {
      const text = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (!text || e.getClientRects().length === 0) continue;
      let px = parseFloat(getComputedStyle(e).fontSize);
      if (e instanceof SVGElement && e.getScreenCTM()) px *= Math.abs(e.getScreenCTM().d);
      if (px < 11.95) faults.push(`text of ${px.toFixed(1)}px: ${e.tagName.toLowerCase()} "${e.textContent.trim().slice(0, 30)}"`);
    }
    for (const e of document.querySelectorAll('[src],[href],[action]')) {
      const u = e.getAttribute('src') ?? e.getAttribute('href') ?? e.getAttribute('action');
      if (new URL(u, location.href).host !== location.host) faults.push(`another host: ${u}`);
    }
    const emoji = document.body.innerText.match(/[\u{1F000}-\u{1FAFF}\u{2300}-\u{23FF}]/u);
    if (emoji) faults.push(`emoji used as an icon: ${emoji[0]}`);
    return faults;
  });
}

// Screenshots of each [name, path] in the dark and the light scheme at a
// desktop and a phone width (name-scheme-width.png), and the layout checks at
// those widths and at 360 px; throws with every fault found.
export async function screenshotsAndLayout(page, base, shotDir, pages) {
  const faults = [];
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const width of [1280, 390, 360]) {
      await page.setViewportSize({ width, height: 900 });
      for (const [name, path] of pages) {
        await page.goto(base + path);
        for (const f of await layoutFaults(page)) faults.push(`${path} at ${width}px: ${f}`);
        if (width === 360) continue;
        await page.screenshot({ path: `${shotDir}/${name}-${scheme}-${width}.png`, fullPage: true });
      }
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  if (faults.length) throw new Error('layout faults:\n' + [...new Set(faults)].join('\n'));
}
