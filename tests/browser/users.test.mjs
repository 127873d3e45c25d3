// Operators in headless Chromium against the real program (argument 1: mailserver), as an
// administrator defines them: Ctrl+F8 on the main window opens Set User Access, its Users button
// Browse Users, Insert the Update Users form; the new operator is listed, a second one with the
// same login in other case is refused, and at the next start the operator logs in with its login
// code as its first password.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import {
  assertNothingRefused, firstConfiguration, layoutFaults, loadChromium, openBrowser, screenshot,
  startProgram, stopProgram, waitPage,
} from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const [BINARY] = process.argv.slice(2);

let run;
const windowIn = (procedure) => run.page.locator(`section.win[data-procedure="${procedure}"]`);
const browse = () => windowIn('ds_operatorbrowse');
const form = () => windowIn('ds_OperatorForm');
const box = () => run.page.locator('.msgbox');

// The rows of the browse list as the page shows them.
async function rows() {
  return browse().locator('[data-use="?LIST"] tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].filter((td) => !td.hidden).map((td) => td.textContent.trim())));
}

async function fillForm(first, surname, login) {
  await form().waitFor();
  await form().locator('[data-use="?OPE:FIRSTNAME"]').fill(first);
  await form().locator('[data-use="?OPE:SURNAME"]').fill(surname);
  await form().locator('[data-use="?LOGINCODE"]').fill(login);
}

before(async () => {
  run = await startOnDataFolder(chromium, BINARY, firstConfiguration('  <sendtype>1</sendtype>'),
    'console-users-', ['SMTP']);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('Ctrl+F8, then Users, opens Browse Users, and Insert adds an operator', async () => {
  await run.main.locator('.titlebar').click();
  await run.page.keyboard.press('Control+F8');
  await windowIn('ds_SetAccess').waitFor();
  await windowIn('ds_SetAccess').locator('[data-use="?Users"]').click();
  await browse().waitFor();
  assert.match(await browse().locator('.titlebar .title').textContent(), /^Browse Users - /);
  assert.deepEqual(await rows(), []);
  assert.equal(await browse().locator('[data-use="?CHANGE"]').isDisabled(), true);
  await browse().locator('[data-use="?INSERT"]').click();
  await form().waitFor();
  // The entries hold what the table holds: no more can be typed.
  for (const [use, most] of [['?OPE:FIRSTNAME', '20'], ['?OPE:SURNAME', '20'], ['?LOGINCODE', '12']])
    assert.equal(await form().locator(`[data-use="${use}"]`).getAttribute('maxlength'), most, use);
  await fillForm('Clark', 'Kent', 'CLERK');
  // The first operator of the program is its supervisor: the level cannot be chosen.
  assert.equal(await form().locator('input[type="radio"]:checked').count(), 1);
  assert.equal(await form().locator('[data-use="?SUPERVISOR"] input').isChecked(), true);
  assert.equal(await form().locator('[data-use="?SUPERVISOR"] input').isDisabled(), true);
  assert.deepEqual(await layoutFaults(form()), []);
  await screenshot(form(), 'users-form');
  await form().locator('[data-use="?OK"]').click();
  await form().waitFor({ state: 'detached' });
  await waitPage(run.page, 'the new operator is listed', () =>
    document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr').length === 1);
  assert.deepEqual((await rows())[0].slice(0, 4), ['Clark Kent', 'CLERK', 'Supervisor', 'None']);
  assert.equal(await browse().locator('[data-use="?CHANGE"]').isDisabled(), false);
  assert.deepEqual(await layoutFaults(browse()), []);
  await screenshot(browse(), 'users-browse');
});

test('a login that differs only in case is refused', async () => {
  await browse().locator('[data-use="?INSERT"]').click();
  await fillForm('Lois', 'Lane', 'clerk');
  await form().locator('[data-use="?OK"]').click();
  await box().waitFor();
  assert.equal(await box().locator('.msgtext').textContent(),
    'Adding this record creates a duplicate entry for the key:ope:LoginKey');
  await screenshot(run.page, 'users-duplicate');
  await box().locator('button', { hasText: 'OK' }).click();
  await form().locator('[data-use="?LOGINCODE"]').fill('LOIS');
  // An operator: its user group and default access are its own to choose.
  await form().locator('[data-use="?OPERATOR"] input').check();
  await form().locator('[data-use="?OK"]').click();
  await form().waitFor({ state: 'detached' });
  await waitPage(run.page, 'both operators are listed', () =>
    document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr').length === 2);
  assert.deepEqual((await rows()).map((r) => r.slice(0, 3)),
    [['Clark Kent', 'CLERK', 'Supervisor'], ['Lois Lane', 'LOIS', 'Operator']]);
});

test('Change shows the operator as stored, groups have their own windows, and the picture opens About', async () => {
  // Lois is the second row, in surname order.
  await browse().locator('[data-use="?LIST"] tbody tr').nth(1).click();
  await browse().locator('[data-use="?CHANGE"]').click();
  await form().waitFor();
  assert.equal(await form().locator('[data-use="?OPE:FIRSTNAME"]').inputValue(), 'Lois');
  assert.equal(await form().locator('[data-use="?LOGINCODE"]').inputValue(), 'LOIS');
  assert.equal(await form().locator('[data-use="?LOGINCODE"]').isDisabled(), true);
  assert.equal(await form().locator('[data-use="?OPERATOR"] input').isChecked(), true);
  await form().locator('[data-use="?OPE:SURNAME"]').fill('Lane-Kent');
  await form().locator('[data-use="?OK"]').click();
  await form().waitFor({ state: 'detached' });
  await waitPage(run.page, 'the changed surname is listed', () =>
    document.querySelector('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"]').textContent.includes('Lois Lane-Kent'));
  // Cancel closes the form and keeps the row as it was.
  await browse().locator('[data-use="?CHANGE"]').click();
  await form().waitFor();
  await form().locator('[data-use="?OPE:SURNAME"]').fill('Cancelled');
  await form().locator('[data-use="?CANCEL"]').click();
  await form().waitFor({ state: 'detached' });
  assert.equal((await browse().locator('[data-use="?LIST"]').textContent()).includes('Cancelled'), false);

  await browse().locator('[data-use="?BUTTON6"]').click();
  const groups = windowIn('ds_BrowseUserGroups');
  await groups.waitFor();
  await groups.locator('[data-use="?INSERT"]').click();
  const groupForm = windowIn('ds_usergroupform');
  await groupForm.waitFor();
  await groupForm.locator('[data-use="?OPE:FIRSTNAME"]').fill('Reporters');
  assert.deepEqual(await layoutFaults(groupForm), []);
  await screenshot(groupForm, 'users-group-form');
  await groupForm.locator('[data-use="?OK"]').click();
  await groupForm.waitFor({ state: 'detached' });
  await waitPage(run.page, 'the group is listed', () =>
    document.querySelector('section.win[data-procedure="ds_BrowseUserGroups"] [data-use="?LIST"] tbody')?.textContent.includes('Reporters'));
  await screenshot(groups, 'users-groups');
  await groups.locator('[data-use="?INSERT"]').click();
  await groupForm.waitFor();
  await groupForm.locator('[data-use="?OPE:FIRSTNAME"]').fill('Never');
  await groupForm.locator('[data-use="?CANCEL"]').click();
  await groupForm.waitFor({ state: 'detached' });
  assert.equal((await groups.locator('[data-use="?LIST"]').textContent()).includes('Never'), false);
  await groups.locator('[data-use="?CLOSE"]').click();
  await groups.waitFor({ state: 'detached' });

  await browse().locator('[data-use="?REGION1"]').click();
  const about = windowIn('SecurityAbout');
  await about.waitFor();
  assert.match(await about.locator('[data-use="?INTL:PROGRAMFILE"]').textContent(), /Keyvane\.Irf$/);
  assert.deepEqual(await layoutFaults(about), []);
  await screenshot(about, 'users-about');
  await about.locator('[data-use="?BUTTON1"]').click();
  await about.waitFor({ state: 'detached' });

  await browse().locator('[data-use="?CLOSE"]').click();
  await browse().waitFor({ state: 'detached' });
  // Set User Access lists the new operator, whose rights it grants.
  await waitPage(run.page, 'Set User Access lists the operator', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr')]
      .some((tr) => tr.textContent.includes('Lois Lane-Kent')));
  await screenshot(windowIn('ds_SetAccess'), 'users-set-access');
  await windowIn('ds_SetAccess').locator('[data-use="?Ok"]').click();
  await windowIn('ds_SetAccess').waitFor({ state: 'detached' });
  await assertNothingRefused(run.browser);
});

test('at the next start the operator logs in with its login code', async () => {
  await run.browser.close();
  run.browser = null;
  stopProgram(run.program);
  await run.program.exited;
  run.program = await startProgram(BINARY, ['/console=0', '/smtpport=0', '/popport=0',
    `/data=${run.data}`], { cwd: run.work });
  run.browser = await openBrowser(chromium);
  run.page = run.browser.page;
  await run.page.goto(run.program.address);
  const login = windowIn('ds_Login');
  await login.waitFor();
  await login.locator('[data-use="?LOGINCODE"]').fill('clerk');
  await login.locator('[data-use="?PASSWORD"]').fill('CLERK');
  await login.locator('[data-use="?Ok"]').click();
  await login.waitFor({ state: 'detached' });
  await waitPage(run.page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await run.page.locator('#tray').click();
  await windowIn('Main').waitFor();
  await assertNothingRefused(run.browser);
  assert.doesNotMatch(run.program.output(), /CLERK|LOIS/);
  const language = fs.readFileSync(path.join(run.data, 'Keyvane.Irf'), 'latin1');
  assert.match(language, /\[ds_operatorform\][^[]*\nFormWindow=Update Users\r?\n/);
});
