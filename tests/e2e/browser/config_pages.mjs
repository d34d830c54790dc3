// The configuration page and the maintenance pages in a real browser (Debian's
// chromium driven by playwright-core) against web_test_server on 127.0.0.1:
// streams added, edited and deleted through the form, the settings normalised,
// a geo update from a local HTTP server, the alerts' webhook and its test
// against a local one, the login asked for on /config only,
// start at login (HOME in a temporary directory), backup download and restore,
// clean, an import of an old database made by the sqlite3 tool, and the
// connection test. Saves screenshots of the pages in both schemes.
//
//   node config_pages.mjs <web_test_server> <screenshot dir>
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { chromiumOptions, recordForeignRequests, screenshotsAndLayout, startTestServer } from './harness.mjs';

const [serverBin, shotDir] = process.argv.slice(2);
if (!serverBin || !shotDir) {
  console.error('usage: node config_pages.mjs <web_test_server> <screenshot dir>');
  process.exit(2);
}
mkdirSync(shotDir, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'sonarik-config-browser-'));
const dataDir = join(work, 'data');
const home = join(work, 'home');
const oldDir = join(work, 'old installation');
mkdirSync(join(home, 'bin'), { recursive: true });
mkdirSync(oldDir, { recursive: true });
// systemctl that knows no unit: the real user's manager stays out of the test.
writeFileSync(join(home, 'bin', 'systemctl'), '#!/bin/sh\nexit 1\n');
chmodSync(join(home, 'bin', 'systemctl'), 0o755);
const autostart = join(home, '.config', 'autostart', 'sonarik.desktop');

function startServer() {
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, PATH: join(home, 'bin') + ':' + process.env.PATH };
  delete env.XDG_CONFIG_HOME;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return startTestServer(serverBin, ['--data', dataDir, '--history-days', '3', '--sessions-per-day', '300', '--geo'], env);
}

// A geo database download on 127.0.0.1: the current month's gzip'd city CSV.
function startGeoServer() {
  const csv = '1.0.0.0,1.0.0.255,OC,AU,Queensland,Brisbane,-27.47,153.02\n' +
              '2.0.0.0,2.0.0.255,EU,DE,Berlin,Berlin,52.52,13.40\n';
  const body = gzipSync(csv);
  const server = createServer((req, res) => {
    if (/^\/city-\d{4}-\d{2}\.csv\.gz$/.test(req.url)) {
      res.writeHead(200, { 'Content-Type': 'application/gzip' });
      res.end(body);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A webhook on 127.0.0.1 that keeps the bodies posted to it and answers 204.
function startWebhook() {
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      bodies.push({ url: req.url, type: req.headers['content-type'], body });
      res.writeHead(204);
      res.end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, bodies })));
}

