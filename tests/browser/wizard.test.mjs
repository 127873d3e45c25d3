// The configuration wizard in headless Chromium against the real program (argument 1:
// mailserver), as a new administrator meets it: the program started on an empty data folder
// opens the wizard by itself; every page is walked with Next and Back (the pages the choices
// leave out are skipped), a wrong mailbox name is refused, and Save commits the answers. Then
// Python's smtplib and poplib show that the server serves the new mailbox at once, with no file
// written by the test. Last, Cancel on each page leaves every file of the data folder as it was.
//
// A first start listens on every address, so the test runs in a network namespace of its own
// (only its loopback). Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { ownNetworkNamespace } from './netns.mjs';

ownNetworkNamespace();

// Loaded only inside the namespace.
const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { default: fs } = await import('node:fs');
const { default: os } = await import('node:os');
const { default: path } = await import('node:path');
const {
  assertNothingRefused, loadChromium, openBrowser, peer, screenshot, startProgram, stopProgram,
  waitPage, withTimeout,
  chooseTab,
} = await import('./harness.mjs');

const chromium = await loadChromium();
const PASSWORD = 'Alice 7 Secret';

let work, data, program, browser, page;
const ports = {};

const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);
const wizard = () => windowOf('Wizard');
const field = (use) => wizard().locator(`[data-use="${use}"]`);

// Every file below the data folder with its bytes, but for what the running server writes by
// itself: its logs, statistics, information record, tables and lock.
function dataFiles() {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      const rel = path.relative(data, p);
      if (e.isDirectory()) {
        out[`${rel}/`] = '';
        if (rel !== 'Logs') walk(p);
      } else if (!/^(Stats|Info)\.xml$|\.tps$|\.lock$/.test(rel)) {
        out[rel] = fs.readFileSync(p).toString('latin1');
      }
    }
  };
  walk(data);
  return out;
}

// Waits until the wizard shows page `n` (its heading is shown) and keeps a picture of it, once
// its controls are checked to be drawn well.
async function onPage(n, heading, shot) {
  await waitPage(page, `page ${n} (${heading}) shows`, ([h]) => {
    const win = document.querySelector('section.win[data-procedure="Wizard"]');
    return !!win && [...win.querySelectorAll('.c-string')].some((e) =>
      e.offsetParent !== null && e.textContent.trim() === h);
  }, [heading]);
  if (shot) await screenshot(wizard(), `wizard-${String(n).padStart(2, '0')}-${shot}`);
}

async function next(n, heading, shot) {
  await field('?NextButton').click();
  await onPage(n, heading, shot);
}

async function back(n, heading) {
  await field('?BackButton').click();
  await onPage(n, heading);
}

// Opens a property dialog with a button of the wizard.
async function dialog(button, procedure) {
  await field(button).click();
  const d = windowOf(procedure);
  await d.waitFor();
  return d;
}

async function pressOk(d) {
  await d.locator('[data-use="?ButtonOK"]').click();
  await d.waitFor({ state: 'detached' });
}

