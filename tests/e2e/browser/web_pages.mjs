// The dashboard, the real-time page, the statistics and the reports page in a real
// browser (Debian's chromium driven by playwright-core), against the web
// front serving recorded history and made-up live listeners on 127.0.0.1.
// Saves screenshots of the four pages in the dark and the light scheme at a
// desktop and a phone width, and checks that they fit a phone.
//
//   node web_pages.mjs <web_test_server> <screenshot dir>
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { chromiumOptions, recordForeignRequests, screenshotsAndLayout, startTestServer } from './harness.mjs';

const [serverBin, shotDir] = process.argv.slice(2);
if (!serverBin || !shotDir) {
  console.error('usage: node web_pages.mjs <web_test_server> <screenshot dir>');
  process.exit(2);
}
mkdirSync(shotDir, { recursive: true });
const dataDir = mkdtempSync(join(tmpdir(), 'sonarik-browser-'));

function startServer() {
  return startTestServer(serverBin, ['--data', dataDir, '--history-days', '8', '--sessions-per-day', '1500', '--live']);
}

// Texts compare byte by byte on the server.
const byteCmp = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));

function checkOrder(label, keys, cmp) {
  for (let i = 1; i < keys.length; i++) {
    assert.ok(cmp(keys[i - 1], keys[i]) <= 0, `${label}: ${JSON.stringify(keys[i - 1])} before ${JSON.stringify(keys[i])}`);
  }
}

async function numberIn(page, selector) {
  return Number((await page.locator(selector).first().innerText()).trim());
}

async function download(page, buttonText) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: buttonText }).click()]);
  return { name: dl.suggestedFilename(), text: readFileSync(await dl.path(), 'utf8') };
}

async function checkDashboard(page, base, listeners) {
  await page.goto(base + '/');
  assert.equal(await page.locator('h1').innerText(), 'Live Dashboard');
  assert.equal(await page.locator('nav a.on').innerText(), 'Dashboard');
  assert.equal(await page.locator('.card').count(), 3, 'station card and two stream cards');
  const station = await page.locator('.card.station').innerText();
  assert.match(station, /Radio Sonarik/);
  assert.match(station, /station · 2\/2 streams online/);
  assert.equal(await numberIn(page, '.figures .stat .n'), listeners.length);
  assert.match(await page.locator('.note').first().innerText(), /Geo database not loaded/);
  // A song title with markup is shown as text.
  const mobile = page.locator('.card', { hasText: 'Mobile 64k' });
  assert.match(await mobile.innerText(), /<b>Not bold<\/b> & "quoted"/);
  assert.equal(await mobile.locator('b b').count(), 0);
  assert.equal(await mobile.locator('.badge.on').innerText(), 'online');
  // Polled just now: the last success is shown and no card is stale.
  assert.match(await mobile.innerText(), /Last success\s+\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/);
  assert.equal(await page.locator('.card.stale, .badge.stale').count(), 0);
  const logoWidth = await page.locator('.brand img').evaluate((img) => img.naturalWidth);
  assert.equal(logoWidth, 350, 'logo loaded');
}

