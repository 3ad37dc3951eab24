// What the panel draws for each engine state, for a lost engine, and how it polls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, downloading, DOWN, raw, MiB, until, VERSION } from './harness.mjs';

const suite = panelSuite();

const LEAD = {
  downloading: 'Se descarga el motor y el modelo (≈1,1 GB). Si se corta, continúa desde donde iba.',
  error: 'Comprueba la conexión a internet y pulsa Reintentar: lo ya descargado no se pierde.',
  errorOther: 'Pulsa Reintentar para volver a intentarlo: lo ya descargado no se pierde. Si el fallo se repite, el mensaje de abajo dice qué pasó.',
  starting: 'Unos segundos: después responde al instante.',
  off: 'Abre «Ombrix AI Engine» desde el escritorio o el menú Inicio para encenderlo.',
};
const READY_TAIL = 'Si Chrome pregunta por la red local, pulsa Permitir.';

test('before the first reply the page says it is connecting, then draws the reply', async () => {
  let held;
  const { engine, panel } = await suite.start((req, res) => { held = res; }, { wait: false });
  await until(() => held, 'the first /health request');
  assert.deepEqual(await panel.view(), {
    pill: '', word: 'CONECTANDO', head: 'Comprobando el motor…', lead: '',
    steps: ['', '', ''], dl: false, err: null, retry: false, unload: false,
  });
  const still = await panel.page.evaluate(() => {
    const dot = document.querySelector('#pill i');
    return { anim: getComputedStyle(dot).animationName, ver: document.getElementById('ver').textContent,
      facts: ['kModel', 'kLoaded', 'kThreads', 'kIdle'].map((id) => document.getElementById(id).textContent) };
  });
  assert.deepEqual(still, { anim: 'none', ver: '', facts: ['—', '—', '—', '—'] });
  assert.ok(await panel.visible('#quit'));

  engine.script(snapshot());
  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot()));
  await panel.settle(1);
  assert.equal((await panel.view()).word, 'LISTO');
});

// One page goes through every state in turn, so each row also checks that the previous
// state's marks (error line, buttons, download block, step classes) are cleared.
test('each engine state draws its pill, headline, lead, steps and buttons', async () => {
  const rows = [
    ['error with its message', snapshot({ state: 'error', error: 'no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host' }),
      { pill: 'err', word: 'ERROR', head: 'La instalación se ha detenido', lead: LEAD.error, steps: ['', '', ''],
        dl: false, err: 'Error: no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host', retry: true, unload: false }],
    ['downloading the engine file', downloading('MOTOR llama.cpp', 5 * MiB, 20 * MiB),
      { pill: 'busy', word: 'DESCARGANDO', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['on', '', ''], dl: true, err: null, retry: false, unload: false }],
    ['downloading the model file', downloading('MODELO Qwen2.5 1.5B', 0, 0),
      { pill: 'busy', word: 'DESCARGANDO', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['done', 'on', ''], dl: true, err: null, retry: false, unload: false }],
    ['a label with "modelo" in small letters is not the model', downloading('modelo extra', 0, 0),
      { pill: 'busy', word: 'DESCARGANDO', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['on', '', ''], dl: true, err: null, retry: false, unload: false }],
    ['error without a message', snapshot({ state: 'error', error: '' }),
      { pill: 'err', word: 'ERROR', head: 'La instalación se ha detenido', lead: LEAD.errorOther, steps: ['', '', ''],
        dl: false, err: '', retry: true, unload: false }],
    ['missing', snapshot({ state: 'missing', modelBytes: 0 }),
      { pill: 'busy', word: 'SIN INSTALAR', head: 'Falta descargar la IA', steps: ['', '', ''],
        dl: false, err: null, retry: true, unload: false }],
    ['starting', snapshot({ state: 'starting', loaded: true }),
      { pill: 'busy', word: 'CARGANDO', head: 'Cargando el modelo en memoria…', lead: LEAD.starting,
        steps: ['done', 'done', 'on'], dl: false, err: null, retry: false, unload: true }],
    ['ready with the model loaded', snapshot({ state: 'ready', loaded: true }),
      { pill: 'ok', word: 'EN USO', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: true }],
    ['idle', snapshot({ state: 'idle', loaded: false }),
      { pill: 'ok', word: 'LISTO', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: false }],
    ['a state the page does not know counts as ready', snapshot({ state: 'something new', loaded: true }),
      { pill: 'ok', word: 'EN USO', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: true }],
  ];
  const { panel } = await suite.start(snapshot({ state: 'ready', loaded: true }));
  for (const [name, reply, want] of rows) {
    await panel.poll(reply);
    const got = await panel.view();
    if (!('lead' in want)) {
      // The two leads that point into Quorrel are ours to word; hold them to what they must say.
      if (want.head === 'Falta descargar la IA') {
        assert.match(got.lead, /REINTENTAR DESCARGA/, name);
        assert.match(got.lead, /Quorrel/, name);
      } else {
        assert.match(got.lead, /^Abre Quorrel .*(sonido|masterización)/, name);
        assert.ok(got.lead.endsWith(' ' + READY_TAIL), name);
      }
      delete got.lead;
    }
    assert.deepEqual(got, want, name);
  }
});

