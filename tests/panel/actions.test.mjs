// The four actions: retry, free memory, switch off, and the link to the web application;
// which of them comes first and is highlighted; and the line under the lead that tells
// when a stopped install was last tried and when the engine tries again by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, startEngine, snapshot, downloading, MiB, until, sleep } from './harness.mjs';

const suite = panelSuite();
const CONFIRM = '¿Apagar Ombrix AI Engine? La IA de Quorrel dejará de funcionar hasta que lo abras otra vez.';
const OFF_LEAD = 'Para volver a usar la IA, abre «Ombrix AI Engine» desde el escritorio o el menú Inicio.';

// The engine stamps its log lines with this PC's local time, "HH:MM:SS". The stamp of the
// instant `ms` as the page's own clock and time zone tell it.
const stamp = (panel, ms) => panel.page.evaluate((t) => new Date(t).toTimeString().slice(0, 8), ms);
const at = (sec) => Date.parse('2025-03-01T10:00:00Z') + sec * 1000;

test('Liberar memoria posts to the engine and shows nothing of its own; a failed request is swallowed', async () => {
  const { engine, panel } = await suite.start(snapshot({ state: 'ready', loaded: true }));
  const origin = new URL(engine.url).origin;
  const before = await panel.view();
  await panel.page.click('#unload');
  await until(() => engine.posts().some((r) => r.path === '/unload'), 'POST /unload');
  const post = engine.posts().find((r) => r.path === '/unload');
  assert.deepEqual([post.origin, post.body], [origin, '']);
  assert.deepEqual(await panel.view(), before);

  // (Chromium may resend a request whose reused connection dropped, so the count of POSTs
  // is not exact.)
  engine.failPosts = true;
  await panel.page.click('#unload');
  await until(() => engine.posts().length >= 2, 'the failed POST /unload');
  await sleep(100);
  assert.deepEqual(await panel.view(), before);
  await panel.poll(snapshot({ state: 'idle' }));
  assert.equal((await panel.view()).word, 'Listo');
});

// What the retry button and the line under the lead show, and whether the button takes clicks.
const retryLook = (panel) => panel.page.evaluate(() => {
  // The announced note, else the figures of time under it (hidden while a retry is out).
  const b = document.getElementById('retry');
  const n = ['note', 'when'].map((id) => document.getElementById(id)).find((e) => !e.hidden);
  return { button: b.textContent, disabled: b.getAttribute('aria-disabled'), note: n ? n.textContent : null };
});
const IDLE_RETRY = (note) => ({ button: 'Reintentar descarga', disabled: 'false', note });
const BUSY_RETRY = { button: 'Reintentando…', disabled: 'true', note: 'Reintentando la descarga…' };

test('Reintentar descarga is disabled and says so until a poll sent after its answer is drawn', async () => {
  const { engine, panel } = await suite.start(snapshot({ state: 'missing' }));
  // With no line of the engine's own next try in the log, the note says only when it was tried.
  const failed = async (sec) => snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: x',
    activity: [{ t: await stamp(panel, at(sec)), msg: 'ERROR: modelo: no hay conexión a internet: x' }] });
  await panel.poll(await failed(0));
  let held = null;
  engine.onPost = (req, res) => { held = res; };
  assert.deepEqual(await retryLook(panel), IDLE_RETRY('Último intento: hace 1 s'));

  await panel.page.click('#retry');
  await until(() => held, 'POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);
  // A second press while it is under way sends nothing.
  await panel.page.locator('#retry').dispatchEvent('click');
  await sleep(100);
  assert.equal(engine.posts().length, 1);
  assert.equal(engine.posts()[0].path, '/install');

  // A poll that went out before the engine took the request says nothing of the new attempt.
  await panel.poll(await failed(0));
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);

  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot({ state: 'downloading' })));
  await until(() => panel.page.evaluate(() => retry === 2), 'the answer to POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);

  // Offline the new attempt fails within a second: the next poll already shows that outcome.
  await panel.poll(await failed(3));
  assert.deepEqual(await retryLook(panel), IDLE_RETRY('Último intento: hace 0 s'));
  assert.equal((await panel.view()).word, 'Error');

  // A request that fails outright ends the wait the same way.
  engine.onPost = null;
  engine.failPosts = true;
  await panel.page.click('#retry');
  await until(() => panel.page.evaluate(() => retry === 2), 'the failed POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);
  await panel.poll(await failed(4));
  assert.deepEqual(await retryLook(panel), IDLE_RETRY('Último intento: hace 0 s'));
});