async function checkRealTime(page, base, listeners) {
  await page.goto(base + '/listeners');
  assert.equal(await page.locator('h1').innerText(), 'Real Time');
  const byIP = new Map(listeners.map((l) => [l.ip, l]));
  const countries = new Set(listeners.map((l) => l.country_name || '—'));
  assert.equal(await page.locator('.multicol .ci').count(), countries.size, 'one tile per country');
  assert.match(await page.locator('h2').first().innerText(), new RegExp(`Countries — ${listeners.length} listeners now`));

  const columns = [
    { link: 'IP', sort: 'ip', key: (l) => l.ip, cmp: byteCmp },
    { link: 'Country / State / City', sort: 'country', key: (l) => l.country_name + l.city, cmp: byteCmp, mark: true },
    { link: 'Player', sort: 'agent', key: (l) => l.agent, cmp: byteCmp },
    { link: 'Listening', sort: 'duration', key: (l) => l.connected, cmp: (a, b) => b - a, mark: true },
  ];
  for (const c of columns) {
    await page.locator('thead a', { hasText: c.link }).click();
    await page.waitForURL((u) => u.searchParams.get('sort') === c.sort);
    const ips = await page.locator('tbody td.ip').allInnerTexts();
    assert.equal(ips.length, listeners.length, `rows sorted by ${c.sort}`);
    checkOrder(`sort=${c.sort}`, ips.map((ip) => byIP.get(ip)).map(c.key), c.cmp);
    if (c.mark) assert.match(await page.locator('thead a', { hasText: c.link }).innerText(), /▾$/);
  }
  // The hostile agent shows as text in the player column.
  assert.ok((await page.locator('tbody').innerText()).includes('<script>alert'));

  // The stream filter keeps the sort.
  await page.locator('select[name=stream]').selectOption({ label: 'Mobile 64k' });
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.waitForURL(/stream=/);
  assert.equal(new URL(page.url()).searchParams.get('sort'), 'duration');
  const mobile = listeners.filter((l) => l.stream === 'Mobile 64k');
  assert.equal(await page.locator('tbody td.ip').count(), mobile.length);

  await page.locator('select[name=stream]').selectOption('ALL');
  const csv = await download(page, 'Export CSV');
  assert.equal(csv.name, 'listeners.csv');
  const lines = csv.text.trimEnd().split('\n');
  assert.equal(lines[0], 'stream,ip,country,country_name,state,city,player,connected_sec');
  assert.equal(lines.length - 1, listeners.length);
}

async function checkStatistics(page, base) {
  await page.goto(base + '/sessions');
  assert.equal(await page.locator('h1').innerText(), 'Statistics');
  assert.equal(await page.locator('.presets a.on').innerText(), '1 DAY');
  const day = await numberIn(page, '.figures .stat .n');
  assert.ok(day > 0, 'sessions in the last day');
  assert.equal(await page.locator('svg.chart path').count(), 2, 'area and line');
  assert.equal(await page.locator('.stats3 table').count(), 3);
  assert.equal(await page.locator('.stats3 table').nth(2).locator('tbody tr').count(), 5, 'five buckets');

  await page.locator('.presets a', { hasText: '1 WEEK' }).click();
  await page.waitForURL(/period=1w/);
  assert.equal(await page.locator('.presets a.on').innerText(), '1 WEEK');
  const week = await numberIn(page, '.figures .stat .n');
  assert.ok(week > day, `a week (${week}) holds more than a day (${day})`);

  // The year and everything recorded: the history is eight days, so both hold
  // every session of it, and "ALL" starts at the midnight of its first day.
  await page.locator('.presets a', { hasText: '1 YEAR' }).click();
  await page.waitForURL(/period=1y/);
  assert.equal(await page.locator('.presets a.on').innerText(), '1 YEAR');
  const year = await numberIn(page, '.figures .stat .n');
  assert.ok(year > week, `a year (${year}) holds more than a week (${week})`);
  assert.equal(await page.locator('svg.chart path').count(), 2, 'area and line over a year');
  await page.locator('.presets a', { hasText: 'ALL' }).click();
  await page.waitForURL(/period=all/);
  assert.equal(await page.locator('.presets a.on').innerText(), 'ALL');
  assert.equal(await numberIn(page, '.figures .stat .n'), year, 'all time holds what the year holds');
  assert.match(await page.inputValue('input[name=from]'), /^\d{4}-\d\d-\d\dT00:00$/);

  // A custom period of two whole days, three days back.
  const d = new Date(Date.now() - 3 * 86400e3);
  const pad = (n) => String(n).padStart(2, '0');
  const date = (x) => `${x.getFullYear()}-${pad(x.getMonth() + 1)}-${pad(x.getDate())}`;
  const next = new Date(d.getTime() + 86400e3);
  await page.fill('input[name=from]', `${date(d)}T00:00`);
  await page.fill('input[name=to]', `${date(next)}T23:59`);
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.waitForURL(/from=/);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get('period'), null);
  assert.equal(await page.locator('.presets a.on').count(), 0, 'no preset highlighted');
  assert.equal(await page.inputValue('input[name=from]'), `${date(d)}T00:00`);
  assert.equal(await page.inputValue('input[name=to]'), `${date(next)}T23:59`);
  const custom = await numberIn(page, '.figures .stat .n');
  assert.ok(custom > 0 && custom < week, `two days (${custom}) within a week (${week})`);
  assert.equal(await page.locator('.figures .stat .l').first().innerText(), 'sessions');

  let csv = await download(page, 'Export CSV');
  assert.equal(csv.name, 'sessions.csv');
  let lines = csv.text.trimEnd().split('\n');
  assert.equal(lines[0], 'stream_id,ip,country,country_name,state,city,agent,start,end,duration_sec');
  assert.equal(lines.length - 1, custom, 'export holds the sessions the page counts');

  await page.locator('input[name=unique]').check();
  await page.getByRole('button', { name: 'Apply' }).click();
  await page.waitForURL(/unique=on/);
  assert.equal(await page.locator('.figures .stat .l').first().innerText(), 'unique listeners');
  assert.ok(await page.locator('input[name=unique]').isChecked());
  const unique = await numberIn(page, '.figures .stat .n');
  assert.ok(unique > 0 && unique < custom, `unique listeners (${unique}) fewer than sessions (${custom})`);
  csv = await download(page, 'Export CSV');
  lines = csv.text.trimEnd().split('\n');
  assert.equal(lines.length - 1, unique, 'unique export holds one row per address');
  assert.equal(new Set(lines.slice(1).map((l) => l.split(',')[1])).size, unique);
  // Preset links keep the unique flag.
  assert.match(await page.locator('.presets a', { hasText: '1 DAY' }).getAttribute('href'), /unique=on/);
}

