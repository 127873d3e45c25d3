// The real program (argument 1: mailserver) started as the README's Quick start says, with the
// switches of its scripts/run line in a folder of its own, in headless Chromium: Tools > Wizards >
// Check Server opens on the ports the servers use in this run (the switches', not the options')
// and both checks reach them; a relay that cannot be reached and a 400-character user name the
// SMTP server logs leave every column of the Sending Log and of the SMTP Server Log at the width
// the window gives it, in line with its header, the long text cut with an ellipsis and shown
// whole under the pointer; widened by the operator, the window shows every column whole.
//
// The switches give fixed ports and the servers listen on every address, so the test runs in a
// network namespace of its own (only its loopback). Exit code 77 (skipped) when this cannot run
// here (see harness.mjs).
import { ownNetworkNamespace } from './netns.mjs';

ownNetworkNamespace();
// Loaded only inside the namespace.
const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { default: fs } = await import('node:fs');
const { default: net } = await import('node:net');
const { default: os } = await import('node:os');
const { default: path } = await import('node:path');
const {
  ITEM, assertNothingRefused, chooseTab, loadChromium, openBrowser, peer, screenshot, startProgram,
  stopProgram, waitPage, withTimeout,
} = await import('./harness.mjs');

const chromium = await loadChromium();
const README = new URL('../../README.md', import.meta.url).pathname;
const RELAY = 2599;  // where nothing listens
const SX = 1.75;     // pixels per dialog unit across (console/web/render.js)
// The columns' widths (dialog units) the main window gives its two log lists.
const COLUMNS = {
  '?LISTSENDLOG': [['Date', 60], ['Time', 46], ['Thread', 38], ['Text', 200], ['From', 80],
    ['To', 80], ['Email', 32], ['Server', 80], ['IP', 60]],
  '?GSMTPSERVERLOG': [['Date', 60], ['Time', 46], ['Text', 220], ['IP', 60], ['From', 80],
    ['To', 80]],
};

// The switches of the Quick start's scripts/run line.
function quickStartSwitches() {
  const text = fs.readFileSync(README, 'utf8');
  const start = text.indexOf('## Quick start');
  const section = text.slice(start, text.indexOf('\n## ', start + 1));
  const m = section.match(/^ {4}scripts\/run((?: \/\S+)*)\s*$/m);
  assert.ok(m, 'the Quick start\'s scripts/run line');
  return m[1].trim().split(/\s+/);
}
const SWITCHES = quickStartSwitches();
const portOf = (name) => Number(SWITCHES.find((s) => s.startsWith(`${name}=`))?.split('=')[1]);
const PORTS = { SMTP: portOf('/smtpport'), POP3: portOf('/popport') };

// What the wizard writes for the Quick start's answers (the options' own ports, 25 and 110),
// with a relay on loopback where nothing listens, SMTP AUTH, and relaying allowed from loopback.
const FILES = {
  'Options.xml': `<?xml version="1.0"?>
<group>
<data>
  <postmastername>Postmaster</postmastername>
  <postmasteremail>postmaster@example.test</postmasteremail>
  <connectiontype>1</connectiontype>
  <sendtype>3</sendtype>
  <sendrelayserver>127.0.0.1</sendrelayserver>
  <sendrelayport>${RELAY}</sendrelayport>
  <smtpauth>1</smtpauth>
  <collecttype>1</collecttype>
  <tipsdisabled>1</tipsdisabled>
  <wizarddontload>1</wizarddontload>
</data>
</group>
`,
  'Domains.xml': ITEM('  <domain>example.test</domain>'),
  'MailBoxes.xml': ITEM('  <mailboxname>alice</mailboxname>\n  <password>a long password</password>'),
  'IpRulesPOP.xml': ITEM('  <allowstr>Allowed</allowstr>\n  <startipstr>127.0.0.1</startipstr>\n' +
    '  <endipstr>127.255.255.255</endipstr>'),
  'IpRulesSMTP.xml': ITEM('  <allowstr>Allow Relaying</allowstr>\n  <startipstr>127.0.0.1</startipstr>\n' +
    '  <endipstr>127.255.255.255</endipstr>'),
};

let work, program, browser, page, main;

