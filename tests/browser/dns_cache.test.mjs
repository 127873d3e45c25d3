// The DNS cache window in headless Chromium against the real program (argument 1: mailserver),
// as an administrator uses Tools > Advanced > View DNS MX Lookups: empty at first, then, after a message
// for an outside domain was sent directly, the answer dnsmasq gave for that domain.
//
// The test runs in a network namespace of its own, where dnsmasq answers on 127.0.0.53:53.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { spawn, spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import { cannotRun } from './node_version.mjs';

const DNS = '127.0.0.53';

if (process.env.DNS_CACHE_NETNS !== '1') {
  const flag = process.getuid() === 0 ? '-nu' : '-rnu';
  const probe = spawnSync('unshare', [flag, 'true']);
  if (probe.error || probe.status !== 0) cannotRun(`no network namespace: ${probe.stderr || probe.error}`);
  if (spawnSync('dnsmasq', ['--version']).error) cannotRun('dnsmasq is missing (scripts/deps installs it)');
  const r = spawnSync('unshare', [flag, process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, DNS_CACHE_NETNS: '1' } });
  process.exit(r.status === null ? 1 : r.status);
}
spawnSync('ip', ['link', 'set', 'lo', 'up']);

// Loaded only inside the namespace.
const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { assertNothingRefused, firstConfiguration, ITEM, loadChromium, peer, screenshot, WAIT, waitPage,
  withTimeout } = await import('./harness.mjs');
const { startOnDataFolder, stopOnDataFolder } = await import('./options_window.mjs');

const chromium = await loadChromium();

const FILES = {
  // Direct sending through the DNS server below; relaying allowed from this machine.
  ...firstConfiguration('  <sendtype>2</sendtype>'),
  'DNSServers.xml': ITEM(`  <dnsserver>${DNS}</dnsserver>`),
  'IpRulesSMTP.xml': ITEM('  <allowstr>Allow Relaying</allowstr>\n  <startipstr>127.0.0.1</startipstr>\n' +
    '  <endipstr>127.0.0.1</endipstr>'),
};

let run, page, main, dnsmasq;

const win = () => page.locator('section.win[data-procedure="DNSQueue"]');
const field = (use) => win().locator(`[data-use="${use}"]`);
// What the operator sees of the list: the header's cells and each row's that show with a width,
// hidden columns left out.
const header = () => field('?DNSLISTBOX').locator('thead tr').evaluate((tr) => [...tr.cells]
  .filter((c) => c.checkVisibility({ visibilityProperty: true }) && c.offsetWidth > 1)
  .map((c) => c.textContent));
const rows = () => field('?DNSLISTBOX').locator('tbody tr').evaluateAll((trs) => trs.map((tr) =>
  [...tr.cells].filter((c) => c.checkVisibility({ visibilityProperty: true }) && c.offsetWidth > 1)
    .map((c) => c.textContent)));

// A query for best.test's exchangers, until dnsmasq answers (bounded).
async function dnsmasqAnswers() {
  const query = Buffer.from('000101000001000000000000046265737404746573740000' + '0f0001', 'hex');
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    const socket = dgram.createSocket('udp4');
    const answered = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 200);
      socket.on('message', () => { clearTimeout(timer); resolve(true); });
      socket.on('error', () => { clearTimeout(timer); resolve(false); });
      socket.send(query, 53, DNS);
    });
    socket.close();
    if (answered) return;
    if (dnsmasq.exitCode !== null) break;
  }
  assert.fail('dnsmasq did not answer');
}

before(async () => {
  const args = ['--keep-in-foreground', '--conf-file=/dev/null', '--no-resolv', '--no-hosts',
    `--listen-address=${DNS}`, '--bind-interfaces', '--port=53', '--pid-file=', '--local=/test/',
    '--mx-host=best.test,mx1.best.test,10', '--mx-host=best.test,mx2.best.test,20',
    '--host-record=mx1.best.test,127.0.0.2', '--host-record=mx2.best.test,127.0.0.3'];
  if (process.getuid() === 0) args.push('--user=root', '--group=root');
  dnsmasq = spawn('dnsmasq', args, { stdio: 'ignore' });
  await dnsmasqAnswers();
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-dnscache-', ['SMTP', 'POP3']);
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
  if (dnsmasq) dnsmasq.kill();
});

// Chooses Tools > `use`, or Tools > `sub` > `use`.
async function menu(use, sub) {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  if (sub) await main.locator(`.menu-item[data-use="${sub}"]`).hover();
  await main.locator(`.menu-item[data-use="${use}"]`).click();
}

test('the window lists the answer of a direct send and counts its records', async () => {
  await menu('?TOOLSVIEWDNSMXLOOKUPS', '?TOOLSADVANCED');
  await win().waitFor();
  assert.equal(await win().locator('.titlebar .title').textContent(), 'Devev Udizev - DNS - MX Info');
  assert.equal(await field('?RECORDCOUNT').textContent(), 'Record Count');
  assert.deepEqual(await header(), ['Domain', 'Q', 'A', 'TTL', 'MX Pref', 'MX Exchange', 'IP']);
  // Nothing looked up yet: the count of an empty cache at the first tick.
  await waitPage(page, 'the count shows', () => document.querySelector(
    'section.win[data-procedure="DNSQueue"] [data-use="?RECORDCOUNT"]').textContent === '0 records');
  assert.deepEqual(await rows(), []);
  await screenshot(win(), 'dns-cache-1-empty');

  // A message for best.test, sent now: its exchangers are looked up (nobody takes the mail).
  assert.deepEqual(peer('send', run.ports.SMTP, 'alice@example.org', 'bob@best.test', 'Direct'),
    { ok: true });
  await menu('?TOOLSSENDNOW');
  const sendLog = () => main.locator('[data-use="?LISTSENDLOG"] tbody tr').allTextContents();
  try {
    await withTimeout((async () => {
      while (!(await sendLog()).some((row) => /Finished: /.test(row)))
        await new Promise((r) => setTimeout(r, 100));
    })(), WAIT, 'the send run finished');
  } catch (e) {
    assert.fail(`${e.message}; the Sending Log shows:\n${(await sendLog()).join('\n')}`);
  }
  // The main window's summary of the run fits its place.
  await waitPage(page, 'the send summary shows', () => /^Last\s+send\s+-.*\(\d+ emails? sent/.test(
    document.querySelector('section.win[data-procedure="Main"] [data-use="?STATUSSEND"]')?.textContent));
  await screenshot(main, 'dns-cache-main-status');

  // The copy is taken on Refresh; its count shows within three seconds.
  await field('?BUTTONREFRESH').click();
  await waitPage(page, 'the answer is listed', () => document.querySelectorAll(
    'section.win[data-procedure="DNSQueue"] [data-use="?DNSLISTBOX"] tbody tr').length > 0);
  const got = await rows();
  const mx = got.filter((r) => r[2] === '1').map((r) => [r[0], r[4], r[5]]);
  assert.deepEqual(mx, [['best.test', '10', 'mx1.best.test'], ['best.test', '20', 'mx2.best.test']]);
  assert.deepEqual(got[0].slice(0, 3), ['best.test', '1', '0'], 'the question comes first');
  await waitPage(page, 'the new count shows', ([n]) => document.querySelector(
    'section.win[data-procedure="DNSQueue"] [data-use="?RECORDCOUNT"]').textContent === `${n} records`,
  [got.length]);
  await screenshot(win(), 'dns-cache-2-answer');
  await assertNothingRefused(run.browser);

  await field('?BUTTONCLOSE').click();
  await win().waitFor({ state: 'detached' });
});