const rows = async (use) => (await field(use).locator('tbody tr').allTextContents()).map((t) => t.trim());

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-wizard-'));
  data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  program = await startProgram(process.argv[2], ['/console=0', '/smtpport=0', '/popport=0',
    `/data=${data}`], { cwd: work });
  const listening = (name) => new RegExp(`${name} server listening on 0\\.0\\.0\\.0:(\\d+)`);
  await withTimeout((async () => {
    while (!['SMTP', 'POP3'].every((name) => listening(name).test(program.output())))
      await new Promise((r) => setTimeout(r, 50));
  })(), 20000, 'SMTP and POP3 listening');
  for (const name of ['SMTP', 'POP3']) ports[name] = Number(program.output().match(listening(name))[1]);
  browser = await openBrowser(chromium);
  page = browser.page;
  await page.goto(program.address);
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the first start opens the wizard, whose pages set up a server that serves mail at once', async () => {
  // Nothing is configured yet: the wizard opens by itself, over the main window. The tip of the
  // day waits until it has closed.
  await wizard().waitFor();
  const tip = windowOf('TipOfTheDay');
  assert.equal(await tip.count(), 0);
  assert.equal(await wizard().locator('.titlebar .title').textContent(),
    'Tarnbeck Devev Udizev - Configuration Wizard');
  assert.equal(await field('?TabWholeLot').locator('.tabstrip').isHidden(), true);
  await onPage(1, 'Configuration Wizard', 'setup');
  assert.match(await field('?VERSION').textContent(), /^Version .+ \(build \d+\)$/);
  assert.equal(await field('?BackButton').isDisabled(), true);
  assert.equal(await field('?FinishButton').textContent(), 'Finish');
  await next(2, 'Introduction - What is an Devev Udizev?', 'introduction');

  // Dial-up shows its three pages; a permanent connection skips them both ways.
  await next(3, 'Internet Access', 'internet-access');
  await field('?ConnectionType:Radio2').check();
  await next(4, 'Dial-Up Configuration', 'dial-up');
  assert.equal(await field('?GROUPDIALUP').isVisible(), true);
  assert.deepEqual(await field('?ComboDunEntries').locator('option').allTextContents(), []);
  await next(5, 'Schedule', 'schedule');
  await field('?ScheduleType:Radio2').check();
  await next(6, 'Schedule Configuration', 'schedule-times');
  await back(5, 'Schedule');
  await field('?ScheduleType:Radio1').check();
  await next(7, 'Postmaster');
  await back(5, 'Schedule');
  await back(4, 'Dial-Up Configuration');
  await back(3, 'Internet Access');
  await field('?ConnectionType:Radio1').check();
  await next(7, 'Postmaster');
  await back(3, 'Internet Access');
  await next(7, 'Postmaster');

  // An address that is none is refused at Save: the wizard comes back to this page, which says
  // so, with the caret in the address and what was typed kept.
  await field('?DupOptions:PostMasterEmail').fill('postmaster at example');
  await field('?DupOptions:PostMasterEmail').press('Tab');
  await field('?FinishButton').click();
  await onPage(16, 'Ready to Save');
  await field('?FinishButton').click();
  await onPage(7, 'Postmaster');
  await waitPage(page, 'the address is refused on its page', () => document.querySelector(
    'section.win[data-procedure="Wizard"] [data-use="?RefusedEntry"]')?.textContent ===
    'Please enter the postmaster\'s address, such as postmaster@example.org');
  await waitPage(page, 'the caret is in the address', () =>
    document.activeElement?.dataset.use === '?DupOptions:PostMasterEmail');
  assert.equal(await field('?DupOptions:PostMasterEmail').inputValue(), 'postmaster at example');
  await screenshot(wizard(), 'wizard-postmaster-refused');
  assert.equal(fs.existsSync(path.join(data, 'Options.xml')) &&
    /postmaster at example/.test(fs.readFileSync(path.join(data, 'Options.xml'), 'latin1')), false);

  // The description follows the address typed.
  await field('?DupOptions:PostMasterEmail').fill('postmaster@example.org');
  await field('?DupOptions:PostMasterEmail').press('Tab');
  await waitPage(page, 'the description follows the address', () =>
    document.querySelector('section.win[data-procedure="Wizard"] [data-use="?DupOptions:PostMasterName"]')
      .value === 'postmaster@example.org');
  await onPage(7, 'Postmaster', 'postmaster');

  // Direct sending asks for DNS servers; one on this machine's loopback.
  await next(8, 'Sending Emails', 'sending');
  await field('?SendType:Radio2').check();
  await next(9, 'Sending Configuration');
  assert.equal(await field('?GROUPRELAYSERVER').isHidden(), true);
  let d = await dialog('?DNSNew', 'UpdateDNS');
  await d.locator('[data-use="?DNSServer"]').fill('127.0.0.1');
  await pressOk(d);
  await waitPage(page, 'the DNS server is listed', () =>
    document.querySelector('[data-use="?DNSqList"] tbody tr')?.textContent.trim() === '127.0.0.1');
  await onPage(9, 'Sending Configuration', 'sending-dns');

  // Collecting shows its page; not collecting skips it.
  await next(10, 'Collecting Email', 'collecting');
  await field('?CollectType:Radio2').check();
  await next(11, 'Collecting Emails', 'collect-accounts');
  await back(10, 'Collecting Email');
  await field('?CollectType:Radio1').check();
  await next(12, 'Domain Configuration');
  await back(10, 'Collecting Email');
  await next(12, 'Domain Configuration');

  // The new domain's field holds a prompt: the caret is in it at once, and what is typed
  // replaces the prompt. A domain that cannot be one keeps the dialog open with the reason and
  // what was typed.
  d = await dialog('?DomNew', 'UpdateDomain');
  // A dialog opens centred over the window it belongs to, not beside it.
  {
    const [box, owner] = [await d.boundingBox(), await windowOf('Wizard').boundingBox()];
    assert.ok(Math.abs((box.x + box.width / 2) - (owner.x + owner.width / 2)) < 2, 'centred across');
    assert.ok(box.y > owner.y && box.y + box.height < owner.y + owner.height, 'within the wizard');
    await screenshot(page, 'wizard-dialog-over-wizard');
  }
  const domainField = d.locator('[data-use="?Domain"]');
  await waitPage(page, 'the caret is in the domain field with its prompt selected', () => {
    const e = document.activeElement;
    return e?.dataset.use === '?Domain' && e.value === '<Enter domain>' &&
      e.selectionStart === 0 && e.selectionEnd === e.value.length;
  });
  await screenshot(d, 'wizard-domain-dialog');
  await page.keyboard.type('example org');
  assert.equal(await domainField.inputValue(), 'example org');
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage(page, 'the refused domain keeps the dialog open with the reason', () =>
    document.querySelector('section.win[data-procedure="UpdateDomain"] [data-use="?RefusedEntry"]')
      ?.textContent === 'Please enter a valid domain, such as example.com');
  assert.equal(await domainField.inputValue(), 'example org');
  // The caret is back in the field, its text selected, to be typed again.
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-use]')?.dataset.use), '?Domain');
  await screenshot(d, 'wizard-domain-refused');
  await domainField.fill('Example.ORG');
  await pressOk(d);
  await waitPage(page, 'the domain is listed', () =>
    document.querySelector('[data-use="?DomainsqList"] tbody tr')?.textContent.trim() === 'example.org');
  await onPage(12, 'Domain Configuration', 'domains');

  // A name with a blank is refused in the dialog, which keeps what was typed and says what a
  // name may hold; a good one is listed after the outbox and gets the postmaster alias.
  await next(13, 'Mail Box Configuration');
  d = await dialog('?MailBoxesNew', 'UpdateMailBox');
  await d.locator('[data-use="?MailBoxName"]').fill('alice smith');
  await d.locator('[data-use="?Password"]').fill(PASSWORD);
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage(page, 'the name is refused in the dialog', () =>
    document.querySelector('section.win[data-procedure="UpdateMailBox"] [data-use="?RefusedEntry"]')
      ?.textContent.startsWith('Please use a valid name: letters, digits'));
  assert.equal(await d.locator('[data-use="?MailBoxName"]').inputValue(), 'alice smith');
  // The password stays with the program (it never comes back to the page): dots say it is set.
  assert.equal(await d.locator('[data-use="?Password"] input, input[data-use="?Password"]').first()
    .getAttribute('placeholder'), '\u2022'.repeat(8));
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-use]')?.dataset.use), '?MailBoxName');
  assert.deepEqual(await rows('?MailBoxesqList'), ['outbox']);
  await screenshot(d, 'wizard-mailbox-refused');
  await d.locator('[data-use="?MailBoxName"]').fill('Alice');
  await pressOk(d);
  await waitPage(page, 'alice is listed after the outbox', () =>
    document.querySelectorAll('[data-use="?MailBoxesqList"] tbody tr')[1]?.textContent.trim() === 'alice');
  await onPage(13, 'Mail Box Configuration', 'mailboxes');

  await next(14, 'Alias Configuration', 'aliases');
  assert.deepEqual(await rows('?AliasesqList'), ['postmasteralice']);
  // An alias without its name is refused in the dialog, the caret in the alias field.
  d = await dialog('?AliasesNew', 'UpdateAlias');
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage(page, 'the blank alias is refused in the dialog', () =>
    document.querySelector('section.win[data-procedure="UpdateAlias"] [data-use="?RefusedEntry"]')
      ?.textContent.startsWith('Please enter a valid alias: '));
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-use]')?.dataset.use), '?Alias');
  await screenshot(d, 'wizard-alias-refused');
  // Nor is an alias with blanks in it, which is no name and no address: the dialog keeps it.
  await d.locator('[data-use="?Alias"]').fill('info at example');
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage(page, 'the alias with blanks is refused in the dialog', () =>
    document.querySelector('section.win[data-procedure="UpdateAlias"] [data-use="?RefusedEntry"]')
      ?.textContent.startsWith('Please enter a valid alias: '));
  await waitPage(page, 'the caret is in the alias', () =>
    document.activeElement?.closest('[data-use]')?.dataset.use === '?Alias');
  assert.equal(await d.locator('[data-use="?Alias"]').inputValue(), 'info at example');
  await screenshot(d, 'wizard-alias-blanks-refused');
  await d.locator('[data-use="?ButtonCancel"]').click();
  await d.waitFor({ state: 'detached' });
  assert.deepEqual(await rows('?AliasesqList'), ['postmasteralice']);

  // The POP server blocks by default: mail programs on this machine are let in.
  await next(15, 'Privacy Configuration', 'ip-filter-smtp');
  assert.equal(await field('?SMTPIPqList').locator('th').first().getAttribute('title'),
    '0 = Allowed, 1 = Disallowed');
  await chooseTab(field('?SHEETIPFILTER').locator('.tab', { hasText: 'POP Server' }));
  await field('?POPIPqList').waitFor({ state: 'visible' });
  d = await dialog('?POPIPNew', 'UpdateIPFilter');
  assert.equal(await d.locator('[data-use="?AllowCombo"] option:checked').textContent(), 'Allowed');
  await d.locator('[data-use="?gmd:StartIP"]').fill('127.0.0.1');
  // Without its end the rule is refused in the dialog, which keeps what was typed.
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage(page, 'the rule without an end is refused in its dialog', () =>
    /^The end address "" is not an IP address/.test(document.querySelector(
      'section.win[data-procedure="UpdateIPFilter"] [data-use="?RefusedEntry"]')?.textContent));
  assert.equal(await d.locator('[data-use="?gmd:StartIP"]').inputValue(), '127.0.0.1');
  await screenshot(d, 'wizard-ip-rule-refused');
  await d.locator('[data-use="?gmd:EndIP"]').fill('127.255.255.255');
  await pressOk(d);
  await waitPage(page, 'the exception is listed', () =>
    document.querySelector('[data-use="?POPIPqList"] tbody tr')?.textContent.trim() ===
      'Allowed127.0.0.1127.255.255.255');
  await onPage(15, 'Privacy Configuration', 'ip-filter-pop');

  // Nothing of the options reached the files before Save.
  assert.doesNotMatch(fs.readFileSync(path.join(data, 'Options.xml'), 'latin1'), /example\.org/);
  await next(16, 'Ready to Save', 'save');
  assert.equal(await field('?FinishButton').textContent(), 'Save');
  assert.equal(await field('?NextButton').isDisabled(), true);
  await field('?FinishButton').click();
  await wizard().waitFor({ state: 'detached' });
  await tip.waitFor();
  await tip.locator('[data-use="?Close"]').click();
  await tip.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);

  const options = fs.readFileSync(path.join(data, 'Options.xml'), 'latin1');
  assert.match(options, /<postmasteremail>postmaster@example\.org<\/postmasteremail>/);
  assert.match(options, /<sendtype>2<\/sendtype>/);
  assert.match(fs.readFileSync(path.join(data, 'Domains.xml'), 'latin1'), /<domain>example\.org<\/domain>/);
  assert.doesNotMatch(program.output(), new RegExp(PASSWORD), 'the password is in no log');

  assert.deepEqual(peer('send', ports.SMTP, 'carol@example.com', 'alice@example.org', 'Welcome'),
    { ok: true });
  assert.deepEqual(peer('send', ports.SMTP, 'carol@example.com', 'postmaster@example.org', 'To the postmaster'),
    { ok: true });
  assert.deepEqual(peer('pop', ports.POP3, 'alice', PASSWORD),
    { ok: true, subjects: ['Welcome', 'To the postmaster'] });
});

