import { describe, test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  HOMES,
  WORDS,
  RETRY_MS,
  wordsFor,
  isPlainPath,
  destinationFor,
  reachable,
  start,
} from '../launcher.js';

const read = (name) => readFileSync(new URL(name, import.meta.url), 'utf8');
const [APP, SECOND] = HOMES;

// Lets every pending promise callback run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A clock of the test's own in place of the global timers and Date.now, so
// the waits of 5 and 8 seconds pass at once and in a known order.
let clock = null;
afterEach(() => clock?.restore());
const useFakeClock = (now = 1700000000000) => {
  const real = { setTimeout, clearTimeout, now: Date.now };
  let timers = [];
  let next = 1;
  globalThis.setTimeout = (callback, ms = 0) => {
    timers.push({ id: next, at: now + ms, callback });
    return next++;
  };
  globalThis.clearTimeout = (id) => {
    timers = timers.filter((timer) => timer.id !== id);
  };
  Date.now = () => now;
  clock = {
    tick(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
        if (!due) break;
        timers = timers.filter((timer) => timer !== due);
        now = due.at;
        due.callback();
      }
      now = end;
    },
    restore() {
      globalThis.setTimeout = real.setTimeout;
      globalThis.clearTimeout = real.clearTimeout;
      Date.now = real.now;
      clock = null;
    },
  };
  return clock;
};

describe('HOMES', () => {
  test('names the hosts of the settings, the web app first', () => {
    const settings = read('../../cmake/settings.cmake');
    const host = (name) => {
      const found = settings.match(new RegExp(`^\\s*set\\(${name}\\s+"([^"]*)"`, 'm'));
      assert.ok(found, `${name} in cmake/settings.cmake`);
      return found[1];
    };
    assert.deepEqual(HOMES, [
      `https://${host('TOVREL_APP_HOST')}`,
      `https://${host('TOVREL_SECOND_HOST')}`,
    ]);
  });
});

