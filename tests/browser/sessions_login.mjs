// What the tests of console sessions share: a window or box as one browser shows it, and an
// operator's login in a browser.
import { waitPage } from './harness.mjs';

export const windowIn = (b, procedure) => b.page.locator(`section.win[data-procedure="${procedure}"]`);
export const boxIn = (b) => b.page.locator('.msgbox');

// Logs in at `run` with a new session (`here`: at the login the page shows now, in its session)
// and waits for the main window.
export async function logIn(run, b, login, password, here = false) {
  if (!here) await b.page.goto(run.address);
  const w = windowIn(b, 'ds_Login');
  await w.waitFor();
  await w.locator('[data-use="?LOGINCODE"]').fill(login);
  await w.locator('[data-use="?PASSWORD"]').fill(password);
  await w.locator('[data-use="?Ok"]').click();
  await w.waitFor({ state: 'detached' });
  await waitPage(b.page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  if (await windowIn(b, 'Main').count() === 0) await b.page.locator('#tray').click();
  await windowIn(b, 'Main').waitFor();
}
