// The tip editor and formatter in headless Chromium against the real program (argument 1:
// mailserver, argument 2: tipwell_seed): What's This? on the options window's OK button opens
// its tip with no title; Alt+E turns it into the editor, where a text is typed, a button tag
// inserted at the caret and OK stores it; the tip shows the new text, also after the program
// was killed and started again. Alt+C turns it into the formatter: a left click selects a run,
// Properties opens "Update Control Settings", whose "..." sets a font in "Select the Font for
// this String", and Save and Exit shows the run in that font.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { firstConfiguration, loadChromium, screenshot, waitPage, WAIT } from './harness.mjs';
import {
  openOptions, restartOnDataFolder, startOnDataFolder, stopOnDataFolder, turnOnTipEditing,
} from './options_window.mjs';

const chromium = await loadChromium();
const BINARY = process.argv[2];
const SEED = process.argv[3];

let run, page;
const tips = () => page.locator('section.win[data-procedure="TipwellTipWindow"]');
const win = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);

async function waitTipShowing(text) {
  await waitPage(page, `the tip shows "${text}"`, (t) => {
    const w = document.querySelector('section.win[data-procedure="TipwellTipWindow"] .client');
    return !!w && w.innerText.replace(/\s+/g, ' ').includes(t);
  }, text);
}

// From a fresh start: the tip of the day closed, the options window open, the OK button's tip.
async function openTip(text) {
  ({ page } = run);
  const tipOfTheDay = win('TipOfTheDay');
  await tipOfTheDay.waitFor({ timeout: WAIT });
  await tipOfTheDay.locator('.titlebar .close').click();
  await tipOfTheDay.waitFor({ state: 'detached', timeout: WAIT });
  // Tip editing is off at start; a supervisor turns it on.
  await turnOnTipEditing(run.main);
  const options = await openOptions(run.main);
  await options.locator('[data-use="?OK"]').click({ button: 'right' });
  const item = page.locator('.popup .menu-item', { hasText: "What's This?" });
  await item.waitFor({ timeout: WAIT });
  await item.click();
  await tips().waitFor({ timeout: WAIT });
  await waitTipShowing(text);
  await tips().dispatchEvent('pointerdown');  // to the front: the keys go to it
}

async function menu(choice) {
  const item = page.locator('.popup .menu-item', { hasText: choice });
  await item.first().waitFor({ timeout: WAIT });
  await item.first().click();
  await page.locator('.popup').waitFor({ state: 'detached', timeout: WAIT });
}

