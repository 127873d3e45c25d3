// The refusal of the page. A tab of a session of another program (its page loaded again while
// that program is stopped and another answers on the port) waits here for its own program, as
// the page would have, and loads the page once it answers; a tab without a session only reads
// why it was refused.
import { ANOTHER, KEY, READ_HEADERS, RENEWED, whose } from './key.js';

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForOwn() {
  for (;;) {
    let r = null;
    try {
      r = await fetch('/api/state?since=-1', { cache: 'no-store', headers: READ_HEADERS });
    } catch (e) {
      // No answer: no program on the port now.
    }
    if (r && r.ok) {
      // The session is taken up again: its page (not this address, which may carry a token).
      location.replace('/');
      return;
    }
    const who = r && r.status === 403 ? whose(r) : '';
    if (who === 'own' || who === 'renewed') {
      if (who === 'renewed') $('refusal').textContent = RENEWED;
      $('refusal').hidden = false;
      $('status').textContent = '';
      return;
    }
    $('refusal').hidden = true;  // not this tab's refusal: its program is away
    if (who === 'another') $('status').textContent = `${ANOTHER} \u2013 waiting for this page's own`;
    else if (!r) $('status').textContent = 'The program is not running \u2013 trying again';
    else $('status').textContent = `The program answered ${r.status} \u2013 trying again`;
    await sleep(2000);
  }
}

if (KEY) waitForOwn();