// A port that nothing listens on.
function closedPort() {
  return new Promise((resolve) => {
    const s = createNetServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const storedConfig = () => JSON.parse(readFileSync(join(dataDir, 'config.json'), 'utf8'));
const streamRow = (page, name) => page.locator('fieldset', { hasText: 'Streams' }).locator('tbody tr', { hasText: name });

async function submit(page, button) {
  await Promise.all([page.waitForNavigation(), button.click()]);
}

async function checkStreams(page, base) {
  await page.goto(base + '/config');
  assert.equal(await page.locator('h1').innerText(), 'Configuration');
  assert.equal(await page.locator('nav a.on').innerText(), 'Config');
  assert.equal(await page.locator('#streamform').innerText(), 'Add stream');
  assert.equal(await page.inputValue('form[action="/config/stream/save"] input[name=port]'), '8000');
  assert.equal(await page.inputValue('input[name=sid]'), '1');
  assert.equal(await page.inputValue('input[name=admin_user]'), 'admin');
  assert.ok(await page.locator('input[name=enabled]').isChecked());

  const name = 'Rock "Live" <b>Ünï</b> & 日本';
  await page.fill('form[action="/config/stream/save"] input[name=name]', name);
  await page.selectOption('select[name=type]', 'shoutcast2');
  await page.fill('input[name=host]', '127.0.0.1');
  await page.fill('form[action="/config/stream/save"] input[name=port]', String(await closedPort()));
  await page.fill('input[name=sid]', '');
  await page.fill('input[name=admin_user]', '');
  await page.fill('input[name=admin_pass]', 'secret-pw');
  await page.check('input[name=tls]');
  await submit(page, page.getByRole('button', { name: 'Save stream' }));
  assert.equal(new URL(page.url()).pathname, '/config');
  const row = streamRow(page, 'Ünï');
  assert.equal(await row.count(), 1, 'the new stream has a row');
  assert.equal(await row.locator('td').first().innerText(), name, 'shown as text');
  assert.equal(await row.locator('b').count(), 0, 'no markup from the name');
  assert.match(await row.innerText(), /shoutcast2\s+127\.0\.0\.1:\d+\s+sid 1\s+yes/);
  assert.ok(!(await page.content()).includes('secret-pw'), 'no admin password in the page');
  let stored = storedConfig().streams.find((s) => s.name === name);
  assert.ok(stored, 'in config.json');
  assert.equal(stored.sid, 1);
  assert.equal(stored.admin_user, 'admin');
  assert.equal(stored.admin_pass, 'secret-pw');
  assert.equal(stored.tls, true);

  // Edit: the form holds the stream, but not its password; saving keeps it.
  await submit(page, row.getByRole('link', { name: 'Edit' }));
  assert.equal(await page.locator('#streamform').innerText(), 'Edit stream — ' + name);
  assert.equal(await page.inputValue('form[action="/config/stream/save"] input[name=name]'), name);
  assert.equal(await page.inputValue('select[name=type]'), 'shoutcast2');
  assert.equal(await page.inputValue('input[name=admin_pass]'), '');
  await page.fill('form[action="/config/stream/save"] input[name=name]', 'Renamed <i>stream</i>');
  await page.uncheck('input[name=enabled]');
  await submit(page, page.getByRole('button', { name: 'Save stream' }));
  assert.equal(await streamRow(page, 'Ünï').count(), 0);
  const renamed = streamRow(page, 'Renamed');
  assert.match(await renamed.innerText(), /Renamed <i>stream<\/i>[\s\S]*\bno\b/);
  stored = storedConfig().streams.find((s) => s.name === 'Renamed <i>stream</i>');
  assert.equal(stored.admin_pass, 'secret-pw', 'the stored admin password stays');
  assert.equal(stored.enabled, false);

  // The connection test of that stream: nothing listens on its port.
  await submit(page, renamed.getByRole('link', { name: 'Test' }));
  assert.equal(await page.locator('h1').innerText(), 'Connection test — Renamed <i>stream</i>');
  const report = await page.locator('pre.report').innerText();
  assert.match(report, /== SHOUTcast v2 admin viewxml \(full\) ==/);
  assert.match(report, /ERROR: /);
  assert.ok(!report.includes('secret-pw'));
  await submit(page, page.getByRole('link', { name: '← Back to Config' }));

  // Delete asks on the page first; nothing goes until the question is answered.
  await submit(page, streamRow(page, 'Renamed').getByRole('link', { name: 'Delete' }));
  assert.match(await page.locator('.note.confirm').innerText(), /Delete the stream Renamed/);
  assert.equal(await streamRow(page, 'Renamed').count(), 1);
  await submit(page, page.getByRole('button', { name: 'Delete stream' }));
  assert.match(await page.locator('.note.ok').innerText(), /Stream deleted/);
  assert.equal(await streamRow(page, 'Renamed').count(), 0);
  assert.equal(storedConfig().streams.filter((s) => s.name.startsWith('Renamed')).length, 0);
}

async function checkSettings(page, base, geoBase) {
  await page.goto(base + '/config');
  const form = page.locator('form[action="/config/settings"]');
  await form.locator('input[name=poll_seconds]').fill('2');
  await form.locator('input[name=session_gap_sec]').fill('0');
  await form.locator('input[name=retention_days]').fill('90');
  await form.locator('input[name=geo_update_days]').fill('');
  await form.locator('input[name=geo_url]').fill('  ' + geoBase + '/city-{YYYY}-{MM}.csv.gz  ');
  await submit(page, page.getByRole('button', { name: 'Save settings' }));
  assert.equal(await form.locator('input[name=poll_seconds]').inputValue(), '5');
  assert.equal(await form.locator('input[name=session_gap_sec]').inputValue(), '10');
  assert.equal(await form.locator('input[name=retention_days]').inputValue(), '90');
  assert.equal(await form.locator('input[name=geo_update_days]').inputValue(), '30');
  assert.equal(await form.locator('input[name=geo_url]').inputValue(), geoBase + '/city-{YYYY}-{MM}.csv.gz');

  // The geo database, downloaded now from the local server.
  const geo = page.locator('fieldset', { hasText: 'Geo database' }).last();
  assert.match(await geo.innerText(), /None\s+status/);
  await submit(page, page.getByRole('button', { name: 'Update now' }));
  assert.equal(new URL(page.url()).search, '?geo=ok');
  const panel = await geo.innerText();
  assert.match(panel, /✓ Geo database updated\./);
  assert.match(panel, /Loaded\s+status · geo-auto\.csv · city/);
  assert.match(panel, /Auto\s+managed by app/);
  assert.match(panel, /\d{4}-\d{2}-\d{2} \d{2}:\d{2}\s+last updated/);
  assert.ok(existsSync(join(dataDir, 'geo-auto.csv')));
  // A broken address fails and keeps the loaded database.
  await form.locator('input[name=geo_url]').fill(geoBase + '/nothing-here.csv');
  await submit(page, page.getByRole('button', { name: 'Save settings' }));
  await submit(page, page.getByRole('button', { name: 'Update now' }));
  assert.match(await geo.innerText(), /✗ Update failed — check internet access and the URL below\.[\s\S]*Loaded/);

  // Network access: a port out of range becomes the default; the note asks for a restart.
  const net = page.locator('form[action="/config/network"]');
  await net.locator('input[name=port]').evaluate((el) => { el.removeAttribute('max'); });
  await net.locator('input[name=port]').fill('70000');
  await net.locator('input[name=lan_access]').check();
  await submit(page, page.getByRole('button', { name: 'Save network' }));
  assert.equal(new URL(page.url()).search, '?net=ok');
  assert.match(await page.locator('.note.ok').first().innerText(), /Saved\. Restart the app/);
  assert.equal(await net.locator('input[name=port]').inputValue(), '8777');
  assert.ok(await net.locator('input[name=lan_access]').isChecked());
  assert.equal(await page.locator('pre.cmd').innerText(), 'sudo ufw allow 8777/tcp');
  await net.locator('input[name=lan_access]').uncheck();
  await submit(page, page.getByRole('button', { name: 'Save network' }));
  assert.equal(storedConfig().settings.lan_access, false);
}

// The alerts' webhook in the settings: a wrong address is refused with a
// note, a good one is stored, and "Send test alert" reaches it at once.
async function checkAlerts(page, base) {
  const hook = await startWebhook();
  try {
    await page.goto(base + '/config');
    const form = page.locator('form[action="/config/settings"]');
    await form.locator('input[name=alert_webhook_url]').evaluate((el) => { el.type = 'text'; });
    await form.locator('input[name=alert_webhook_url]').fill('ftp://files.example/');
    await submit(page, page.getByRole('button', { name: 'Save settings' }));
    assert.match(await page.locator('#alerts').innerText(), /✗ Not saved — the webhook URL must start with http:\/\/ or https:\/\//);
    const url = `http://127.0.0.1:${hook.server.address().port}/hook?token=t`;
    await form.locator('input[name=alert_webhook_url]').fill(url);
    await form.locator('input[name=alert_failed_polls]').fill('');
    await submit(page, page.getByRole('button', { name: 'Save settings' }));
    assert.equal(await form.locator('input[name=alert_webhook_url]').inputValue(), url);
    assert.equal(await form.locator('input[name=alert_failed_polls]').inputValue(), '3');
    assert.equal(storedConfig().settings.alert_webhook_url, url);
    await submit(page, page.getByRole('button', { name: 'Send test alert' }));
    assert.equal(new URL(page.url()).search, '?alert=tested');
    assert.match(await page.locator('#alerts .note.ok').innerText(), /✓ Test alert: Delivered \(HTTP 204\)\./);
    assert.equal(hook.bodies.length, 1);
    assert.equal(hook.bodies[0].url, '/hook?token=t');
    assert.equal(hook.bodies[0].type, 'application/json');
    assert.equal(JSON.parse(hook.bodies[0].body).event, 'test');
  } finally {
    hook.server.close();
  }
}

// Navigation to a page that asks for a login the browser cannot give: chromium
// either gives up on the challenge or shows the 401 answer. In a page of its
// own, since giving up goes on to an error page of chromium's in the background.
async function refused(ctx, url) {
  const page = await ctx.newPage();
  const r = await page.goto(url).catch((e) => e);
  if (r instanceof Error) assert.match(r.message, /ERR_INVALID_AUTH_CREDENTIALS/);
  else assert.equal(r.status(), 401);
  await page.close();
}

async function checkLogin(browser, page, base) {
  // In a page of its own: the redirect back to /config already needs the login it does not send.
  const setter = await page.context().newPage();
  await setter.goto(base + '/config');
  await setter.fill('input[name=dashboard_user]', 'admin');
  await setter.fill('input[name=dashboard_pass]', 'pw 1');
  const [saved] = await Promise.all([setter.waitForResponse((r) => r.url().endsWith('/config/password')),
                                     setter.getByRole('button', { name: 'Save access' }).click()]);
  assert.equal(saved.status(), 303);
  await setter.close();
  // The browser is asked (a Basic challenge) and, having no credentials, gives up.
  await refused(page.context(), base + '/config');
  const asked = await page.request.get(base + '/config');
  assert.equal(asked.status(), 401);
  assert.equal(asked.headers()['www-authenticate'], 'Basic realm="Sonarik Config"');
  for (const path of ['/sessions', '/listeners', '/']) {
    assert.equal((await page.goto(base + path)).status(), 200, path + ' stays open');
  }

  // The user name's case counts: the browser's offer is refused.
  const wrong = await browser.newContext({ httpCredentials: { username: 'Admin', password: 'pw 1' } });
  await refused(wrong, base + '/config');
  await wrong.close();

  const ctx = await browser.newContext({ httpCredentials: { username: 'admin', password: 'pw 1' } });
  await ctx.route((u) => !u.href.startsWith(base), (r) => r.abort());
  const authed = await ctx.newPage();
  assert.equal((await authed.goto(base + '/config')).status(), 200);
  assert.equal(await authed.inputValue('input[name=dashboard_user]'), 'admin');
  assert.equal(await authed.inputValue('input[name=dashboard_pass]'), '', 'the password is never filled in');
  // Clear it: both fields empty.
  await authed.fill('input[name=dashboard_user]', '');
  await submit(authed, authed.getByRole('button', { name: 'Save access' }));
  await ctx.close();
  assert.equal((await page.goto(base + '/config')).status(), 200, 'open again without a login');
  assert.equal(storedConfig().settings.dashboard_user, '');
}

async function checkRunAtLogin(page, base) {
  await page.goto(base + '/config');
  const panel = page.locator('fieldset', { hasText: 'Run at startup (background)' });
  assert.match(await panel.innerText(), /Off\s+auto-start at login/);
  await submit(page, page.getByRole('button', { name: 'Install (run at startup)' }));
  assert.equal(new URL(page.url()).search, '?svc=svcok');
  assert.match(await panel.innerText(), /✓ Installed — Sonarik will start automatically \(hidden\) at your next login\./);
  assert.match(await panel.innerText(), /Enabled\s+auto-start at login/);
  assert.match(readFileSync(autostart, 'utf8'), /^Exec="[^"]*web_test_server"$/m);
  await submit(page, page.getByRole('button', { name: 'Remove from startup' }));
  assert.equal(new URL(page.url()).search, '?svc=svcdel');
  assert.match(await panel.innerText(), /✓ Removed from startup\.[\s\S]*Off/);
  assert.ok(!existsSync(autostart));
}

// Restore confirmations the browser asked for (the forms' handlers ran).
let restoreConfirms = 0;

async function checkBackup(page, base) {
  await page.goto(base + '/config');
  await submit(page, page.getByRole('link', { name: 'Backup / Restore' }));
  assert.equal(await page.locator('h1').innerText(), 'Backup & restore');
  const [dl] = await Promise.all([page.waitForEvent('download'),
                                  page.getByRole('button', { name: 'Download backup (.zip)' }).click()]);
  assert.match(dl.suggestedFilename(), /^sonarik-backup-\d{8}-\d{6}\.zip$/);
  const zip = join(work, dl.suggestedFilename());
  await dl.saveAs(zip);
  const listing = execFileSync('unzip', ['-l', zip], { encoding: 'utf8' });
  assert.match(listing, / config\.json\n/);
  assert.match(listing, / sessions\/\d{4}-\d{2}-\d{2}\.ndjson\n/);
  assert.match(listing, / samples\/\d{4}-\d{2}-\d{2}\.ndjson\n/);
  const dataFiles = (listing.match(/ (samples|sessions)\/\S+\.ndjson\n/g) || []).length;

  await page.uncheck('form[action="/config/backup/export"] input[name=config]');
  await page.uncheck('form[action="/config/backup/export"] input[name=data]');
  await submit(page, page.getByRole('button', { name: 'Download backup (.zip)' }));
  assert.equal(await page.locator('.note.err').innerText(), 'Choose what to include in the backup.');

  const restored =
      `✓ Restored settings & streams and ${dataFiles} data file(s). Restart the app so the settings and port take effect.`;
  await page.fill('input[name=path]', '  ' + zip + '  ');
  await submit(page, page.getByRole('button', { name: 'Restore', exact: true }));
  assert.equal(await page.locator('.note.ok').innerText(), restored);
  // The same archive sent from the browser's machine.
  await page.setInputFiles('input[name=backup]', zip);
  await submit(page, page.getByRole('button', { name: 'Upload and restore' }));
  assert.equal(await page.locator('.note.ok').innerText(), restored);
  assert.equal(restoreConfirms, 2, 'both restore forms asked first');
  await page.fill('input[name=path]', join(work, 'missing.zip'));
  await submit(page, page.getByRole('button', { name: 'Restore', exact: true }));
  assert.match(await page.locator('.note.err').innerText(), /^Restore failed: open backup: /);
}

async function checkClean(page, base) {
  await page.goto(base + '/sessions?period=1w');
  assert.notEqual(await page.locator('.figures .stat .n').first().innerText(), '0');
  await page.goto(base + '/config');
  await submit(page, page.getByRole('link', { name: 'Clean database' }));
  assert.equal(await page.locator('h1').innerText(), 'Clean database');
  await page.fill('input[name=confirm]', 'delete');
  await submit(page, page.getByRole('button', { name: 'Erase all listener data' }));
  assert.equal(new URL(page.url()).search, '?wrong=1', 'a wrong word erases nothing');
  assert.match(await page.locator('.note.err').first().innerText(), /type DELETE in capital letters/);
  await page.fill('input[name=confirm]', 'DELETE');
  await submit(page, page.getByRole('button', { name: 'Erase all listener data' }));
  assert.equal(new URL(page.url()).search, '?done=1');
  assert.match(await page.locator('.note.ok').innerText(), /All stored listeners and sessions were erased/);
  await page.goto(base + '/sessions?period=1w');
  assert.equal(await page.locator('.figures .stat .n').first().innerText(), '0');
}

async function checkImport(page, base) {
  const start = Math.floor(Date.UTC(2021, 0, 1) / 1000);
  let sql = 'CREATE TABLE ipmapping(id INTEGER PRIMARY KEY AUTOINCREMENT, ip TEXT UNIQUE);' +
            'CREATE TABLE useragents(id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT);' +
            'CREATE TABLE countries(id INTEGER PRIMARY KEY, name TEXT, iso TEXT);' +
            'CREATE TABLE radio1_listeners_1(id INTEGER PRIMARY KEY, ip INTEGER, listener INTEGER, start INTEGER,' +
            ' end INTEGER, agent INTEGER, country INTEGER);' +
            'CREATE TABLE radio1_peaks(id INTEGER PRIMARY KEY, listeners INTEGER, time INTEGER);' +
            "INSERT INTO ipmapping VALUES(1, '203.0.113.7');INSERT INTO useragents VALUES(1, 'VLC/3.0.18');" +
            "INSERT INTO countries VALUES(1, 'Germany', 'DE');BEGIN;";
  for (let i = 0; i < 25; i++) {
    sql += `INSERT INTO radio1_listeners_1 VALUES(NULL, 1, ${i}, ${start + i * 600}, ${start + i * 600 + 300}, 1, 1);`;
    sql += `INSERT INTO radio1_peaks VALUES(NULL, ${i % 5}, ${start + i * 600});`;
  }
  sql += 'INSERT INTO radio1_listeners_1 VALUES(NULL, 1, 999, 5, 10, 1, 1);COMMIT;';
  execFileSync('sqlite3', [join(oldDir, 'old.db'), sql]);
  const empty = join(work, 'no databases');
  mkdirSync(empty);

  await page.goto(base + '/config');
  await submit(page, page.getByRole('link', { name: 'Import old data' }));
  assert.equal(await page.locator('h1').innerText(), 'Import old data');
  await page.fill('input[name=path]', empty);
  await submit(page, page.getByRole('button', { name: 'Start import' }));
  assert.equal(await page.locator('.note.err').innerText(), 'No database found: no .db files found under ' + empty);
  assert.match(page.url(), /msg=No%20database%20found%3A%20no%20\.db%20files/);

  await page.fill('input[name=path]', oldDir);
  await submit(page, page.getByRole('button', { name: 'Start import' }));
  // Running pages reload themselves every 3 seconds until the import ends; a reload may land
  // between two looks at the page, and then the look is simply taken again.
  for (let i = 0; i < 40; i++) {
    try {
      if ((await page.locator('.note', { hasText: 'Import finished' }).count()) > 0) break;
      assert.equal(await page.locator('meta[http-equiv=refresh]').getAttribute('content', { timeout: 1000 }), '3');
    } catch (e) {
      if (!/context was destroyed|navigat|timeout/i.test(e.message)) throw e;
    }
    await page.waitForTimeout(500);
  }
  await page.waitForLoadState();
  assert.equal(await page.locator('.note.ok').innerText(), '✓ Import finished.');
  assert.equal(await page.locator('meta[http-equiv=refresh]').count(), 0);
  const result = await page.locator('fieldset', { hasText: 'Result' }).innerText();
  assert.match(result, /25\s+sessions imported/);
  assert.match(result, /1\s+skipped \(bad dates\)/);
  assert.match(result, /imported into Imported history/);
  await page.goto(base + '/config');
  assert.match(await streamRow(page, 'Imported history').innerText(), /icecast\s+imported:8000\s+sid 1\s+no/);
}

const { child, base } = await startServer();
const geoServer = await startGeoServer();
const geoBase = `http://127.0.0.1:${geoServer.address().port}`;
let browser;
let failed = false;
try {
  browser = await chromium.launch(chromiumOptions);
  const ctx = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  const foreign = recordForeignRequests(ctx, base);
  const page = await ctx.newPage();
  // The pages' content policy must allow every handler they carry.
  page.on('console', (m) => {
    if (m.type() === 'error' && /Refused to execute/.test(m.text())) {
      failed = true;
      console.error('FAIL: ' + m.text());
    }
  });
  page.on('dialog', (d) => {
    if (d.type() === 'confirm' && d.message().startsWith('Restore from this backup?')) {
      restoreConfirms++;
      d.accept();
      return;
    }
    failed = true;
    console.error('FAIL: unexpected dialog: ' + d.message());
    d.dismiss();
  });
  for (const [name, check] of [['streams', () => checkStreams(page, base)],
                               ['settings, geo and network', () => checkSettings(page, base, geoBase)],
                               ['alerts', () => checkAlerts(page, base)],
                               ['login', () => checkLogin(browser, page, base)],
                               ['run at login', () => checkRunAtLogin(page, base)],
                               ['backup', () => checkBackup(page, base)],
                               ['clean', () => checkClean(page, base)],
                               ['import', () => checkImport(page, base)]]) {
    await check();
    console.log(`ok ${name}`);
  }
  await screenshotsAndLayout(page, base, shotDir,
                             [['config', '/config?net=ok&geo=ok&svc=svcok&saved=stream'], ['backup', '/config/backup'],
                              ['clean', '/config/clean?wrong=1'], ['import', '/config/import']]);
  console.log(`screenshots in ${shotDir}`);
  assert.deepEqual(foreign, [], 'requests to another host');
} catch (e) {
  failed = true;
  console.error('FAIL:', e);
} finally {
  if (browser) await browser.close();
  geoServer.close();
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  child.kill('SIGTERM');
  const code = await exited;
  if (code !== 0) {
    failed = true;
    console.error('FAIL: server ended with ' + code);
  }
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