before(async () => {
  run = await startOnDataFolder(chromium, BINARY, firstConfiguration('  <sendtype>1</sendtype>'),
    'console-tipedit-', ['SMTP']);
  execFileSync(SEED, [path.join(run.data, 'tipwell.twh'),
    'ToolsOptions', '?OK', 'BUTTON', 'Keeps your changes.', '']);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('Alt+E edits the tip; OK stores it, and it is there after a restart', async () => {
  await openTip('Keeps your changes.');
  // A tip has no title, and the console does not stand the window's name in for it: no title
  // bar, and one close box, the tip's own.
  assert.equal(await tips().locator('.titlebar').isHidden(), true);
  assert.equal(await tips().locator('[data-use="?CLOSEICON"]').isVisible(), true);
  assert.equal(await page.locator('#tasks .task', { hasText: 'TipwellTipWindow' }).count(), 0);

  await page.keyboard.press('Alt+e');
  await waitPage(page, 'the editor opens', () =>
    document.querySelector('section.win[data-procedure="TipwellTipWindow"] .titlebar .title')
      ?.textContent === 'Edit Help Tip...');
  const text = tips().locator('[data-use="?TWH:HELPTIP"]');
  assert.equal(await text.inputValue(), 'Keeps your changes.');
  await text.fill('Keeps your changes|and closes the window.\nPress  to save. <LNK=More Help>');
  // The caret after "Press ": the button tag goes there.
  await text.evaluate((e) => { const at = e.value.indexOf('Press ') + 6; e.setSelectionRange(at, at); });
  await tips().locator('[data-use="?BUTTONBUTTON"]').click();
  await waitPage(page, 'the button tag is in', () => document.querySelector(
    'section.win[data-procedure="TipwellTipWindow"] [data-use="?TWH:HELPTIP"]')
    ?.value.includes('Press <B1> to save. <LNK=More Help>'));
  assert.equal(await tips().locator('[data-use="?TWH:CONTROLNAME"]').inputValue(), '?OK');
  await screenshot(tips(), 'tip-editor');

  await tips().locator('[data-use="?BUTTON1"]').click();
  await waitTipShowing('and closes the window.');
  assert.equal(await tips().locator('.titlebar').isHidden(), true);
  assert.equal(await tips().locator('[data-use="?TWH:HELPTIP"]').isVisible(), false);
  assert.equal(await tips().locator('.ctl[data-kind="button"]:not([data-use])').count(), 1);

  run = await restartOnDataFolder(run, chromium, BINARY, ['SMTP']);
  await openTip('and closes the window.');
  assert.match((await tips().locator('.client').innerText()).replace(/\s+/g, ' '),
    /Keeps your changes and closes the window\. Press .*to save\./);
});

test('Alt+C formats the tip: a run gets a font through Properties; Save and Exit shows it', async () => {
  await page.keyboard.press('Alt+c');
  const status = tips().locator('[data-use="?FormatStatus"]');
  await status.waitFor({ timeout: WAIT });
  const run1 = tips().locator('.ctl[data-kind="string"]:not([data-use])', { hasText: 'Keeps your changes' });
  await run1.click();
  await tips().locator('[data-use="?FormatSelection"]').waitFor({ timeout: WAIT });
  await screenshot(tips(), 'tip-formatter');

  await run1.click({ button: 'right' });
  await menu('Properties');
  const props = win('twLinkTipSettings');
  await props.waitFor({ timeout: WAIT });
  assert.equal(await props.locator('.titlebar .title').textContent(), 'Update Control Settings');
  await props.locator('[data-use="?ChooseFont"]').click();
  const font = win('twSelectFont');
  await font.waitFor({ timeout: WAIT });
  assert.equal(await font.locator('.titlebar .title').textContent(), 'Select the Font for this String');
  const entries = font.locator('.ctl[data-kind="entry"]');
  const values = ['DejaVu Sans', '8', '255', '700'];
  for (let i = 0; i < values.length; i++) await entries.nth(i).fill(values[i]);
  await entries.nth(0).focus();  // the last one is sent too
  await waitPage(page, 'the fields show what was typed', (v) => {
    const e = document.querySelectorAll('section.win[data-procedure="twSelectFont"] .ctl[data-kind="entry"]');
    return [...e].every((x, i) => x.value === v[i]);
  }, values);
  await screenshot(font, 'tip-font');
  await font.locator('[data-use="?OK"]').click();
  await font.waitFor({ state: 'detached', timeout: WAIT });
  await waitPage(page, 'the font is shown', () => document.querySelector(
    'section.win[data-procedure="twLinkTipSettings"] [data-use="?FontText"]')
    ?.textContent === 'DejaVu Sans,8,255,700');
  await screenshot(props, 'tip-control-settings');
  await props.locator('[data-use="?OK"]').click();
  await props.waitFor({ state: 'detached', timeout: WAIT });

  // A button's settings: a tooltip and what it does, by the kind of call chosen.
  const button = tips().locator('.ctl[data-kind="button"]:not([data-use])');
  await button.click();
  await button.click({ button: 'right' });
  await menu('Properties');
  await props.waitFor({ timeout: WAIT });
  await props.locator('.c-radio', { hasText: 'MSG-Post a Message' }).click();
  await props.locator('.ctl[data-kind="prompt"]', { hasText: 'Thread:' }).waitFor({ timeout: WAIT });
  await screenshot(props, 'tip-button-settings');
  await props.locator('[data-use="?Cancel"]').click();
  await props.waitFor({ state: 'detached', timeout: WAIT });

  // A tip link's settings: a tooltip and the tip it opens, chosen from the stored tips.
  const link = tips().locator('.ctl[data-kind="link"]', { hasText: 'More Help' });
  await link.click();
  await link.click({ button: 'right' });
  await menu('Properties');
  await props.waitFor({ timeout: WAIT });
  const rows = props.locator('[data-use="?LinkList"] tbody tr');
  await rows.first().waitFor({ timeout: WAIT });
  assert.match(await props.locator('[data-use="?LinkList"]').innerText(), /\?OK\s+ToolsOptions\s+BUTTON/);
  await screenshot(props, 'tip-link-settings');
  await props.locator('[data-use="?Cancel"]').click();
  await props.waitFor({ state: 'detached', timeout: WAIT });

  await run1.click({ button: 'right' });
  await menu('Save and Exit');
  await status.waitFor({ state: 'hidden', timeout: WAIT });
  const shown = tips().locator('.ctl[data-kind="string"]:not([data-use])', { hasText: 'Keeps your changes' });
  await waitPage(page, 'the run is bold', () => [...document.querySelectorAll(
    'section.win[data-procedure="TipwellTipWindow"] .ctl[data-kind="string"]')]
    .some((e) => e.textContent.includes('Keeps') && getComputedStyle(e).fontWeight === '700'));
  assert.equal(await shown.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 0, 0)');
  await screenshot(tips(), 'tip-formatted');
});