// The reports page over the last week: the station row adds up its streams,
// the heat map has a cell per hour and weekday, songs and plays are listed,
// and the three exports hold what the page shows.
async function checkReports(page, base, listeners) {
  await page.goto(base + '/reports?period=1w');
  assert.equal(await page.locator('h1').innerText(), 'Reports');
  assert.equal(await page.locator('nav a.on').innerText(), 'Reports');
  assert.equal(await page.locator('.presets a.on').innerText(), '1 WEEK');
  const rows = page.locator('table.report tbody tr');
  assert.equal(await rows.count(), 3, 'station and two streams');
  // The figure is the cell's first text; the change and the peak's time follow it.
  const figure = async (row, col) =>
    (await rows.nth(row).locator('td').nth(col).evaluate((td) => td.firstChild.textContent)).trim();
  const sessions = [0, 1, 2].map((r) => figure(r, 1));
  const [all, first, second] = (await Promise.all(sessions)).map(Number);
  assert.ok(first > 0 && second > 0, 'both streams have sessions');
  assert.equal(all, first + second, 'the station counts the sessions of its streams');
  const cume = Number(await figure(0, 5));
  assert.ok(cume > 0 && cume <= all, `CUME (${cume}) at most the sessions (${all})`);
  assert.match(await rows.first().locator('td').nth(1).locator('.chg').innerText(), /^(new|[+-]\d+\.\d%|—)$/);

  assert.equal(await page.locator('table.heat tbody tr').count(), 7);
  assert.equal(await page.locator('table.heat tbody td').count(), 7 * 24);
  assert.ok(await page.locator('table.heat td.h10').count() >= 1, 'the busiest hour is marked');
  assert.ok(await page.locator('.stats3 table').first().locator('tbody tr').count() > 0, 'regions by listening hours');
  const songs = page.locator('h2:text("Top 20 songs") + .tablewrap tbody tr');
  assert.equal(await songs.count(), 20);
  assert.match(await songs.first().innerText(), /Artist \d+/);
  assert.ok(await page.locator('h2:text("Newest plays") + .tablewrap tbody tr').count() > 0);

  let csv = await download(page, 'Report CSV');
  assert.equal(csv.name, 'report.csv');
  let lines = csv.text.trimEnd().split('\n');
  assert.equal(lines[0], 'stream_id,stream_name,sessions,starts,tlh_hours,aas,cume,atsl_sec,avg_session_sec,peak_listeners,peak_time,tsl_sec');
  assert.equal(lines.length, 4, 'two streams and ALL');
  assert.match(lines[3], /^ALL,/);
  // The live listeners' sessions grow past the minimum length between two requests.
  const near = (n, what) => assert.ok(Math.abs(n - all) <= listeners.length, `${what} (${n}) near the page's ${all}`);
  near(Number(lines[3].split(',')[2]), 'report.csv counts what the page counts');
  csv = await download(page, 'Listener log CSV');
  assert.equal(csv.name, 'listener-log.csv');
  lines = csv.text.trimEnd().split('\n');
  assert.equal(lines[0], 'ip,date_utc,start_time_utc,stream_name,duration_sec,status,referrer,user_agent');
  near(lines.length - 1, 'the listener log holds the counted sessions');
  csv = await download(page, 'Plays CSV');
  assert.equal(csv.name, 'plays.csv');
  lines = csv.text.trimEnd().split('\n');
  assert.equal(lines[0], 'start_utc,end_utc,stream_id,stream_name,artist,title,listeners_at_start,peak_listeners,listening_hours,performances');
  assert.ok(lines.length > 100, 'a week of plays');
}

