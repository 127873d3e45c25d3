// The mail-client set-up wizard in headless Chromium against the real program (argument 1:
// mailserver), as an administrator uses Tools > Wizards > Email Client Setup Wizard: every page
// walked, the first mailbox shown as it opens, another chosen and the first again, Copy pressed
// and the clipboard read in the page; then Python's
// smtplib and poplib use the IP address, user and password it gave against the running server.
//
// The test runs in a network namespace of its own, where this machine has two addresses on two
// networks, 192.168.1.20 and 10.0.5.1 (on its loopback), and a host name that resolves to none:
// the wizard shows both and asks for one of them. The servers listen on every address and the
// POP filter allows what the README's Quick start says: this machine through 127.0.0.1 and the
// office's network (192.168.1.0 to 192.168.1.255). A mail program on this machine fetches
// through the first address the wizard gave, and is refused through the other until that one
// is allowed alone too, as the Quick start says for such a machine.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { execFileSync, spawnSync } from 'node:child_process';
import { cannotRun } from './node_version.mjs';

const ADDRESSES = ['192.168.1.20', '10.0.5.1'];

if (process.env.CLIENT_WIZARD_NETNS !== '1') {
  const flag = process.getuid() === 0 ? '-nu' : '-rnu';
  const probe = spawnSync('unshare', [flag, 'true']);
  if (probe.error || probe.status !== 0) cannotRun(`no network namespace: ${probe.stderr || probe.error}`);
  const r = spawnSync('unshare', [flag, process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, CLIENT_WIZARD_NETNS: '1' } });
  process.exit(r.status === null ? 1 : r.status);
}
for (const args of [['link', 'set', 'lo', 'up'], ...ADDRESSES.map((a) => ['addr', 'add', `${a}/32`, 'dev', 'lo'])])
  execFileSync('ip', args);
execFileSync('hostname', ['clientwiz.invalid']);

// Loaded only inside the namespace.
const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { assertNothingRefused, firstConfiguration, ITEM, loadChromium, peer, screenshot, waitPage } =
  await import('./harness.mjs');
const { restartOnDataFolder, startOnDataFolder, stopOnDataFolder } = await import('./options_window.mjs');
const { stopProgram } = await import('./harness.mjs');
const { default: fs } = await import('node:fs');
const { default: path } = await import('node:path');

const chromium = await loadChromium();
const PASSWORD = 'a long password';
const EVERY = '0.0.0.0';  // the servers listen on every address, as in the Quick start

const base = firstConfiguration('  <sendtype>1</sendtype>');
const FILES = {
  ...base,
  'Options.xml': base['Options.xml'].replaceAll('>127.0.0.1<', `>${EVERY}<`),
  'MailBoxes.xml': `<?xml version="1.0"?>\n<queue>\n${[['alice', PASSWORD], ['bob', 'bobs-pw']]
    .map(([n, p]) => `<item>\n  <mailboxname>${n}</mailboxname>\n  <password>${p}</password>\n</item>\n`)
    .join('')}</queue>\n`,
  'Domains.xml': ITEM('  <domain>example.org</domain>'),
  'IpRulesPOP.xml': allowed([['127.0.0.1', '127.255.255.255'], ['192.168.1.0', '192.168.1.255']]),
};

// The POP filter's file allowing each range [from, to].
function allowed(ranges) {
  return `<?xml version="1.0"?>\n<queue>\n${ranges.map(([from, to]) => '<item>\n  <allowstr>Allowed</allowstr>\n' +
    `  <startipstr>${from}</startipstr>\n  <endipstr>${to}</endipstr>\n</item>\n`).join('')}</queue>\n`;
}

let run, page, main;

const wizard = () => page.locator('section.win[data-procedure="Wizard_EmailClientSetup"]');
const field = (use) => wizard().locator(`[data-use="${use}"]`);

// Waits until the wizard shows its page `n` (a control of it is shown, with every picture
// loaded) and keeps a picture of it.
async function onPage(n, use, shot) {
  await waitPage(page, `page ${n} shows`, ([u]) => {
    const win = document.querySelector('section.win[data-procedure="Wizard_EmailClientSetup"]');
    const c = win && win.querySelector(`[data-use="${u}"]`);
    return c && c.offsetParent !== null &&
      [...win.querySelectorAll('img')].every((i) => i.offsetParent === null || i.naturalWidth > 0);
  }, [use]);
  await screenshot(wizard(), `client-wizard-${shot}`);
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-clientwiz-', ['SMTP', 'POP3'], EVERY);
  ({ page, main } = run);
  await run.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: run.program.origin });
});

after(async () => {
  await stopOnDataFolder(run);
});

