// The four actions: retry, free memory, switch off, and the link to the web application.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, downloading, MiB, until, sleep } from './harness.mjs';

const suite = panelSuite();
const CONFIRM = '¿Apagar Ombrix AI Engine? La IA de Quorrel dejará de funcionar hasta que lo abras otra vez.';
const OFF_LEAD = 'Para volver a usar la IA, abre «Ombrix AI Engine» de nuevo desde el escritorio o el menú Inicio.';

test('LIBERAR MEMORIA posts to the engine and shows nothing of its own; a failed request is swallowed', async () => {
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
  assert.equal((await panel.view()).word, 'LISTO');
});

// What the retry button and the line under the lead show, and whether the button takes clicks.
const retryLook = (panel) => panel.page.evaluate(() => {
  const b = document.getElementById('retry'), n = document.getElementById('note');
  return { button: b.textContent, disabled: b.getAttribute('aria-disabled'), note: n.hidden ? null : n.textContent };
});
const IDLE_RETRY = { button: 'REINTENTAR DESCARGA', disabled: 'false', note: null };
const BUSY_RETRY = { button: 'REINTENTANDO…', disabled: 'true', note: 'Reintentando la descarga…' };

test('REINTENTAR DESCARGA is disabled and says so until a poll sent after its answer is drawn', async () => {
  const failed = (t) => snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: x',
    activity: [{ t, msg: 'ERROR: modelo: no hay conexión a internet: x' }] });
  const { engine, panel } = await suite.start(failed('10:00:00'));
  let held = null;
  engine.onPost = (req, res) => { held = res; };
  assert.deepEqual(await retryLook(panel), IDLE_RETRY);

  await panel.page.click('#retry');
  await until(() => held, 'POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);
  // A second press while it is under way sends nothing.
  await panel.page.locator('#retry').dispatchEvent('click');
  await sleep(100);
  assert.equal(engine.posts().length, 1);
  assert.equal(engine.posts()[0].path, '/install');

  // A poll that went out before the engine took the request says nothing of the new attempt.
  await panel.poll(failed('10:00:00'));
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);

  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot({ state: 'downloading' })));
  await until(() => panel.page.evaluate(() => retry === 2), 'the answer to POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);

  // Offline the new attempt fails within a second: the next poll already shows that outcome.
  await panel.poll(failed('10:00:02'));
  assert.deepEqual(await retryLook(panel), IDLE_RETRY);
  assert.equal((await panel.view()).word, 'ERROR');

  // A request that fails outright ends the wait the same way.
  engine.onPost = null;
  engine.failPosts = true;
  await panel.page.click('#retry');
  await until(() => panel.page.evaluate(() => retry === 2), 'the failed POST /install');
  assert.deepEqual(await retryLook(panel), BUSY_RETRY);
  await panel.poll(failed('10:00:04'));
  assert.deepEqual(await retryLook(panel), IDLE_RETRY);
});

test('APAGAR MOTOR asks first; declining changes nothing and polling goes on', async () => {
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
  assert.equal((await panel.view()).word, 'LISTO');
});

test('switching off posts /quit, shows the switched-off view and stops polling', async (t) => {
  for (const failing of [false, true]) {
    await t.test(failing ? 'the quit request fails' : 'the engine answers', async () => {
      const { engine, panel } = await suite.start(downloading('MODELO Qwen2.5 1.5B', 10 * MiB, 100 * MiB));
      engine.failPosts = failing;
      panel.page.on('dialog', (d) => d.accept());
      await panel.page.click('#quit');
      await until(async () => (await panel.text('#pillTxt')) === 'APAGADO', 'the switched-off view');
      assert.deepEqual(await panel.view(), {
        pill: 'err', word: 'APAGADO', head: 'Motor apagado', lead: OFF_LEAD,
        steps: ['done', 'on', ''], dl: false, err: null, retry: false, unload: false,
      });
      // What no longer applies goes; the log of what happened stays.
      const shown = await panel.page.evaluate(() => Object.fromEntries(
        ['steps', 'acts', 'quit', 'facts', 'foot', 'note', 'log'].map((id) => [id, document.getElementById(id).checkVisibility()])));
      assert.deepEqual(shown, { steps: false, acts: false, quit: false, facts: false, foot: false, note: false, log: true });
      assert.doesNotMatch(await panel.page.evaluate(() => document.body.innerText), /segundo plano/);
      const posts = engine.posts();
      assert.ok(posts.length >= 1);
      assert.deepEqual([...new Set(posts.map((r) => `${r.path} ${JSON.stringify(r.body)}`))], ['/quit ""']);

      const count = engine.requests.length;
      await panel.page.clock.runFor(30_000);
      await sleep(200);
      assert.equal(engine.requests.length, count, 'no request after switching off');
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
  const v = await panel.view();
  assert.deepEqual([v.word, v.head], ['APAGADO', 'Motor apagado']);
  assert.equal(engine.health().length, 2);
});

test('ABRIR QUORREL opens the web application in a new tab that cannot reach the panel', async () => {
  const { panel } = await suite.start();
  const link = panel.page.locator('a', { hasText: 'ABRIR QUORREL' });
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