// Cancel on the first and the last page, and on each page right after one where something was
// changed; every page is passed on the way.
test('Cancel on any page leaves every file of the data folder as it was', async () => {
  const main = windowOf('Main');
  if (!(await main.isVisible())) await page.locator('#tray').click();
  await main.waitFor();
  const before = dataFiles();
  // Dial-up, the schedule, relay sending and collecting: every page is on the way.
  const headings = ['Configuration Wizard', 'Introduction - What is an Devev Udizev?',
    'Internet Access', 'Dial-Up Configuration', 'Schedule', 'Schedule Configuration', 'Postmaster',
    'Sending Emails', 'Sending Configuration', 'Collecting Email', 'Collecting Emails',
    'Domain Configuration', 'Mail Box Configuration', 'Alias Configuration',
    'Privacy Configuration', 'Ready to Save'];
  for (const last of [1, 4, 6, 8, 9, 11, 13, 16]) {
    await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
    await main.locator('.menu-item[data-use="?TOOLSWIZARDS"]').hover();
    await main.locator('.menu-item[data-use="?TOOLSWIZARD"]').click();
    await wizard().waitFor();
    await onPage(1, headings[0]);
    for (let n = 2; n <= last; n++) {
      // Changes on the way, none of which may reach a file.
      if (n === 4) await field('?ConnectionType:Radio2').check();
      if (n === 6) await field('?ScheduleType:Radio2').check();
      if (n === 8) await field('?DupOptions:PostMasterEmail').fill('someone@example.net');
      if (n === 9) await field('?SendType:Radio3').check();
      if (n === 11) await field('?CollectType:Radio2').check();
      if (n === 13) {
        const d = await dialog('?DomNew', 'UpdateDomain');
        await d.locator('[data-use="?Domain"]').fill('cancelled.example');
        await pressOk(d);
      }
      await next(n, headings[n - 1]);
    }
    await field('?Cancel').click();
    await wizard().waitFor({ state: 'detached' });
    if (last === 1) {
      // The first opening after the first Save adds the files the Save made to the day's
      // backup, which the start took before they existed; those it held stay as they were.
      const now = dataFiles();
      // The newest day's folder: past midnight the opening takes a new day's backup whole.
      const day = Object.keys(now).filter((k) => /^Backup\/Backup \d{4} \d\d \d\d\/$/.test(k))
        .sort().pop();
      for (const name of ['Options.xml', 'MailBoxes.xml', 'Domains.xml', 'Aliases.xml']) {
        assert.ok(`${day}${name}` in now, `the backup holds ${name}`);
        if (`${day}${name}` in before) assert.equal(now[`${day}${name}`], before[`${day}${name}`]);
      }
      for (const [k, v] of Object.entries(now)) if (k.startsWith('Backup/')) before[k] = v;
    }
    assert.deepEqual(dataFiles(), before, `Cancel on page ${last}`);
  }
  await assertNothingRefused(browser);
});