const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-quick-start-'));
  const data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(data, name), text);
  program = await startProgram(process.argv[2], SWITCHES, { cwd: work });
  const listening = (name) => new RegExp(`${name} server listening on 0\\.0\\.0\\.0:${PORTS[name]}\\n`);
  await withTimeout((async () => {
    while (!['SMTP', 'POP3'].every((name) => listening(name).test(program.output())))
      await new Promise((r) => setTimeout(r, 50));
  })(), 20000, 'SMTP and POP3 listening on the Quick start\'s ports');
  browser = await openBrowser(chromium);
  page = browser.page;
  main = windowOf('Main');
  await page.goto(program.address);
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await page.locator('#tray').click();
  await main.waitFor();
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('Check Server opens on the ports this run\'s servers use, and both answer', async () => {
  assert.deepEqual(PORTS, { SMTP: 2525, POP3: 2110 }, 'the Quick start\'s ports');
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSWIZARDS"]').hover();
  await main.locator('.menu-item[data-use="?TOOLSWIZARDSCHECKSERVER"]').click();
  const win = windowOf('CheckServer');
  await win.waitFor();
  const field = (use) => win.locator(`[data-use="${use}"]`);
  assert.equal(await field('?Server').inputValue(), 'localhost');
  assert.equal(await field('?SMTPPort').inputValue(), String(PORTS.SMTP));
  assert.equal(await field('?POP3Port').inputValue(), String(PORTS.POP3));
  // As opened, without typing a port: each check reaches its server and shows its greeting (the
  // page shows the text's line ends as LF).
  const box = 'section.win[data-procedure="CheckServer"] [data-use="?ResultText"]';
  for (const [button, port, greeting] of [['?ButtonCheckSMTP', PORTS.SMTP, '220 '],
    ['?ButtonPOP3', PORTS.POP3, '+OK ']]) {
    await field(button).click();
    const entry = `connection to localhost:${port}\nConnection Opened Successfully\nData Received: ${greeting}`;
    await waitPage(page, `the check of port ${port} shows "${greeting}"`, ([sel, e]) =>
      document.querySelector(sel).value.includes(e), [box, entry]);
  }
  assert.doesNotMatch(await field('?ResultText').inputValue(), /Error/);
  await screenshot(win, 'quick-start-check-server');
  await field('?ButtonClose').click();
  await win.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
});

// Where the list's columns lie: for each shown column its header's text, left edge and width,
// whether the header and every cell of it lie within the list's visible box, and whether each
// cell lines up with its header; the text of every cell cut short.
async function columns(use) {
  return page.evaluate((u) => {
    const list = document.querySelector(`section.win[data-procedure="Main"] [data-use="${u}"]`);
    const box = list.getBoundingClientRect();
    const [left, right] = [box.left + list.clientLeft, box.left + list.clientLeft + list.clientWidth];
    const inView = (r) => r.left >= left - 1 && r.right <= right + 1;
    const heads = [...list.querySelectorAll('thead th')].filter((th) => !th.hidden);
    const rows = [...list.querySelectorAll('tbody tr')];
    return {
      columns: heads.map((th) => {
        const h = th.getBoundingClientRect();
        const cells = rows.map((tr) => tr.cells[th.cellIndex].getBoundingClientRect());
        return {
          header: th.textContent,
          left: Math.round(h.left - left + list.scrollLeft),
          width: Math.round(h.width),
          inView: inView(h) && cells.every(inView),
          lined: cells.every((r) => Math.abs(r.left - h.left) <= 1 && Math.abs(r.width - h.width) <= 1),
        };
      }),
      cut: rows.flatMap((tr) => [...tr.cells]).filter((td) => td.scrollWidth > td.clientWidth)
        .map((td) => [td.cellIndex, td.textContent, getComputedStyle(td).textOverflow]),
      scrolled: list.scrollLeft,
      headersCut: heads.filter((th) => th.scrollWidth > th.clientWidth).map((th) => th.textContent),
    };
  }, use);
}

// The list's columns keep their widths and places whatever their texts (the last one takes what
// the list has beyond the others), every cell lines up with its header, and a cut text ends
// with an ellipsis; `longest` is cut, and shown whole under the pointer. Returns the width the
// list needs to show every column.
async function checkColumns(use, longest) {
  const want = COLUMNS[use];
  const seen = await columns(use);
  assert.deepEqual(seen.columns.map((c) => c.header), want.map(([h]) => h));
  let left = 0;
  want.forEach(([header, du], i) => {
    const c = seen.columns[i];
    const px = Math.round(du * SX);
    assert.ok(Math.abs(c.left - left) <= 2, `${header} begins at ${c.left} px, not ${left}`);
    if (i < want.length - 1) assert.ok(Math.abs(c.width - px) <= 1, `${header} is ${c.width} px wide, not ${px}`);
    else assert.ok(c.width >= px - 1, `${header} is ${c.width} px wide, less than ${px}`);
    assert.ok(c.lined, `${header}: the cells line up with the header`);
    left += c.width;
  });
  const long = seen.cut.find(([, text]) => text === longest);
  assert.ok(long, `the long text is cut: ${JSON.stringify(seen.cut.map(([, t]) => t.slice(0, 60)))}`);
  // Dates, times and numbers show whole: only texts are cut.
  const textColumns = want.flatMap(([h], i) => (['Text', 'From', 'To', 'Server'].includes(h) ? [i] : []));
  assert.deepEqual(seen.cut.filter(([i]) => !textColumns.includes(i)), [], 'only long texts are cut');
  assert.deepEqual(seen.headersCut, [], 'every header shows whole');
  for (const [, text, overflow] of seen.cut) assert.equal(overflow, 'ellipsis', text);
  const cell = main.locator(`[data-use="${use}"] tbody td`).filter({ hasText: longest }).first();
  await cell.hover();
  assert.equal(await cell.getAttribute('title'), longest);
  return want.reduce((sum, [, du]) => sum + Math.round(du * SX), 0);
}