const NO_NET = 'MODELO Qwen2.5 1.5B: no hay conexión a internet: Could not resolve host: huggingface.co ' +
  '(GET https://huggingface.co/x.gguf)';
const FULL = 'MODELO Qwen2.5 1.5B: el disco está lleno: No space left on device';
const note = (panel) => panel.page.evaluate(() => {
  const n = document.getElementById('when');
  return n.checkVisibility() ? n.textContent : null;
});

test('a stopped install tells when it was last tried and counts down to the engine trying again by itself', async () => {
  const { panel } = await suite.start(snapshot({ state: 'missing' }));
  const t0 = await stamp(panel, at(0));
  const failure = [
    { t: t0, msg: 'Instalación: carpeta C:\\Users\\ana\\AppData\\Local\\OmbrixAI' },
    { t: t0, msg: 'ERROR: ' + NO_NET },
    { t: t0, msg: 'Sin conexión: se volverá a intentar solo en 30 s' },
  ];
  // The page opens at 10:00:01 on its clock, and each poll moves the clock on by 0.8 s.
  await panel.poll(snapshot({ state: 'error', error: NO_NET, activity: failure }));
  const seen = { 1: await note(panel) };
  for (let k = 2; k <= 37; k++) {
    await panel.poll();
    seen[k] = await note(panel);
  }
  assert.equal(seen[1], 'Último intento: hace 1 s · Se volverá a intentar solo en 29 s');
  assert.equal(seen[6], 'Último intento: hace 5 s · Se volverá a intentar solo en 25 s');
  assert.equal(seen[36], 'Último intento: hace 29 s · Se volverá a intentar solo en 1 s');
  assert.equal(seen[37], 'Último intento: hace 30 s · Se está volviendo a intentar…');
  // Between those, the time since only grows and the time left only shrinks.
  const numbers = Object.values(seen).slice(0, -1).map((s) => s.match(/\d+/g).map(Number));
  for (let i = 1; i < numbers.length; i++) {
    assert.ok(numbers[i][0] >= numbers[i - 1][0] && numbers[i][1] <= numbers[i - 1][1], `${seen[i]} → ${seen[i + 1]}`);
  }

  // The user tries again and it fails the same way: the line starts over from that attempt.
  await panel.page.click('#retry');
  await until(() => panel.page.evaluate(() => retry === 2), 'the answer to POST /install');
  const t31 = await stamp(panel, at(31));
  await panel.poll(snapshot({ state: 'error', error: NO_NET, activity: [...failure,
    { t: t31, msg: 'Instalación: carpeta C:\\Users\\ana\\AppData\\Local\\OmbrixAI' },
    { t: t31, msg: 'ERROR: ' + NO_NET },
    { t: t31, msg: 'Sin conexión: se volverá a intentar solo en 30 s' }] }));
  assert.equal(await note(panel), 'Último intento: hace 0 s · Se volverá a intentar solo en 30 s');
  assert.equal(await panel.text('#retry'), 'Reintentar descarga');
});

// One page for all rows (the suite gives each subtest a page of its own, so these are not
// subtests): each row is drawn over what the row before left.
test('the line under a stopped install speaks only of the latest failure and its own retry', async () => {
  const { panel } = await suite.start(snapshot({ state: 'missing' }));
  // Each row's log lines are stamped that many seconds before the poll that draws them.
  const rows = [
    ['a failure the engine does not retry by itself', 'error', FULL, [[4, 'ERROR: ' + FULL]],
      'Último intento: hace 4 s'],
    ['minutes since the failure and until the next try', 'error', NO_NET,
      [[125, 'ERROR: ' + NO_NET], [125, 'El servidor no está disponible: se volverá a intentar solo en 6 min']],
      'Último intento: hace 2 min · Se volverá a intentar solo en 4 min'],
    ['an automatic try that then failed for a cause it does not retry', 'error', FULL,
      [[40, 'ERROR: ' + NO_NET], [40, 'Sin conexión: se volverá a intentar solo en 30 s'],
        [10, 'Instalación: carpeta C:\\Users\\ana\\AppData\\Local\\OmbrixAI'], [5, 'ERROR: ' + FULL]],
      'Último intento: hace 5 s'],
    ['a stopped install with nothing in the log', 'error', NO_NET, [], null],
    ['the engine trying again by itself', 'downloading', '',
      [[40, 'ERROR: ' + NO_NET], [40, 'Sin conexión: se volverá a intentar solo en 30 s'],
        [10, 'Instalación: carpeta C:\\Users\\ana\\AppData\\Local\\OmbrixAI']], null],
  ];
  for (const [name, state, error, lines, expected] of rows) {
    const drawn = (await panel.page.evaluate(() => Date.now())) + 800;
    const activity = [];
    for (const [ago, msg] of lines) activity.push({ t: await stamp(panel, drawn - ago * 1000), msg });
    await panel.poll(snapshot({ state, error, activity }));
    assert.equal(await note(panel), expected, name);
  }
});

