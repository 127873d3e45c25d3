// The anti-virus check in headless Chromium against the real program (argument 1: mailserver),
// as an administrator uses Tools > Check Anti-Virus Software: Test without a scanner, then with
// a stand-in resident scanner that removes the test file as soon as it lands in the data folder,
// then with a data folder that refuses every file (immutable): no scanner, so no "Great".
// The options keep the test file on disk, so that Python's email package can read it as a mail
// program would (the attachment is the EICAR test file) and POP3 can show that no mailbox
// serves it.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assertNothingRefused, firstConfiguration, loadChromium, peer, screenshot, waitPage } from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const NOT_CAUGHT = /^Bad news\. Your anti-virus software is either not running/;
const CAUGHT_ON_READ = 'Good, your anti-virus software detects viruses on file read. ' +
  'Your anti-virus software seems to be working 100%.';

const base = firstConfiguration('  <sendtype>1</sendtype>');
const FILES = {
  ...base,
  'Options.xml': base['Options.xml'].replace('</data>', '  <virustestleavefileondisk>1</virustestleavefileondisk>\n</data>'),
};

let run, page, main;
const win = () => page.locator('section.win[data-procedure="VirusCheckWindow"]');
const field = (use) => win().locator(`[data-use="${use}"]`);

// What Python's email package finds in the message file: the attachments' names and the MD5 of
// each without its line end (44d8... is the published EICAR test file's).
function attachment(file) {
  const script = `
import email, email.policy, hashlib, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
a = [p for p in m.iter_attachments()]
print(json.dumps([m['Subject'], [(p.get_filename(), hashlib.md5(p.get_content().rstrip()).hexdigest()) for p in a]]))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { timeout: 20000 }));
}

// Presses Test and waits for the diagnosis after the scanner's time (three seconds).
async function runTest() {
  await field('?ButtonAntiVirusTest').click();
  await waitPage(page, 'the test runs', () =>
    document.querySelector('section.win[data-procedure="VirusCheckWindow"] [data-use="?ButtonAntiVirusTest"]').disabled);
  assert.equal(await field('?Feedback').inputValue(), '', 'the old diagnosis is blank while the test runs');
  await waitPage(page, 'the diagnosis shows', () => {
    const w = document.querySelector('section.win[data-procedure="VirusCheckWindow"]');
    return !w.querySelector('[data-use="?ButtonAntiVirusTest"]').disabled &&
      w.querySelector('[data-use="?Feedback"]').value !== '';
  });
  return field('?Feedback').inputValue();
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-virus-', ['POP3']);
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('Test tells whether a scanner takes the EICAR message away, and no mailbox ever serves it', async () => {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSCHECKANTIVIRUSSOFTWARE"]').click();
  await win().waitFor();
  assert.equal(await win().locator('.titlebar .title').textContent(), ' Check Your Anti-Virus Software');
  assert.equal(await field('?Feedback').inputValue(), '');
  await screenshot(win(), 'virus-check-1-open');

  // No scanner on this machine: the file stays readable.
  const file = path.join(run.data, 'AntiVirusTest.eml');
  assert.match(await runTest(), NOT_CAUGHT);
  await screenshot(win(), 'virus-check-2-not-caught');
  assert.deepEqual(attachment(file), ['Anti-Virus Test Pattern File - Completely Harmless',
    [['test.com', '44d88612fea8a8f36de82e1278abb02f']]]);
  assert.deepEqual(peer('pop', run.ports.POP3, 'alice', 'a long password'), { ok: true, subjects: [] });

  // A stand-in resident scanner: whatever lands under the test file's name is removed.
  let taken = 0;
  const scanner = fs.watch(run.data, (event, name) => {
    if (name !== 'AntiVirusTest.eml') return;
    try {
      fs.unlinkSync(file);
      taken++;
    } catch (e) { /* not there (yet, or any more) */ }
  });
  try {
    // The file of the first test goes first; the new one is taken by the scanner.
    assert.equal(await runTest(), CAUGHT_ON_READ);
    assert.ok(taken >= 1);
    assert.equal(fs.existsSync(file), false);
  } finally {
    scanner.close();
  }
  await screenshot(win(), 'virus-check-3-caught');
  assert.deepEqual(fs.readdirSync(run.data).filter((n) => n.endsWith('.tmp') || n.endsWith('.eml')), []);
  await assertNothingRefused(run.browser);

  await field('?ButtonClose').click();
  await win().waitFor({ state: 'detached' });
});

test('a folder that refuses every file is no scanner', async (t) => {
  try {
    execFileSync('chattr', ['+i', run.data], { stdio: 'ignore' });
  } catch (e) {
    t.skip('the file system has no immutable flag');
    return;
  }
  try {
    await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
    await main.locator('.menu-item[data-use="?TOOLSCHECKANTIVIRUSSOFTWARE"]').click();
    await win().waitFor();
    // The write fails at once: no scanner's time to wait for.
    await field('?ButtonAntiVirusTest').click();
    await waitPage(page, 'the diagnosis shows', () =>
      document.querySelector('section.win[data-procedure="VirusCheckWindow"] [data-use="?Feedback"]').value !== '');
    const diagnosis = await field('?Feedback').inputValue();
    assert.match(diagnosis, /^Error, could not write the test file \[.*AntiVirusTest\.eml\] \(Operation not permitted\)/);
    assert.doesNotMatch(diagnosis, /Great/);
    await screenshot(win(), 'virus-check-4-immutable');
  } finally {
    execFileSync('chattr', ['-i', run.data]);
  }
  await field('?ButtonClose').click();
  await win().waitFor({ state: 'detached' });
});