test('facts and version come from the reply, and the model fact is always the short name', async () => {
  const { panel } = await suite.start();
  const facts = () => panel.page.evaluate(() =>
    ['ver', 'kModel', 'kLoaded', 'kThreads', 'kIdle'].map((id) => document.getElementById(id).textContent));
  const rows = [
    [{ version: VERSION, threads: 4, idleMinutes: 5, loaded: false }, [`v${VERSION}`, 'Qwen2.5 1.5B', 'No', '4', '5 min']],
    [{ version: '9.10.0', threads: 6, idleMinutes: 1.5, loaded: true, model: 'otro' }, ['v9.10.0', 'Qwen2.5 1.5B', 'Sí', '6', '2 min']],
    [{ threads: 2, idleMinutes: 0.4, loaded: 'yes' }, [`v${VERSION}`, 'Qwen2.5 1.5B', 'No', '2', '0 min']],
    [{ idleMinutes: 90.6 }, [`v${VERSION}`, 'Qwen2.5 1.5B', 'No', '4', '91 min']],
  ];
  for (const [over, want] of rows) {
    await panel.poll(snapshot(over));
    assert.deepEqual(await facts(), want, JSON.stringify(over));
  }
  // A reply without "progress" or "activity" is drawn like one with empty ones.
  const bare = snapshot({ state: 'downloading' });
  delete bare.progress;
  delete bare.activity;
  await panel.poll(bare);
  assert.equal(await panel.text('#dlFile'), 'Preparando…');
  assert.equal(await panel.text('#dlNums'), '0,0 MB');
  assert.equal(await panel.page.locator('#log > *').count(), 0);
});

test('a lost engine shows the unreachable view, keeps the rest, and the page recovers by itself', async () => {
  const { engine, panel } = await suite.start(downloading('MOTOR llama.cpp', 3 * MiB, 12 * MiB, { threads: 6 }));
  const unreachable = {
    pill: 'err', word: 'SIN CONEXIÓN', head: 'No se encuentra el motor', lead: LEAD.off,
    steps: ['on', '', ''], dl: false, err: null, retry: false, unload: false,
  };
  await panel.poll(DOWN);
  assert.deepEqual(await panel.view(), unreachable);
  assert.equal(await panel.text('#kThreads'), '6');
  const colour = await panel.page.evaluate(() => getComputedStyle(document.getElementById('pillTxt')).color);
  assert.equal(colour, 'rgb(255, 93, 93)');

  // After an error the error line and retry button stay while the engine is away.
  await panel.poll(snapshot({ state: 'error', error: 'sin red' }));
  const lost = { ...unreachable, steps: ['', '', ''], err: 'Error: sin red', retry: true };
  for (const [name, reply] of [
    ['dropped connection', DOWN],
    ['a body that is not JSON', raw('<html>otra cosa</html>', 200, 'text/html')],
    ['a truncated JSON body', raw('{"state":"ready"')],
    ['JSON null', raw('null')],
    ['a server error', raw('{"error":"boom"}', 500)],
  ]) {
    await panel.poll(reply);
    assert.deepEqual(await panel.view(), lost, name);
  }

  const before = engine.health().length;
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  assert.equal(engine.health().length, before + 1);
  const back = await panel.view();
  assert.deepEqual([back.pill, back.word, back.err, back.retry], ['ok', 'EN USO', null, false]);
});

test('polls one at a time, 800 ms after the previous poll was handled, bypassing the cache', async () => {
  let held = null;
  const { engine, panel } = await suite.start();
  const page = panel.page;
  assert.deepEqual(await page.evaluate(() => window.__delays), [800]);

  // A slow reply: however much time passes, no second request goes out meanwhile.
  engine.script((req, res) => { held = res; });
  await page.clock.runFor(800);
  await until(() => held, 'the second /health request');
  await page.clock.runFor(10_000);
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(engine.health().length, 2);

  engine.script(snapshot({ state: 'starting' }));
  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot({ state: 'starting' })));
  await panel.settle(2);
  assert.equal((await panel.view()).word, 'CARGANDO');

  // The next one is due 800 ms after that reply was handled, not after the request left.
  await page.clock.runFor(799);
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(engine.health().length, 2);
  await page.clock.runFor(1);
  await until(() => engine.health().length === 3, 'the third /health request');

  for (const r of engine.health()) {
    assert.equal(r.method, 'GET');
    assert.equal(r.cache, 'no-cache', 'a cache-bypassing fetch marks its request no-cache');
  }
});