test('the time since the last try is reckoned in the local time the engine stamps its log with', async () => {
  // A PC half an hour off whole hours from UTC: 10:00:01 UTC is 15:30:01 there. The suite's
  // pages run in UTC, so this page is opened by hand, its clock stopped at that instant.
  const engine = await startEngine(snapshot({ state: 'error', error: NO_NET, activity: [
    { t: '15:30:00', msg: 'ERROR: ' + NO_NET },
    { t: '15:30:00', msg: 'Sin conexión: se volverá a intentar solo en 30 s' }] }));
  const context = await suite.browser.newContext({ timezoneId: 'Asia/Kolkata' });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.clock.install({ time: new Date('2025-03-01T09:00:00Z') });  // an hour early, as openPanel
    await page.clock.pauseAt(new Date('2025-03-01T10:00:01Z'));
    await page.goto(engine.url);
    const expected = 'Último intento: hace 1 s · Se volverá a intentar solo en 29 s';
    await until(() => page.evaluate((s) => document.getElementById('when').textContent === s, expected),
      `the note to read "${expected}"`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await engine.close();
  }
});

// The actions in the order they are shown (ids), and the one highlighted.
const actionsLook = (panel) => panel.page.evaluate(() => {
  const acts = [...document.getElementById('acts').children];
  return {
    order: acts.filter((e) => e.checkVisibility()).map((e) => e.id),
    pri: acts.filter((e) => e.classList.contains('pri')).map((e) => e.id),
  };
});

test('the action that helps now comes first, and is highlighted when it can help', async () => {
  const { panel } = await suite.start(snapshot({ state: 'idle' }));
  // Visited on one page in this order, so that each row moves or un-highlights what the
  // row before set.
  const rows = [
    ['error', snapshot({ state: 'error', error: NO_NET }), ['retry', 'open', 'quit'], ['retry']],
    ['ready and loaded', snapshot({ state: 'ready', loaded: true }), ['open', 'unload', 'quit'], ['open']],
    ['missing', snapshot({ state: 'missing', modelBytes: 0 }), ['retry', 'open', 'quit'], ['retry']],
    ['downloading', downloading('MOTOR llama.cpp', 5 * MiB, 20 * MiB), ['open', 'quit'], []],
    ['idle', snapshot({ state: 'idle' }), ['open', 'quit'], ['open']],
    ['starting', snapshot({ state: 'starting' }), ['open', 'quit'], []],
    ['error again', snapshot({ state: 'error', error: FULL }), ['retry', 'open', 'quit'], ['retry']],
  ];
  for (const [name, reply, order, pri] of rows) {
    await panel.poll(reply);
    assert.deepEqual(await actionsLook(panel), { order, pri }, name);
  }
  // The labels are written as a sentence begins; the style shows them in capitals.
  const labels = await panel.page.evaluate(() => ['retry', 'open', 'unload', 'quit'].map((id) => {
    const e = document.getElementById(id);
    return [e.textContent, getComputedStyle(e).textTransform];
  }));
  assert.deepEqual(labels, [['Reintentar descarga', 'uppercase'], ['Abrir Quorrel', 'uppercase'],
    ['Liberar memoria', 'uppercase'], ['Apagar motor', 'uppercase']]);
});

test('Apagar motor asks first; declining changes nothing and polling goes on', async () => {
  const { engine, panel } = await suite.start(snapshot({ state: 'ready', loaded: true }));
  const asked = [];
  panel.page.on('dialog', (d) => { asked.push([d.type(), d.message()]); d.dismiss(); });
  const before = await panel.view();
  await panel.page.click('#quit');
  await until(() => asked.length, 'the confirmation dialog');
  assert.deepEqual(asked, [['confirm', CONFIRM]]);
  await panel.poll(snapshot({ state: 'idle' }));
  assert.deepEqual(engine.posts(), []);
  assert.deepEqual({ ...(await panel.view()), word: before.word, unload: before.unload }, before);
  assert.equal((await panel.view()).word, 'Listo');
});