test('the wizard walks its pages and Copy gives what a mail program needs to log in', async () => {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  // A click on a submenu opens it (and keeps the menu open), as hovering does.
  await main.locator('.menu-item[data-use="?TOOLSWIZARDS"]').click();
  assert.equal(await main.locator('.menu-top[data-use="?TOOLS"]').getAttribute('class'), 'menu-top open');
  await main.locator('.menu-item[data-use="?TOOLSEMAILCLIENTSETUPWIZARD"]').click();
  await wizard().waitFor();
  assert.equal(await wizard().locator('.titlebar .title').textContent(),
    'Email Client Wizard for the Devev Udizev');
  // Pages without tab headers; the introduction first, without Back and Copy.
  assert.equal(await field('?SheetWholeLot').locator('.tabstrip').isHidden(), true);
  await onPage(1, '?EmailClient', '1-intro');
  assert.equal(await field('?BackButton').isDisabled(), true);
  assert.equal(await field('?CopyButton').isHidden(), true);
  // The outbox is no mailbox to log in to. The list opens on the first mailbox, never blank, and
  // the pages show its name.
  assert.deepEqual(await field('?ComboMailBoxName').locator('option').allTextContents(), ['alice', 'bob']);
  assert.equal(await field('?ComboMailBoxName').inputValue(), 'alice');
  assert.equal(await field('?OTHERMAILBOX').inputValue(), 'alice');
  await field('?ComboMailBoxName').selectOption('bob');
  await waitPage(page, 'bob is shown', () => document.querySelector(
    'section.win[data-procedure="Wizard_EmailClientSetup"] [data-use="?OTHERMAILBOX"]').value === 'bob');
  await field('?ComboMailBoxName').selectOption('alice');

  // Each mail program's page, and Back to the introduction.
  const pages = [[1, 2, '?OEPicture', '2-outlook-express'], [2, 3, '?OPicture', '3-outlook'],
    [3, 4, '?OTHERIP', '4-other']];
  for (const [program, n, use, shot] of pages) {
    await field(`?EmailClient:Radio${program}`).check();
    await field('?NextButton').click();
    await onPage(n, use, shot);
    // The page's buttons may show a moment after its controls.
    await field('?CopyButton').waitFor({ state: 'visible' });
    await waitPage(page, 'Next is off', () => document.querySelector(
      'section.win[data-procedure="Wizard_EmailClientSetup"] [data-use="?NextButton"]').disabled);
    if (n !== 4) {
      await field('?BackButton').click();
      await onPage(1, '?EmailClient', '1-intro');
      await field('?CopyButton').waitFor({ state: 'hidden' });
    }
  }
  // Two addresses: the page asks for just one.
  assert.match(await field('?OTHERIPPROMPT').textContent(),
    /\(Please use just one of the following IP addresses\)$/);
  assert.equal(await field('?OTHERIP').inputValue(), ADDRESSES.join(' '));
  assert.equal(await field('?OTHERMAILBOX').inputValue(), 'alice');
  // The ports the servers really listen on (this run's, not the usual 25 and 110), and that
  // sending needs no login here.
  const port = (name) => run.program.output().match(new RegExp(`${name} server listening on [0-9.]+:(\\d+)`))[1];
  assert.equal(await field('?OTHERPORTS').textContent(),
    `Outgoing mail (SMTP) server port: ${port('SMTP')}\r\nIncoming mail (POP3) server port: ${port('POP3')}\r\n` +
    'Sending needs no login (this server\'s IP filter decides who may send).');
  // The password is masked and never in the page.
  assert.equal(await field('?OTHERPASSWORD').getAttribute('type'), 'password');
  assert.equal(await field('?OTHERPASSWORD').inputValue(), '');
  assert.equal((await page.content()).includes(PASSWORD), false);

  // The page takes the text from the program, then writes it to the clipboard.
  const taken = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/clipboard');
  await field('?CopyButton').click();
  assert.equal((await taken).status(), 200);
  const copied = await page.evaluate(async () => {
    for (let i = 0; i < 50; i++) {
      const text = await navigator.clipboard.readText();
      if (text) return text;
      await new Promise((r) => setTimeout(r, 100));
    }
    return '';
  });
  assert.equal(copied, `IP: ${ADDRESSES.join(' ')}\r\nUser: alice\r\nPassword: ${PASSWORD}\r\n`);
  await assertNothingRefused(run.browser);

  // What the clipboard gave, in Python's own mail clients on this machine, through each of the
  // addresses (a mail program here connects from the one it uses).
  const [, ips, user, password] = copied.match(/^IP: (.*)\r\nUser: (.*)\r\nPassword: (.*)\r\n$/);
  const [office, other] = ips.split(' ');
  const subjects = [];
  for (const ip of [office, other]) {
    subjects.push(`Set up through ${ip}`);
    assert.deepEqual(peer('send', `${ip}:${run.ports.SMTP}`, 'carol@example.com', `${user}@example.org`,
      subjects.at(-1)), { ok: true }, ip);
  }
  assert.deepEqual(peer('pop', `${office}:${run.ports.POP3}`, user, password), { ok: true, subjects });
  assert.equal(peer('pop', `${other}:${run.ports.POP3}`, user, password).ok, false);

  await field('?Close').click();
  await wizard().waitFor({ state: 'detached' });

  // The other address allowed alone (written while the program is stopped).
  stopProgram(run.program);
  await run.program.exited;
  fs.writeFileSync(path.join(run.data, 'IpRulesPOP.xml'),
    allowed([['127.0.0.1', '127.255.255.255'], ['192.168.1.0', '192.168.1.255'], [other, other]]));
  await restartOnDataFolder(run, chromium, process.argv[2], ['SMTP', 'POP3'], EVERY);
  assert.deepEqual(peer('pop', `${other}:${run.ports.POP3}`, user, password), { ok: true, subjects });
});
