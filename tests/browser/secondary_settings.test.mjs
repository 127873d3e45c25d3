// The secondary server settings creator in headless Chromium against the real program (argument
// 1: mailserver), as an administrator uses Tools > Secondary Server Settings Creator: the
// catch-all mailbox typed in, Go, the message that says where the files went; nothing is opened
// on the server (a stand-in "xdg-open" first on PATH would note it). Then a second copy of
// the program runs as the secondary on that folder, on ports of its own, and Python's smtplib
// and poplib check that it takes the mail this server would take, refuses what this server
// refuses, and keeps it in the catch-all mailbox.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { assertNothingRefused, firstConfiguration, ITEM, loadChromium, peer, screenshot, startProgram,
  stopProgram, waitPage, withTimeout } from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();

const base = firstConfiguration('  <sendtype>1</sendtype>');
const box = (name, password, reject) =>
  `<item>\n  <mailboxname>${name}</mailboxname>\n  <password>${password}</password>\n  <reject>${reject}</reject>\n</item>\n`;
const FILES = {
  ...base,
  'MailBoxes.xml': `<?xml version="1.0"?>\n<queue>\n${box('alice', 'a long password', 0)}${box('bob', 'bobs-pw', 1)}</queue>\n`,
  'Aliases.xml': ITEM('  <alias>sales</alias>\n  <amailboxname>alice</amailboxname>'),
  'Domains.xml': ITEM('  <domain>example.org</domain>'),
};

let run, page, main, opener;
const win = () => page.locator('section.win[data-procedure="SecondaryServerSettings"]');
const field = (use) => win().locator(`[data-use="${use}"]`);

before(async () => {
  // What the program asks the desktop to open is only noted.
  opener = fs.mkdtempSync('/tmp/console-opener-');
  fs.writeFileSync(path.join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opener}/opened'\n`, { mode: 0o755 });
  process.env.PATH = `${opener}:${process.env.PATH}`;
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-secondary-', ['SMTP']);
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
  fs.rmSync(opener, { recursive: true, force: true });
});

// Starts the program on `data` and waits until both servers listen; their ports.
async function startSecondary(data) {
  const program = await startProgram(process.argv[2], ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`],
    { cwd: run.work });
  const listening = (name) => new RegExp(`${name} server listening on 127\\.0\\.0\\.1:(\\d+)`);
  try {
    await withTimeout((async () => {
      while (!['SMTP', 'POP3'].every((n) => listening(n).test(program.output())))
        await new Promise((r) => setTimeout(r, 50));
    })(), 20000, 'the secondary listening');
  } catch (e) {
    stopProgram(program);
    throw e;
  }
  const port = (name) => Number(program.output().match(listening(name))[1]);
  return { program, smtp: port('SMTP'), pop: port('POP3') };
}

test('Go writes the lists of a secondary that takes and refuses what this server does', async () => {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSSECONDARYSERVERSETTINGSCREATOR"]').click();
  await win().waitFor();
  assert.equal(await win().locator('.titlebar .title').textContent(), 'Secondary Server Settings');
  await screenshot(win(), 'secondary-1-open');

  await field('?Name').fill('Backup');
  await field('?Password').fill('backup pw');
  await field('?ButtonGo').click();
  const folder = path.join(fs.realpathSync(run.data), 'Secondary');
  const msg = page.locator('.msgbox');
  await msg.waitFor();
  assert.equal(await msg.locator('.msgtext').textContent(), `Done - Files saved into "${folder}" folder.`);
  await screenshot(page, 'secondary-2-done');
  await msg.locator('button', { hasText: 'OK' }).click();
  await msg.waitFor({ state: 'detached' });
  // The name as stored: in lower case, in the options too.
  await waitPage(page, 'the name shows in lower case', () =>
    document.querySelector('section.win[data-procedure="SecondaryServerSettings"] [data-use="?Name"]').value === 'backup');
  assert.match(fs.readFileSync(path.join(run.data, 'Options.xml'), 'utf8'), /<secondcatchallmailboxname>backup</);
  await assertNothingRefused(run.browser);
  await field('?ButtonClose').click();
  await win().waitFor({ state: 'detached' });

  // The secondary: the written lists with settings of its own (its domain, POP3 open to loopback).
  for (const name of ['Options.xml', 'IpRulesPOP.xml']) fs.writeFileSync(path.join(folder, name), base[name]);
  fs.writeFileSync(path.join(folder, 'Domains.xml'), FILES['Domains.xml']);
  const secondary = await startSecondary(folder);
  try {
    for (const to of ['alice', 'sales'])
      assert.deepEqual(peer('send', secondary.smtp, 'carol@example.com', `${to}@example.org`, `For ${to}`), { ok: true }, to);
    const refused = peer('send', secondary.smtp, 'carol@example.com', 'bob@example.org', 'For bob');
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.deepEqual(peer('pop', secondary.pop, 'backup', 'backup pw'), { ok: true, subjects: ['For alice', 'For sales'] });
  } finally {
    stopProgram(secondary.program);
    await secondary.program.exited;
  }
  // Long after Go: no file browser was started on the server.
  assert.equal(fs.existsSync(path.join(opener, 'opened')), false);
});
