// The console session's key. The program gives it in the fragment of the address it sends the
// browser to when the token opens a session ("/#key=..."); the page keeps it in its tab's
// storage, which no page on another port can read, and sends it with every request to the API.
// The session cookie alone admits nothing there: the browser also hands it to other web servers
// on this machine.
const NAME = 'consoleKey';
// The marks of the program whose session it is (its answers' X-Console-Id, one per token, and
// X-Console-Folder, one per data folder), kept beside the key: the page loaded again in the tab
// still knows its own program.
const ID = 'consoleId', FOLDER = 'consoleFolder';

function take() {
  const m = /^#key=([0-9a-f]{16,128})$/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(NAME, m[1]);
    sessionStorage.removeItem(ID);  // a new session: its program's marks come with its answers
    sessionStorage.removeItem(FOLDER);
    history.replaceState(null, '', location.pathname);  // off the address bar and the history
  }
  return sessionStorage.getItem(NAME) || '';
}

export const KEY = take();
export const HEADERS = { 'Content-Type': 'application/json', 'X-Console': '1', 'X-Console-Key': KEY };
export const READ_HEADERS = { 'X-Console-Key': KEY };

export const LOCKED = 'The console is locked. Open it with the address and token the program printed at start.';
export const RENEWED = 'The console has a new token since this page was opened. Open it with the new '
  + 'address and token the program printed at start.';
export const ANOTHER = 'Another program answers at this address';

// Whose answer `r` is: 'own' (this tab's program, or one the page cannot tell apart), 'renewed'
// (its data folder's program with another token: the session cannot come back) or 'another'
// (another data folder's program on the port: this tab's own may come back). A good answer
// notes the marks of this tab's program.
export function whose(r) {
  const id = r.headers.get('X-Console-Id') || '';
  const folder = r.headers.get('X-Console-Folder') || '';
  if (r.ok && id) {
    sessionStorage.setItem(ID, id);
    sessionStorage.setItem(FOLDER, folder);
    return 'own';
  }
  const own = sessionStorage.getItem(ID) || '';
  if (!own || !id || id === own) return 'own';
  return folder && folder === sessionStorage.getItem(FOLDER) ? 'renewed' : 'another';
}
