// The first page of the window. It waits until the web app's server answers,
// then goes on to it; until then it says the app cannot be reached and tries
// again by itself, so the window is never blank.

// The own origins, the web app's first: the default destination. The same
// hosts as the program's settings (a test holds them to each other).
export const HOMES = Object.freeze(['https://app.tovrel.example', 'https://tovrel.example']);

export const WORDS = Object.freeze({
  en: Object.freeze({
    connecting: 'Opening Tovrel\u2026',
    offline: 'Tovrel cannot be reached',
    detail: 'Check your internet connection. The app tries again by itself.',
    retry: 'Try again',
  }),
  hr: Object.freeze({
    connecting: 'Otvaram Tovrel\u2026',
    offline: 'Tovrel nije dostupan',
    detail: 'Provjerite internetsku vezu. Aplikacija pokušava ponovno sama.',
    retry: 'Pokušaj ponovno',
  }),
});

// Pause after a failed attempt before the next one.
export const RETRY_MS = 5000;
const PROBE_MS = 8000;

export function wordsFor(language) {
  const first = String(language ?? '').toLowerCase().split('-')[0];
  return first === 'hr' ? WORDS.hr : WORDS.en;
}

// A path on the destination's own host: two leading slashes would name
// another host, and backslashes and control characters are read as slashes
// or dropped by URL parsers.
export function isPlainPath(path) {
  return (
    typeof path === 'string' &&
    path.length >= 1 &&
    path.length <= 2048 &&
    path[0] === '/' &&
    path[1] !== '/' &&
    !/[\\\x00-\x1f\x7f]/.test(path)
  );
}

// Where the window goes on to. Whatever the query says, it is an own host.
export function destinationFor(search) {
  const query = new URLSearchParams(search);
  const origin = query.get('origin');
  const to = query.get('to');
  const home = HOMES.includes(origin) ? origin : HOMES[0];
  return home + (isPlainPath(to) ? to : '/');
}

function defaultLoad(address, onload, onerror) {
  const image = new Image();
  image.onload = onload;
  image.onerror = onerror;
  image.src = address;
}

// Whether the origin answers. An image needs no permission from the server
// to load; the time in the query keeps a cached answer from counting.
export function reachable(origin, load = defaultLoad, timeoutMs = PROBE_MS) {
  return new Promise((resolve) => {
    // The first outcome settles the promise; later ones change nothing.
    const settle = (answer) => {
      clearTimeout(timer);
      resolve(answer);
    };
    const timer = setTimeout(() => settle(false), timeoutMs);
    load(`${origin}/favicon.svg?probe=${Date.now()}`, () => settle(true), () => settle(false));
  });
}

// The page's behaviour; `win` is the window (anything with its document,
// navigator, location and events).
export function start(win = globalThis, load = defaultLoad) {
  const words = wordsFor(win.navigator.language);
  const title = win.document.getElementById('title');
  const detail = win.document.getElementById('detail');
  const retry = win.document.getElementById('retry');
  retry.textContent = words.retry;

  const destination = destinationFor(win.location.search);
  const origin = new URL(destination).origin;
  let trying = false;
  let timer;

  const attempt = () => {
    if (trying) return;
    trying = true;
    clearTimeout(timer);
    title.textContent = words.connecting;
    detail.textContent = '';
    retry.hidden = true;
    reachable(origin, load).then((answer) => {
      if (answer) {
        // Leaving: `trying` stays set so nothing starts another attempt, and
        // the launcher keeps no place in the history.
        win.location.replace(destination);
        return;
      }
      trying = false;
      title.textContent = words.offline;
      detail.textContent = words.detail;
      retry.hidden = false;
      timer = setTimeout(attempt, RETRY_MS);
    });
  };

  retry.addEventListener('click', attempt);
  win.addEventListener('online', attempt);
  attempt();
}

if (typeof document !== 'undefined') start();
