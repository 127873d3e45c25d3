// The program's answers arriving after the operator typed, in headless Chromium against the real
// program (argument 1: mailserver) with 600 ms of latency on every request of the page: right
// after the duplicate-login box of the Update Users form, the operator types a new login, Tab
// and the password. The form's redraw and caret placement, made before the program had taken
// that typing, leave the typed text and the caret where the operator put them, and OK saves the
// operator as typed.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import process from 'node:process';
import {
  WAIT, assertNothingRefused, firstConfiguration, loadChromium, waitPage, withTimeout,
} from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const LATENCY = 600;  // ms added to every request and answer of the page

let run;
const windowIn = (procedure) => run.page.locator(`section.win[data-procedure="${procedure}"]`);
const browse = () => windowIn('ds_operatorbrowse');
const form = () => windowIn('ds_OperatorForm');
const field = (use) => form().locator(`[data-use="${use}"]`);
const box = () => run.page.locator('.msgbox');
const listed = (n) => waitPage(run.page, `${n} operators are listed`, (k) =>
  document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr')
    .length === k, n);

// The inputs the page posts and those answered; the highest number the program gave one that
// carried a value (a model shows what it took: one without a value may change nothing).
const inputs = { posted: 0, answered: 0, last: 0, waiting: [] };
// Resolves once every input posted so far is answered.
const answered = () => new Promise((resolve) => {
  if (inputs.answered === inputs.posted) resolve();
  else inputs.waiting.push(resolve);
});

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], firstConfiguration('  <sendtype>1</sendtype>'),
    'console-late-', ['SMTP']);
  run.page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/input')) inputs.posted++; });
  run.page.on('response', async (r) => {
    if (r.request().method() !== 'POST' || !r.url().endsWith('/api/input')) return;
    try {
      const n = (await r.json()).input || 0;
      if (r.request().postDataJSON()?.value !== undefined) inputs.last = Math.max(inputs.last, n);
    } catch (e) {
      // no answer's body: nothing numbered
    } finally {
      inputs.answered++;
      if (inputs.answered === inputs.posted) inputs.waiting.splice(0).forEach((resolve) => resolve());
    }
  });
});

after(async () => {
  await stopOnDataFolder(run);
});

test('typed right after a box, with the program\'s answers late, the text and the caret stay', async () => {
  // The first operator, as an administrator adds one.
  await run.main.locator('.titlebar').click();
  await run.page.keyboard.press('Control+F8');
  await windowIn('ds_SetAccess').waitFor();
  await windowIn('ds_SetAccess').locator('[data-use="?Users"]').click();
  await browse().waitFor();
  await browse().locator('[data-use="?INSERT"]').click();
  await form().waitFor();
  for (const [use, text] of [['?OPE:FIRSTNAME', 'Clark'], ['?OPE:SURNAME', 'Kent'], ['?LOGINCODE', 'CLERK'],
    ['?PASSWORD', 'First Pass1']]) await field(use).fill(text);
  await field('?OK').click();
  await form().waitFor({ state: 'detached' });
  await listed(1);

  // A second one with the same login: refused with a box.
  await browse().locator('[data-use="?INSERT"]').click();
  await form().waitFor();
  for (const [use, text] of [['?OPE:FIRSTNAME', 'Lois'], ['?OPE:SURNAME', 'Lane'], ['?LOGINCODE', 'clerk'],
    ['?PASSWORD', 'lois first']]) await field(use).fill(text);
  await field('?OK').click();
  await box().waitFor();

  const cdp = await run.browser.context.newCDPSession(run.page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: LATENCY, downloadThroughput: -1, uploadThroughput: -1 });
  // From the first key on, every value the page puts into the login field and every caret the
  // page places in the form.
  await run.page.evaluate(() => {
    window.typing = false;
    window.loginSets = [];
    window.carets = [];
    document.addEventListener('keydown', () => { window.typing = true; }, true);
    const inForm = (e) => !!e.closest?.('section.win[data-procedure="ds_OperatorForm"]');
    const focus = HTMLElement.prototype.focus;
    HTMLElement.prototype.focus = function place(...args) {
      if (window.typing && inForm(this)) window.carets.push(this.dataset.use || this.className);
      return focus.apply(this, args);
    };
    const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    Object.defineProperty(HTMLInputElement.prototype, 'value', {
      configurable: true,
      get() { return value.get.call(this); },
      set(v) {
        if (window.typing && this.dataset.use === '?LOGINCODE') window.loginSets.push(v);
        value.set.call(this, v);
      },
    });
  });
  // Typed as soon as the form can be clicked again, while the program's redraw and caret after
  // the box are still on their way.
  await box().locator('button', { hasText: 'OK' }).click();
  await field('?LOGINCODE').click();
  await run.page.keyboard.press('Control+a');
  await run.page.keyboard.type('LOIS');
  await run.page.keyboard.press('Tab');
  await run.page.keyboard.type('lois first');

  // The page has drawn a model of the form that took all of it.
  await withTimeout(answered(), WAIT, 'every input is answered');
  assert.ok(inputs.last > 0);
  await waitPage(run.page, `the form's model has taken input ${inputs.last}`, (n) =>
    Number(document.querySelector('section.win[data-procedure="ds_OperatorForm"]')?.dataset.taken) >= n,
  inputs.last);

  const seen = await run.page.evaluate(() => ({
    login: document.querySelector('section.win[data-procedure="ds_OperatorForm"] [data-use="?LOGINCODE"]').value,
    caret: document.activeElement?.dataset.use,
    loginSets: window.loginSets,
    carets: window.carets,
  }));
  assert.deepEqual(seen, { login: 'LOIS', caret: '?PASSWORD', loginSets: [], carets: [] });
  assert.equal(await field('?PASSWORD').inputValue(), 'lois first');
  assert.equal(await field('?OPE:FIRSTNAME').inputValue(), 'Lois');

  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await field('?OK').click();
  await form().waitFor({ state: 'detached' });
  await listed(2);
  const rows = await browse().locator('[data-use="?LIST"] tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].filter((td) => !td.hidden).slice(0, 2).map((td) => td.textContent.trim())));
  assert.deepEqual(rows, [['Clark Kent', 'CLERK'], ['Lois Lane', 'LOIS']]);
  await assertNothingRefused(run.browser);
});