// Widens the main window by its right edge, as an operator drags it, until `use` shows `need`
// pixels; then every column lies in view.
async function widenFor(use, need) {
  const list = main.locator(`[data-use="${use}"]`);
  const short = need - await list.evaluate((e) => e.clientWidth);
  if (short > 0) {
    const grip = await main.locator('.grip-e').boundingBox();
    const [x, y] = [grip.x + grip.width / 2, grip.y + grip.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + short + 4, y, { steps: 4 });
    await page.mouse.up();
    await waitPage(page, 'the list has room for every column', ([u, n]) =>
      document.querySelector(`section.win[data-procedure="Main"] [data-use="${u}"]`).clientWidth >= n,
    [use, need]);
  }
  const seen = await columns(use);
  assert.equal(seen.scrolled, 0);
  for (const c of seen.columns) assert.ok(c.inView, `${c.header} is in view`);
}

test('a relay error in the Sending Log keeps every column at its width, in line and in view', async () => {
  assert.deepEqual(peer('send', PORTS.SMTP, 'carol@example.test', 'bob@elsewhere.test', 'Out'), { ok: true });
  await chooseTab(main.locator('.c-sheet .tab', { hasText: /^\s*Sending Log\s*$/ }));
  const text = `Could not connect to 127.0.0.1:${RELAY} to send email.`;
  await waitPage(page, 'the Sending Log shows the relay error', (t) =>
    [...document.querySelectorAll('section.win[data-procedure="Main"] [data-use="?LISTSENDLOG"] tbody td')]
      .some((td) => td.textContent.startsWith(t)), text);
  const longest = (await main.locator('[data-use="?LISTSENDLOG"] tbody td').allTextContents())
    .find((t) => t.startsWith(text));
  const need = await checkColumns('?LISTSENDLOG', longest);
  await screenshot(main, 'quick-start-sending-log');
  await widenFor('?LISTSENDLOG', need);
  await checkColumns('?LISTSENDLOG', longest);
  await screenshot(main, 'quick-start-sending-log-wide');
  await assertNothingRefused(browser);
});

// An SMTP dialogue on loopback: the lines sent one at a time, each after the server's answer.
function smtpDialogue(port, lines) {
  return withTimeout(new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const answers = [];
    let buf = '';
    let next = 0;
    sock.setEncoding('latin1');
    sock.on('error', reject);
    sock.on('data', (chunk) => {
      buf += chunk;
      for (let i; (i = buf.indexOf('\r\n')) >= 0;) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 2);
        if (/^\d{3}-/.test(line)) continue;  // more of the same answer follows
        answers.push(line);
        if (next < lines.length) sock.write(`${lines[next++]}\r\n`);
        else sock.end();
      }
    });
    sock.on('close', () => resolve(answers));
  }), 20000, 'the SMTP dialogue');
}

test('a 400-character user name in the SMTP Server Log keeps every column in view', async () => {
  const user = `${'u'.repeat(399)}x`;
  const b64 = (s) => Buffer.from(s).toString('base64');
  const answers = await smtpDialogue(PORTS.SMTP, ['EHLO client.test', `AUTH LOGIN ${b64(user)}`,
    b64('wrong'), 'QUIT']);
  assert.match(answers.at(-2), /^5\d\d /, answers.join(' | '));
  await chooseTab(main.locator('.c-sheet .tab', { hasText: /^\s*SMTP Server Log\s*$/ }));
  await waitPage(page, 'the SMTP Server Log shows the refused user', () =>
    [...document.querySelectorAll('section.win[data-procedure="Main"] [data-use="?GSMTPSERVERLOG"] tbody td')]
      .some((td) => td.textContent.includes('invalid user [uuuu')));
  const longest = (await main.locator('[data-use="?GSMTPSERVERLOG"] tbody td').allTextContents())
    .find((t) => t.includes('invalid user [uuuu'));
  assert.ok(longest.length >= 250, `${longest.length} characters`);
  const need = await checkColumns('?GSMTPSERVERLOG', longest);
  await widenFor('?GSMTPSERVERLOG', need);
  await checkColumns('?GSMTPSERVERLOG', longest);
  await screenshot(main, 'quick-start-smtp-server-log');
  await assertNothingRefused(browser);
});
