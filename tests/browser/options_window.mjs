// Steps of the browser tests on the options window: starting the program on a data folder of
// its own, opening the window from the main window's menu, choosing a tab, opening a property
// dialog with a button and pressing its OK.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  START_WAIT, chooseTab, openBrowser, startProgram, stopProgram, waitPage, withTimeout,
} from './harness.mjs';

const windowIn = (page, procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);

export async function openOptions(main) {
  const page = main.page();
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSOPTIONS"]').click();
  const win = windowIn(page, 'ToolsOptions');
  await win.waitFor();
  await waitPage(page, 'the options window shows its tabs',
    () => !!document.querySelector('section.win[data-procedure="ToolsOptions"] .c-sheet .tab'));
  return win;
}

// Help > Edit Help Tips: a supervisor (here: nobody needs a login) turns tip editing on.
export async function turnOnTipEditing(main) {
  await main.locator('.menu-top[data-use="?FILEHELP"] .menu-title').click();
  await main.locator('.menu-item[data-use="?HELPEDITTIPS"]').click();
  await waitPage(main.page(), 'tip editing is on (ticked)', () =>
    document.querySelector('section.win[data-procedure="Main"] [data-use="?HELPEDITTIPS"] .tick')
      ?.textContent === '\u2713');
}

export async function tab(win, text) {
  await chooseTab(win.locator('[data-use="?TabWholeLot"] > .tabstrip .tab', { hasText: text }));
}

// Opens a property dialog with a button and waits for it.
export async function dialog(win, button, procedure) {
  await win.locator(`[data-use="${button}"]`).click();
  const d = windowIn(win.page(), procedure);
  await d.waitFor();
  return d;
}

export async function pressOk(d) {
  await d.locator('[data-use="?ButtonOK"]').click();
  await d.waitFor({ state: 'detached' });
}

// Writes `files` into a new data folder, starts the program on it with the console and both
// servers on free ports, and opens the main window from the tray once `servers` listen (on
// `address`, as the configuration says). Returns what the tests use; on a failure on the way
// nothing is left running. `browserOptions` go to openBrowser.
export async function startOnDataFolder(chromium, binary, files, prefix, servers,
  address = '127.0.0.1', viewport = undefined, browserOptions = {}) {
  const run = { work: fs.mkdtempSync(path.join(os.tmpdir(), prefix)), ports: {}, viewport, browserOptions };
  run.data = path.join(run.work, 'Data');
  fs.mkdirSync(run.data, { mode: 0o700 });
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(run.data, name)), { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(run.data, name), text);
  }
  return openOn(run, chromium, binary, servers, address);
}

// Stops the program of `run` (SIGKILL: what it saved is what it had saved) and starts it again
// on the same data folder, as startOnDataFolder does.
export async function restartOnDataFolder(run, chromium, binary, servers, address = '127.0.0.1') {
  await run.browser.close();
  run.browser = null;
  stopProgram(run.program);
  await run.program.exited;
  run.ports = {};
  return openOn(run, chromium, binary, servers, address);
}

async function openOn(run, chromium, binary, servers, address) {
  try {
    run.program = await startProgram(binary, ['/console=0', '/smtpport=0', '/popport=0',
      `/data=${run.data}`], { cwd: run.work });
    run.browser = await openBrowser(chromium, run.viewport, run.browserOptions);
    run.page = run.browser.page;
    run.main = windowIn(run.page, 'Main');
    await run.page.goto(run.program.address);
    await waitPage(run.page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
    const listening = (name) =>
      new RegExp(`${name} server listening on ${address.replaceAll('.', '\\.')}:(\\d+)`);
    await withTimeout((async () => {
      while (!servers.every((name) => listening(name).test(run.program.output())))
        await new Promise((r) => setTimeout(r, 50));
    })(), START_WAIT, `${servers.join(' and ')} listening`);
    for (const name of servers) run.ports[name] = Number(run.program.output().match(listening(name))[1]);
    await run.page.locator('#tray').click();
    await run.main.waitFor();
    return run;
  } catch (e) {
    await stopOnDataFolder(run);
    throw e;
  }
}

export async function stopOnDataFolder(run) {
  if (!run) return;
  if (run.browser) await run.browser.close();
  stopProgram(run.program);
  fs.rmSync(run.work, { recursive: true, force: true });
}
