// The console session's key. The program gives it in the fragment of the address it sends the
// browser to when the token opens a session ("/#key=..."); the page keeps it in its tab's
// storage, which no page on another port can read, and sends it with every request to the API.
// The session cookie alone admits nothing there: the browser also hands it to other web servers
// on this machine.
const NAME = 'consoleKey';

function take() {
  const m = /^#key=([0-9a-f]{16,128})$/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(NAME, m[1]);
    history.replaceState(null, '', location.pathname);  // off the address bar and the history
  }
  return sessionStorage.getItem(NAME) || '';
}

export const KEY = take();
export const HEADERS = { 'Content-Type': 'application/json', 'X-Console': '1', 'X-Console-Key': KEY };
export const READ_HEADERS = { 'X-Console-Key': KEY };