const { child, base } = await startServer();
let ctx;
let failed = false;
try {
  const listeners = JSON.parse(readFileSync(join(dataDir, 'fake-listeners.json'), 'utf8'));
  // A fresh profile for every run.
  ctx = await chromium.launchPersistentContext(join(dataDir, 'chromium-profile'), {
    ...chromiumOptions,
    acceptDownloads: true,
    viewport: { width: 1280, height: 900 },
  });
  const foreign = recordForeignRequests(ctx, base);
  const page = await ctx.newPage();
  // The pages' content policy must allow the handlers they carry (the flag image's).
  page.on('console', (m) => {
    if (m.type() === 'error' && /Refused to execute/.test(m.text())) {
      failed = true;
      console.error('FAIL: ' + m.text());
    }
  });
  page.on('dialog', (d) => {
    failed = true;
    console.error('FAIL: a page ran script from data: ' + d.message());
    d.dismiss();
  });
  for (const [name, check] of [['dashboard', () => checkDashboard(page, base, listeners)],
                               ['real time', () => checkRealTime(page, base, listeners)],
                               ['statistics', () => checkStatistics(page, base)],
                               ['reports', () => checkReports(page, base, listeners)]]) {
    await check();
    console.log(`ok ${name}`);
  }
  await screenshotsAndLayout(page, base, shotDir,
                             [['dashboard', '/'], ['realtime', '/listeners'], ['statistics', '/sessions?period=1w'],
                              ['reports', '/reports?period=1w']]);
  console.log(`screenshots in ${shotDir}`);
  // The flags come from the program itself.
  await page.goto(base + '/listeners');
  assert.ok(await page.locator('td.flag img').count() > 0, 'flags in the real-time table');
  assert.ok(await page.locator('td.flag img').first().evaluate((img) => img.complete && img.naturalWidth === 20),
            'a flag loads from the program');
  assert.deepEqual(foreign, [], 'requests to another host');
} catch (e) {
  failed = true;
  console.error('FAIL:', e);
} finally {
  if (ctx) await ctx.close();
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  child.kill('SIGTERM');
  const code = await exited;
  if (code !== 0) {
    failed = true;
    console.error('FAIL: server ended with ' + code);
  }
  rmSync(dataDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