// The switched-off view: the pill, headline and lead, the tab's title and which parts show.
const offLook = (panel) => panel.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    pill: $('pill').className, word: $('pillTxt').textContent, head: $('head').textContent,
    lead: $('lead').textContent, title: document.title,
    shown: Object.fromEntries(['steps', 'dl', 'kept', 'where', 'tech', 'acts', 'quit', 'facts', 'foot', 'note', 'when', 'log']
      .map((id) => [id, $(id).checkVisibility()])),
  };
});
const OFF_VIEW = {
  pill: 'off', word: 'Apagado', head: 'Motor apagado', lead: OFF_LEAD, title: 'Apagado · Ombrix AI Engine',
  // What no longer applies goes; the log of what happened stays.
  shown: { steps: false, dl: false, kept: false, where: false, tech: false, acts: false, quit: false,
    facts: false, foot: false, note: false, when: false, log: true },
};

test('switching off posts /quit, shows the switched-off view and stops polling', async (t) => {
  const FAILED = snapshot({ state: 'error', error: NO_NET, progress: { file: 'MODELO Qwen2.5 1.5B', loaded: 10 * MiB, total: 100 * MiB },
    activity: [{ t: '10:00:00', msg: 'ERROR: ' + NO_NET }, { t: '10:00:00', msg: 'Sin conexión: se volverá a intentar solo en 30 s' }] });
  for (const [name, first, failing] of [
    ['the engine answers, during a download', downloading('MODELO Qwen2.5 1.5B', 10 * MiB, 100 * MiB), false],
    ['the quit request fails, during a download', downloading('MODELO Qwen2.5 1.5B', 10 * MiB, 100 * MiB), true],
    // Technical details, what was kept and the retry countdown go as well.
    ['the engine answers, with the install stopped', FAILED, false],
  ]) {
    await t.test(name, async () => {
      const { engine, panel } = await suite.start(first);
      engine.failPosts = failing;
      panel.page.on('dialog', (d) => d.accept());
      await panel.page.click('#quit');
      await until(async () => (await panel.text('#pillTxt')) === 'Apagado', 'the switched-off view');
      assert.deepEqual(await offLook(panel), OFF_VIEW);
      assert.doesNotMatch(await panel.page.evaluate(() => document.body.innerText), /segundo plano/);
      const posts = engine.posts();
      assert.ok(posts.length >= 1);
      assert.deepEqual([...new Set(posts.map((r) => `${r.path} ${JSON.stringify(r.body)}`))], ['/quit ""']);

      const count = engine.requests.length;
      await panel.page.clock.runFor(30_000);
      await sleep(200);
      assert.equal(engine.requests.length, count, 'no request after switching off');
      assert.deepEqual(await offLook(panel), OFF_VIEW);
    });
  }
});

test('switching off while a poll is out keeps the switched-off view when that poll returns', async () => {
  let held = null;
  const { engine, panel } = await suite.start(snapshot());
  panel.page.on('dialog', (d) => d.accept());
  engine.script((req, res) => { held = res; });
  await panel.page.clock.runFor(800);
  await until(() => held, 'the second /health request');

  await panel.page.click('#quit');
  await until(async () => (await panel.text('#head')) === 'Motor apagado', 'the switched-off view');
  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot({ state: 'ready', loaded: true })));
  await sleep(200);
  await panel.page.clock.runFor(5000);
  await sleep(100);
  assert.deepEqual(await offLook(panel), OFF_VIEW);
  assert.equal(engine.health().length, 2);
});

test('Abrir Quorrel opens the web application in a new tab that cannot reach the panel', async () => {
  const { panel } = await suite.start();
  const link = panel.page.locator('#open');
  assert.equal(await link.textContent(), 'Abrir Quorrel');
  assert.equal(await link.getAttribute('href'), 'https://quorrel.app/');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.match(await link.getAttribute('rel'), /\bnoopener\b/);

  // The web application is played by a local stand-in; nothing leaves the machine.
  await panel.context.route('https://quorrel.app/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<title>Quorrel</title>' }));
  const [tab] = await Promise.all([panel.context.waitForEvent('page'), link.click()]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), 'https://quorrel.app/');
  assert.equal(await tab.evaluate(() => window.opener), null);
  await tab.close();
});
