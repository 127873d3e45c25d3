// Operators in headless Chromium against the real program (argument 1: mailserver), as an
// administrator defines them: Ctrl+F8 on the main window opens Set User Access, its Users button
// Browse Users, Insert the Update Users form; the new operator is listed (and another console
// session open then locks at once), a second one with the same login in other case is refused,
// and at the next start the operator logs in with the password the form set, and must change
// it before the desk opens.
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

async function fillForm(first, surname, login, password) {
  await form().waitFor();
  await form().locator('[data-use="?OPE:FIRSTNAME"]').fill(first);
  await form().locator('[data-use="?OPE:SURNAME"]').fill(surname);
  await form().locator('[data-use="?LOGINCODE"]').fill(login);
  if (password !== undefined) await form().locator('[data-use="?PASSWORD"]').fill(password);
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
  for (const [use, most] of [['?OPE:FIRSTNAME', '20'], ['?OPE:SURNAME', '20'], ['?LOGINCODE', '12'],
    ['?PASSWORD', '12']])
    assert.equal(await form().locator(`[data-use="${use}"]`).getAttribute('maxlength'), most, use);
  assert.equal(await form().locator('[data-use="?PASSWORD"]').getAttribute('type'), 'password');
  // A new operator needs a first password.
  await fillForm('Clark', 'Kent', 'CLERK');
  await form().locator('[data-use="?OK"]').click();
  await box().waitFor();
  assert.equal(await box().locator('.msgtext').textContent(), 'Password cannot be blank');
  await box().locator('button', { hasText: 'OK' }).click();
  await box().waitFor({ state: 'detached' });
  await fillForm('Clark', 'Kent', 'CLERK', 'First Pass1');
  // The first operator of the program is its supervisor: the level cannot be chosen.
  assert.equal(await form().locator('input[type="radio"]:checked').count(), 1);
  assert.equal(await form().locator('[data-use="?SUPERVISOR"] input').isChecked(), true);
  assert.equal(await form().locator('[data-use="?SUPERVISOR"] input').isDisabled(), true);
  assert.deepEqual(await layoutFaults(form()), []);
  await screenshot(form(), 'users-form');
  // Another console session, open meanwhile, that only looked at the main window.
  const other = await openBrowser(chromium);
  try {
    await other.page.goto(run.program.address);
    await waitPage(other.page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
    await other.page.locator('#tray').click();
    await other.page.locator('section.win[data-procedure="Main"]').waitFor();
    await form().locator('[data-use="?OK"]').click();
    await form().waitFor({ state: 'detached' });
    // Only the session that saved the first operator stays as it was: the other shows its User
    // Login alone at once (the program does not wait for its look every few seconds), and again
    // after a reload.
    for (const when of ['at once', 'after a reload']) {
      if (when !== 'at once') await other.page.reload();
      await waitPage(other.page, `the other session shows its login alone ${when}`, () => {
        const wins = [...document.querySelectorAll('section.win')];
        return wins.length === 1 && wins[0].dataset.procedure === 'ds_Login' &&
          document.querySelector('#tray').hidden && document.querySelector('#logoff').hidden;
      });
    }
    await screenshot(other.page, 'users-other-session-locked');
  } finally {
    await other.close();
  }
  await waitPage(run.page, 'the new operator is listed', () =>
    document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr').length === 1);
  assert.deepEqual((await rows())[0].slice(0, 4), ['Clark Kent', 'CLERK', 'Supervisor', 'None']);
  assert.equal(await browse().locator('[data-use="?CHANGE"]').isDisabled(), false);
  assert.deepEqual(await layoutFaults(browse()), []);
  await screenshot(browse(), 'users-browse');
});

test('a login that differs only in case is refused', async () => {
  await browse().locator('[data-use="?INSERT"]').click();
  await fillForm('Lois', 'Lane', 'clerk', 'lois first');
  await form().locator('[data-use="?OK"]').click();
  await box().waitFor();
  assert.equal(await box().locator('.msgtext').textContent(),
    'Adding this record creates a duplicate entry for the key:ope:LoginKey');
  await screenshot(run.page, 'users-duplicate');
  await box().locator('button', { hasText: 'OK' }).click();
  // The form goes on once the box has gone: typing waits for that.
  await box().waitFor({ state: 'detached' });
  await form().locator('[data-use="?LOGINCODE"]').fill('LOIS');
  // The password is not kept in the form once OK took it: typed again.
  assert.equal(await form().locator('[data-use="?PASSWORD"]').inputValue(), '');
  await form().locator('[data-use="?PASSWORD"]').fill('lois first');
  // A second operator starts as an operator without rights, not as a copy of the supervisor.
  assert.equal(await form().locator('[data-use="?OPERATOR"] input').isChecked(), true);
  await form().locator('[data-use="?OK"]').click();
  await form().waitFor({ state: 'detached' });
  await waitPage(run.page, 'both operators are listed', () =>
    document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr').length === 2);
  assert.deepEqual((await rows()).map((r) => r.slice(0, 3)),
    [['Clark Kent', 'CLERK', 'Supervisor'], ['Lois Lane', 'LOIS', 'Operator']]);
});

// The row the list highlights, as the page shows it.
const highlighted = () => run.page.evaluate(() => document.querySelector(
  'section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr.chosen')?.cells[0].textContent.trim());
const caretIn = () => run.page.evaluate(() => document.activeElement?.closest('[data-use]')?.dataset.use);

test('the list has a pop-up menu, finds a typed letter and changes on Ctrl+Enter', async () => {
  const list = browse().locator('[data-use="?LIST"]');
  // A right click chooses the row under it and offers what the list allows.
  await list.locator('tbody tr').nth(1).click({ button: 'right' });
  const menu = run.page.locator('.popup.menu-panel');
  await menu.waitFor();
  assert.equal(await highlighted(), 'Lois Lane');
  assert.deepEqual(await menu.locator('.menu-item').evaluateAll((items) =>
    items.map((i) => [i.textContent.trim(), i.classList.contains('disabled')])),
  [['Insert', false], ['Change', false], ['Delete', false], ['Select', true]]);
  await screenshot(run.page, 'users-popup-menu');
  await menu.locator('.menu-item', { hasText: 'Change' }).click();
  await form().waitFor();
  assert.equal(await form().locator('[data-use="?OPE:FIRSTNAME"]').inputValue(), 'Lois');
  // An operator without access takes no user group and copies no rights.
  assert.equal(await form().locator('[data-use="?UQ:NAME"]').isDisabled(), false);
  await form().locator('[data-use="?NOACCESS"] input').check();
  await waitPage(run.page, 'No Access disables the user group', () =>
    document.querySelector('section.win[data-procedure="ds_OperatorForm"] [data-use="?UQ:NAME"]').disabled);
  assert.equal(await form().locator('[data-use="?LIST"]').evaluate((e) => e.classList.contains('disabled')), true);
  await form().locator('[data-use="?OPERATOR"] input').check();
  await waitPage(run.page, 'Operator enables it again', () =>
    !document.querySelector('section.win[data-procedure="ds_OperatorForm"] [data-use="?UQ:NAME"]').disabled);
  // A blank surname is named, and the caret goes to it; the rest stays as typed.
  await form().locator('[data-use="?OPE:FIRSTNAME"]').fill('Louise');
  await form().locator('[data-use="?OPE:SURNAME"]').fill('');
  await form().locator('[data-use="?OK"]').click();
  await waitPage(run.page, 'the blank surname is named', () => document.querySelector(
    'section.win[data-procedure="ds_OperatorForm"] [data-use="?Refused"]')?.textContent === 'Surname cannot be blank');
  await waitPage(run.page, 'the caret is in the surname', () =>
    document.activeElement?.closest('[data-use]')?.dataset.use === '?OPE:SURNAME');
  assert.equal(await form().locator('[data-use="?OPE:FIRSTNAME"]').inputValue(), 'Louise');
  await screenshot(form(), 'users-blank-surname');
  await form().locator('[data-use="?CANCEL"]').click();
  await form().waitFor({ state: 'detached' });
  assert.deepEqual((await rows()).map((r) => r[0]), ['Clark Kent', 'Lois Lane']);

  // Typed on the list: a letter goes to the first surname that starts with it.
  await list.locator('tbody tr').nth(0).click();
  assert.equal(await caretIn(), '?LIST');
  await run.page.keyboard.press('l');
  await waitPage(run.page, 'L finds Lane', () => document.querySelector(
    'section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr.chosen')?.textContent.includes('Lois'));
  await run.page.keyboard.press('K');
  await waitPage(run.page, 'K finds Kent', () => document.querySelector(
    'section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr.chosen')?.textContent.includes('Clark'));
  await screenshot(browse(), 'users-typed-k');
  // Ctrl+Enter changes the highlighted operator; Enter alone does not.
  await run.page.keyboard.press('Enter');
  await run.page.keyboard.press('Control+Enter');
  await form().waitFor();
  assert.equal(await form().locator('[data-use="?OPE:FIRSTNAME"]').inputValue(), 'Clark');
  assert.equal(await windowIn('ds_OperatorForm').count(), 1);
  await form().locator('[data-use="?CANCEL"]').click();
  await form().waitFor({ state: 'detached' });
  // After the form the list has the caret again.
  await waitPage(run.page, 'the caret is back in the list', () =>
    document.activeElement?.closest('[data-use]')?.dataset.use === '?LIST');
  await assertNothingRefused(run.browser);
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
  // The web link is navy, bright blue while the pointer is over it, navy again after.
  const web = about.locator('[data-use="?STRING8"]');
  const colour = (c) => waitPage(run.page, `the web link is ${c}`, (c) =>
    getComputedStyle(document.querySelector(
      'section.win[data-procedure="SecurityAbout"] [data-use="?STRING8"]')).color === c, c);
  await colour('rgb(0, 0, 128)');
  await web.hover();
  await colour('rgb(0, 0, 255)');
  await screenshot(about, 'users-about-hover');
  await about.locator('[data-use="?STRING3"]').hover();
  await colour('rgb(0, 0, 128)');
  await screenshot(about, 'users-about');
  await about.locator('[data-use="?BUTTON1"]').click();
  await about.waitFor({ state: 'detached' });

  await browse().locator('[data-use="?CLOSE"]').click();
  await browse().waitFor({ state: 'detached' });
  // Set User Access lists the new operator, whose rights it grants.
  await waitPage(run.page, 'Set User Access lists the operator', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr')]
      .some((tr) => tr.textContent.includes('Lois Lane-Kent')));
  // The About region is its picture alone, drawn at the region's size, not a button frame.
  const region = windowIn('ds_SetAccess').locator('[data-use="?REGION1"]');
  assert.ok(await region.evaluate((e) => e.classList.contains('tiny')
    && e.querySelector('.pic').getBoundingClientRect().width > 32), 'the region is its picture');
  await screenshot(windowIn('ds_SetAccess'), 'users-set-access');
  await windowIn('ds_SetAccess').locator('[data-use="?Ok"]').click();
  await windowIn('ds_SetAccess').waitFor({ state: 'detached' });
  // Operators have levels now: this session, open since before, stays open with nobody logged
  // in, and offers the login (not "Log Off" of somebody). The program looks every few seconds.
  await run.page.waitForFunction(() => document.querySelector('#logoff')?.textContent === 'Log In',
    null, { timeout: 30000 });
  assert.match(await run.page.locator('#logoff').getAttribute('title'), /before operators were set up/);
  await assertNothingRefused(run.browser);
});

test('at the next start the operator logs in with the password set and changes it', async () => {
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
  // The login code is no password.
  await login.locator('[data-use="?LOGINCODE"]').fill('clerk');
  await login.locator('[data-use="?PASSWORD"]').fill('CLERK');
  await login.locator('[data-use="?Ok"]').click();
  await box().waitFor();
  assert.equal(await box().locator('.msgtext').textContent(), 'Invalid Login');
  await box().locator('button', { hasText: 'OK' }).click();
  await box().waitFor({ state: 'detached' });
  // The window empties the name once the box is answered: typed before that, it would be lost.
  await waitPage(run.page, 'the login is emptied', () =>
    document.querySelector('section.win[data-procedure="ds_Login"] [data-use="?LOGINCODE"]').value === '');
  await login.locator('[data-use="?LOGINCODE"]').fill('clerk');
  await login.locator('[data-use="?PASSWORD"]').fill('first pass1');
  await login.locator('[data-use="?Ok"]').click();
  // Set by a supervisor: changed before the desk opens.
  const force = windowIn('ds_ForcePasswordChange');
  await force.waitFor();
  assert.equal(await force.locator('[data-use="?String1"]').textContent(),
    'Your password was set by a supervisor.');
  await screenshot(force, 'users-first-login');
  await force.locator('[data-use="?Button1"]').click();
  const change = windowIn('ds_ChangePassword');
  await change.waitFor();
  // Typed as a person would: Tab goes from each field to the next once the program has taken
  // it (Old, New, New again, OK), never past them to Cancel.
  const focused = (use) => waitPage(run.page, `the caret is in ${use}`, (u) =>
    document.activeElement?.closest('section.win[data-procedure="ds_ChangePassword"]') &&
    document.activeElement.dataset.use === u, use);
  await change.locator('[data-use="?OLDPASSWORD"]').click();
  await run.page.keyboard.type('First Pass1');
  await run.page.keyboard.press('Tab');
  await focused('?NEWPASSWORD');
  await run.page.keyboard.type('Own Pass 22');
  await run.page.keyboard.press('Tab');
  await focused('?VERIFYPASSWORD');
  await run.page.keyboard.type('Own Pass 22');
  await run.page.keyboard.press('Tab');
  await focused('?Ok');
  await screenshot(change, 'users-change-password');
  await change.locator('[data-use="?Ok"]').click();
  await change.waitFor({ state: 'detached' });
  await login.waitFor({ state: 'detached' });
  await waitPage(run.page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await run.page.locator('#tray').click();
  await windowIn('Main').waitFor();
  await assertNothingRefused(run.browser);
  assert.doesNotMatch(run.program.output(), /CLERK|LOIS|First Pass1|Own Pass 22/i);
  assert.equal(await run.page.locator('#logoff').textContent(), 'Log Off Clark Kent');
  // No password in any form the program could read back lies in the operators' file.
  const file = fs.readFileSync(path.join(run.data, 'DsKv2.Tps'), 'latin1');
  for (const p of ['First Pass1', 'FIRST PASS1', 'Own Pass 22', 'OWN PASS 22', 'lois first'])
    assert.equal(file.includes(p), false, p);
  const language = fs.readFileSync(path.join(run.data, 'Keyvane.Irf'), 'latin1');
  assert.match(language, /\[ds_operatorform\][^[]*\nFormWindow=Update Users\r?\n/);
});
