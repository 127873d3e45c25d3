// Steps of the browser tests on the options window: opening it from the main window's menu,
// choosing a tab, opening a property dialog with a button and pressing its OK.
import { waitPage } from './harness.mjs';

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

export async function tab(win, text) {
  const t = win.locator('[data-use="?TabWholeLot"] > .tabstrip .tab', { hasText: text });
  await t.click();
  await waitPage(win.page(), `the ${text} tab is chosen`, ([id, feq]) =>
    document.querySelector(`section.win[data-id="${id}"] .tab[data-feq="${feq}"]`)
      ?.getAttribute('aria-selected') === 'true',
  [await win.getAttribute('data-id'), await t.getAttribute('data-feq')]);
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