describe('wordsFor', () => {
  const cases = [
    ['hr-HR', 'hr'],
    ['hr', 'hr'],
    ['HR', 'hr'],
    ['Hr-ba', 'hr'],
    ['hr_HR', 'en'],
    ['hrv', 'en'],
    ['sr-Latn-HR', 'en'],
    ['en-US', 'en'],
    ['de', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    [null, 'en'],
  ];
  for (const [language, expected] of cases) {
    test(`${JSON.stringify(language)} gives ${expected}`, () => {
      assert.equal(wordsFor(language), WORDS[expected]);
    });
  }

  test('both languages carry the same four texts, the ellipsis one character', () => {
    for (const words of [WORDS.en, WORDS.hr]) {
      assert.deepEqual(Object.keys(words).sort(), ['connecting', 'detail', 'offline', 'retry']);
      assert.ok(words.connecting.endsWith('\u2026'));
      assert.ok(!words.connecting.includes('...'));
    }
  });
});

describe('isPlainPath', () => {
  const cases = [
    ['/', true],
    ['/board?view=week#today', true],
    ['/ž', true],
    ['/\u0085', true],
    ['/' + 'a'.repeat(2047), true],
    ['/' + '\u{1F600}'.repeat(1023), true], // 2047 code units
    ['/' + 'a'.repeat(2048), false],
    ['/' + '\u{1F600}'.repeat(1024), false], // 2049 code units, 1025 code points
    ['', false],
    ['board', false],
    [' /board', false],
    ['//evil.example/', false],
    ['/a\\b', false],
    ['\\\\evil.example', false],
    ['/a\tb', false],
    ['/a\nb', false],
    ['/a\x00b', false],
    ['/a\x1fb', false],
    ['/a\x7fb', false],
    [undefined, false],
    [null, false],
    [42, false],
    [['/'], false],
  ];
  for (const [path, expected] of cases) {
    const name = typeof path === 'string' && path.length > 40 ? `${path.length} code units` : JSON.stringify(path);
    test(`${name} is ${expected ? '' : 'not '}plain`, () => {
      assert.equal(isPlainPath(path), expected);
    });
  }
});

describe('destinationFor', () => {
  const q = (fields) => '?' + new URLSearchParams(fields).toString();
  const cases = [
    ['no query', '', `${APP}/`],
    ['a bare question mark', '?', `${APP}/`],
    ['the first origin', q({ origin: APP }), `${APP}/`],
    ['the second origin with a path and its own query',
      q({ origin: SECOND, to: '/board?view=week&day=2' }), `${SECOND}/board?view=week&day=2`],
    ['an origin written unencoded', `?origin=${SECOND}&to=/x`, `${SECOND}/x`],
    ['a query without its question mark', `origin=${SECOND}`, `${SECOND}/`],
    ['"+" read as a space', '?to=/a+b', `${APP}/a b`],
    ['another host', q({ origin: 'https://evil.example', to: '/x' }), `${APP}/x`],
    ['an own host over http', q({ origin: 'http://tovrel.example' }), `${APP}/`],
    ['an own host in capitals', q({ origin: 'https://TOVREL.example' }), `${APP}/`],
    ['an own scheme in capitals', q({ origin: 'HTTPS://tovrel.example' }), `${APP}/`],
    ['an own origin with a trailing slash', q({ origin: `${SECOND}/` }), `${APP}/`],
    ['an own origin with its default port', q({ origin: `${SECOND}:443` }), `${APP}/`],
    ['an own host with user info', q({ origin: 'https://me@tovrel.example' }), `${APP}/`],
    ['the first origin counts', `${q({ origin: SECOND })}&origin=https://evil.example`, `${SECOND}/`],
    ['the first path counts', '?to=/a&to=/b', `${APP}/a`],
    ['a bad first path is not rescued by a later one', '?to=//evil.example&to=/b', `${APP}/`],
    ['a path of "/" alone', q({ to: '/' }), `${APP}/`],
    ['a non-ASCII letter second', q({ to: '/ž/x' }), `${APP}/ž/x`],
    ['two leading slashes', q({ origin: SECOND, to: '//evil.example/x' }), `${SECOND}/`],
    ['a backslash', q({ to: '/\\evil.example' }), `${APP}/`],
    ['a tab', q({ to: '/a\tb' }), `${APP}/`],
    ['0x7F', q({ to: '/a\x7fb' }), `${APP}/`],
    ['an empty path', '?to=', `${APP}/`],
    ['a path without its slash', q({ to: 'evil.example' }), `${APP}/`],
    ['a path of 2048 code units', q({ to: '/' + 'a'.repeat(2047) }), `${APP}/${'a'.repeat(2047)}`],
    ['a path of 2049 code units', q({ to: '/' + 'a'.repeat(2048) }), `${APP}/`],
  ];
  for (const [name, search, expected] of cases) {
    test(name, () => {
      assert.equal(destinationFor(search), expected);
    });
  }

  test('every destination stays on an own origin', () => {
    for (const [, search] of cases) {
      assert.ok(HOMES.includes(new URL(destinationFor(search)).origin), search);
    }
  });
});

describe('reachable', () => {
  // Runs reachable with `load` under fake timers and reports what it answered.
  const probe = (load, ...limit) => {
    useFakeClock(1700000000000);
    const result = { answers: [], addresses: [] };
    reachable(SECOND, (address, onload, onerror) => {
      result.addresses.push(address);
      load(onload, onerror);
    }, ...limit).then((answer) => result.answers.push(answer));
    return result;
  };

  const cases = [
    ['a loaded image', (ok) => ok(), [true]],
    ['a failed image', (ok, fail) => fail(), [false]],
    ['success, then failure', (ok, fail) => { ok(); fail(); }, [true]],
    ['failure, then success', (ok, fail) => { fail(); ok(); }, [false]],
    ['a late success after the time limit', (ok) => setTimeout(ok, 9000), [false]],
    ['a success just inside the time limit', (ok) => setTimeout(ok, 7999), [true]],
    ['no answer at all', () => {}, [false]],
  ];
  for (const [name, load, expected] of cases) {
    test(name, async () => {
      const result = probe(load);
      clock.tick(10000);
      await settle();
      assert.deepEqual(result.answers, expected);
    });
  }

  test('probes the favicon with the current time in the query', () => {
    const result = probe(() => {});
    assert.deepEqual(result.addresses, [`${SECOND}/favicon.svg?probe=1700000000000`]);
  });

  test('gives up after 8000 ms by default', async () => {
    const result = probe(() => {});
    clock.tick(7999);
    await settle();
    assert.deepEqual(result.answers, []);
    clock.tick(1);
    await settle();
    assert.deepEqual(result.answers, [false]);
  });

  test('takes another time limit', async () => {
    const result = probe(() => {}, 50);
    clock.tick(50);
    await settle();
    assert.deepEqual(result.answers, [false]);
  });
});

describe('the page', () => {
  class FakeElement {
    constructor() {
      this.textContent = '';
      this.hidden = false;
      this.listeners = {};
    }
    addEventListener(type, listener) {
      (this.listeners[type] ??= []).push(listener);
    }
    dispatch(type) {
      for (const listener of this.listeners[type] ?? []) listener({ type });
    }
  }

  // A window with the launcher's document; each probe waits until the test
  // answers it.
  const open = ({ search = '', language = 'en-GB' } = {}) => {
    useFakeClock();
    const elements = { title: new FakeElement(), detail: new FakeElement(), retry: new FakeElement() };
    elements.retry.hidden = true;
    const win = new FakeElement();
    const page = { win, ...elements, probes: [], replaced: [] };
    Object.assign(win, {
      navigator: { language },
      location: { search, replace: (url) => page.replaced.push(url) },
      document: { getElementById: (id) => elements[id] },
    });
    page.answer = async (ok) => {
      const probe = page.probes.at(-1);
      (ok ? probe.onload : probe.onerror)();
      await settle();
    };
    page.state = () => ({
      title: elements.title.textContent,
      detail: elements.detail.textContent,
      button: elements.retry.hidden ? null : elements.retry.textContent,
    });
    start(win, (address, onload, onerror) => page.probes.push({ address, onload, onerror }));
    return page;
  };

  const { en } = WORDS;
  const trying = { title: en.connecting, detail: '', button: null };
  const offline = { title: en.offline, detail: en.detail, button: en.retry };

  test('starts trying the web app at once', () => {
    const page = open();
    assert.deepEqual(page.state(), trying);
    assert.equal(page.probes.length, 1);
    assert.match(page.probes[0].address, /^https:\/\/app\.tovrel\.example\/favicon\.svg\?probe=\d+$/);
  });

  test('goes offline after a failed probe and tries again after 5000 ms', async () => {
    const page = open();
    await page.answer(false);
    assert.deepEqual(page.state(), offline);
    assert.equal(RETRY_MS, 5000);
    clock.tick(4999);
    assert.equal(page.probes.length, 1);
    clock.tick(1);
    assert.equal(page.probes.length, 2);
    assert.deepEqual(page.state(), trying);
  });

  test('a timed-out probe counts as failed', async () => {
    const page = open();
    clock.tick(8000);
    await settle();
    assert.deepEqual(page.state(), offline);
  });

  for (const [name, trigger] of [
    ['a click on the button', (page) => page.retry.dispatch('click')],
    ['the "online" event', (page) => page.win.dispatch('online')],
  ]) {
    test(`${name} does nothing while trying`, async () => {
      const page = open();
      trigger(page);
      assert.equal(page.probes.length, 1);
      await page.answer(false);
      assert.deepEqual(page.state(), offline);
    });

    test(`${name} while offline tries at once and cancels the pending retry`, async () => {
      const page = open();
      await page.answer(false);
      clock.tick(3000);
      trigger(page);
      assert.equal(page.probes.length, 2);
      assert.deepEqual(page.state(), trying);
      // The next retry counts from this failure, not from the first one.
      await page.answer(false);
      clock.tick(RETRY_MS - 1);
      assert.equal(page.probes.length, 2);
      clock.tick(1);
      assert.equal(page.probes.length, 3);
    });

    test(`${name} does nothing while leaving`, async () => {
      const page = open();
      await page.answer(true);
      trigger(page);
      clock.tick(60000);
      assert.equal(page.probes.length, 1);
      assert.deepEqual(page.state(), trying);
    });
  }

  test('replaces itself by the destination once the host answers', async () => {
    const page = open();
    await page.answer(false);
    clock.tick(RETRY_MS);
    await page.answer(true);
    assert.deepEqual(page.replaced, [`${APP}/`]);
    assert.deepEqual(page.state(), trying);
  });

  test('probes and goes on to the destination of its query', async () => {
    const search = '?' + new URLSearchParams({ origin: SECOND, to: '/board?day=2' });
    const page = open({ search });
    assert.ok(page.probes[0].address.startsWith(`${SECOND}/favicon.svg?probe=`));
    await page.answer(true);
    assert.deepEqual(page.replaced, [`${SECOND}/board?day=2`]);
  });

  test('speaks the system language', async () => {
    const page = open({ language: 'hr-HR' });
    assert.deepEqual(page.state(), { title: WORDS.hr.connecting, detail: '', button: null });
    await page.answer(false);
    assert.deepEqual(page.state(), { title: WORDS.hr.offline, detail: WORDS.hr.detail, button: WORDS.hr.retry });
  });
});

describe('the document', () => {
  const html = read('../index.html');

  test('runs and styles nothing inline', () => {
    assert.doesNotMatch(html, /<style/i);
    assert.doesNotMatch(html, /\sstyle\s*=/i);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
    assert.doesNotMatch(html, /javascript:/i);
    for (const script of html.match(/<script[^>]*>[^]*?<\/script>/gi) ?? []) {
      assert.match(script, /^<script type="module" src="launcher\.js"><\/script>$/);
    }
  });

  test('holds what the script and the style sheet look for', () => {
    for (const part of [
      '<html lang="en">',
      '<link rel="stylesheet" href="launcher.css">',
      '<div class="titlebar" data-drag-region></div>',
      '<svg class="mark" viewBox="0 0 692.82 800" role="img" aria-label="Tovrel">',
      '<h1 id="title" aria-live="polite"></h1>',
      '<p id="detail"></p>',
      '<button id="retry" type="button" hidden></button>',
      '</main>\n<script type="module" src="launcher.js"></script>',
    ]) {
      assert.ok(html.includes(part), part);
    }
    assert.equal(html.match(/<path /g).length, 1);
  });
});
