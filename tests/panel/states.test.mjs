// What the panel draws for each engine state, for a lost engine, and how it polls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, downloading, DOWN, raw, MiB, until, VERSION } from './harness.mjs';

const suite = panelSuite();

const LEAD = {
  downloading: 'Se descargan el motor y el modelo (≈1,1 GB). Si se corta, continúa desde donde iba.',
  error: 'No hay conexión con el servidor de descarga. Comprueba la conexión a internet y pulsa «Reintentar descarga».',
  errorOther: 'Algo ha fallado. Pulsa «Reintentar descarga» para volver a intentarlo. Si se repite, abre «Detalles técnicos».',
  starting: 'Se está cargando el modelo en memoria: unos segundos y después responde al instante.',
  unreachable: 'Puede que se haya cerrado. Ábrelo desde el escritorio o el menú Inicio; esta página se pondrá al día sola.',
};
const READY_TAIL = 'Si Chrome pregunta por la red local, pulsa Permitir.';

// What the page shows around the status view: the tab title, which action comes first and
// which one is highlighted, the line under the lead, and the parts that are drawn at all.
const around = (panel) => panel.page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    title: document.title,
    first: $('acts').firstElementChild.id,
    pri: [...document.querySelectorAll('#acts .pri')].map((e) => e.id),
    // The figures of time under the lead, which stay out of the live region.
    when: $('when').checkVisibility() ? $('when').textContent : null,
    parts: ['steps', 'acts', 'facts', 'foot'].filter((id) => $(id).checkVisibility()),
  };
});
const ALL_PARTS = ['steps', 'acts', 'facts', 'foot'];

test('before the first reply the page says it is connecting, then draws the reply', async () => {
  let held;
  const { engine, panel } = await suite.start((req, res) => { held = res; }, { wait: false });
  await until(() => held, 'the first /health request');
  assert.deepEqual(await panel.view(), {
    pill: '', word: 'Conectando', head: 'Comprobando el motor…', lead: '',
    steps: ['', '', ''], dl: false, err: null, retry: false, unload: false,
  });
  const still = await panel.page.evaluate(() => {
    const dot = document.querySelector('#pill i');
    return { anim: getComputedStyle(dot).animationName, ver: document.getElementById('ver').textContent,
      title: document.title,
      facts: ['kModel', 'kLoaded', 'kThreads', 'kIdle'].map((id) => document.getElementById(id).textContent) };
  });
  assert.deepEqual(still, { anim: 'none', ver: '', title: 'Ombrix AI Engine', facts: ['—', '—', '—', '—'] });
  assert.ok(await panel.visible('#quit'));

  engine.script(snapshot());
  held.writeHead(200, { 'Content-Type': 'application/json' });
  held.end(JSON.stringify(snapshot()));
  await panel.settle(1);
  assert.equal((await panel.view()).word, 'Listo');
});

// One page goes through every state in turn, so each row also checks that the previous
// state's marks (details, buttons, download block, step classes, order) are cleared.
test('each engine state draws its pill, headline, lead, steps, buttons, their order and the tab title', async () => {
  const offline = 'no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host';
  const rows = [
    ['error with its message', snapshot({ state: 'error', error: offline }),
      { pill: 'err', word: 'Error', head: 'La instalación se ha detenido', lead: LEAD.error, steps: ['', '', ''],
        dl: false, err: offline, retry: true, unload: false },
      { title: 'Error · Ombrix AI Engine', first: 'retry', pri: ['retry'] }],
    ['downloading the engine file', downloading('MOTOR llama.cpp', 5 * MiB, 20 * MiB),
      { pill: 'busy', word: 'Descargando', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['on', '', ''], dl: true, err: null, retry: false, unload: false },
      { title: '25\u00a0% · Ombrix AI Engine', first: 'open', pri: [] }],
    ['downloading the model file', downloading('MODELO Qwen2.5 1.5B', 0, 0),
      { pill: 'busy', word: 'Descargando', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['done', 'on', ''], dl: true, err: null, retry: false, unload: false },
      { title: 'Descargando · Ombrix AI Engine', first: 'open', pri: [] }],
    ['a label with "modelo" in small letters is not the model', downloading('modelo extra', 0, 0),
      { pill: 'busy', word: 'Descargando', head: 'Instalando la IA (solo esta vez)', lead: LEAD.downloading,
        steps: ['on', '', ''], dl: true, err: null, retry: false, unload: false },
      { title: 'Descargando · Ombrix AI Engine', first: 'open', pri: [] }],
    ['error without a message', snapshot({ state: 'error', error: '' }),
      { pill: 'err', word: 'Error', head: 'La instalación se ha detenido', lead: LEAD.errorOther, steps: ['', '', ''],
        dl: false, err: null, retry: true, unload: false },
      { title: 'Error · Ombrix AI Engine', first: 'retry', pri: ['retry'] }],
    ['missing', snapshot({ state: 'missing', modelBytes: 0 }),
      { pill: 'busy', word: 'Sin instalar', head: 'Falta descargar la IA', steps: ['', '', ''],
        dl: false, err: null, retry: true, unload: false },
      { title: 'Sin instalar · Ombrix AI Engine', first: 'retry', pri: ['retry'] }],
    ['starting', snapshot({ state: 'starting', loaded: true }),
      { pill: 'busy', word: 'Preparando', head: 'Preparando la IA…', lead: LEAD.starting,
        steps: ['done', 'done', 'on'], dl: false, err: null, retry: false, unload: true },
      { title: 'Preparando · Ombrix AI Engine', first: 'open', pri: [] }],
    ['ready with the model in memory', snapshot({ state: 'ready', loaded: true }),
      { pill: 'ok', word: 'En memoria', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: true },
      { title: 'En memoria · Ombrix AI Engine', first: 'open', pri: ['open'] }],
    ['generating', snapshot({ state: 'ready', loaded: true, generating: true, generatingSeconds: 3.7 }),
      { pill: 'busy', word: 'Generando…', head: 'La IA está escribiendo una respuesta',
        lead: 'Quorrel la recibirá en cuanto termine.', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: true },
      { title: 'Generando… · Ombrix AI Engine', first: 'open', pri: ['open'] }],
    ['idle', snapshot({ state: 'idle', loaded: false }),
      { pill: 'ok', word: 'Listo', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: false },
      { title: 'Listo · Ombrix AI Engine', first: 'open', pri: ['open'] }],
    ['a state the page does not know counts as ready', snapshot({ state: 'something new', loaded: true }),
      { pill: 'ok', word: 'En memoria', head: 'La IA está lista', steps: ['done', 'done', 'done'],
        dl: false, err: null, retry: false, unload: true },
      { title: 'En memoria · Ombrix AI Engine', first: 'open', pri: ['open'] }],
  ];
  const { panel } = await suite.start(snapshot({ state: 'ready', loaded: true }));
  for (const [name, reply, want, wantAround] of rows) {
    await panel.poll(reply);
    const got = await panel.view();
    if (!('lead' in want)) {
      // The two leads that point into Quorrel are ours to word; hold them to what they must say.
      if (want.head === 'Falta descargar la IA') {
        assert.match(got.lead, /«Reintentar descarga»/, name);
        assert.match(got.lead, /Quorrel/, name);
      } else {
        assert.match(got.lead, /^Abre Quorrel .*(sonido|masterización)/, name);
        assert.ok(got.lead.endsWith(' ' + READY_TAIL), name);
      }
      delete got.lead;
    }
    assert.deepEqual(got, want, name);
    const { title, first, pri, parts } = await around(panel);
    assert.deepEqual({ title, first, pri }, wantAround, name);
    assert.deepEqual(parts, ALL_PARTS, name);
  }
});

test('step 3 says the AI is being prepared while it loads, and ready only once it is', async () => {
  const { panel } = await suite.start(snapshot({ state: 'starting' }));
  const step3 = () => panel.page.evaluate(() => [document.getElementById('s3').className, document.getElementById('s3b').textContent]);
  assert.deepEqual(await step3(), ['st on', 'Preparando la IA…']);
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  assert.deepEqual(await step3(), ['st done', 'Lista para usar']);
});

test('while a reply is written the seconds count, and after it the ready view tells how long it took', async () => {
  const { panel } = await suite.start(snapshot({ state: 'ready', loaded: true, lastAnswerSeconds: 0 }));
  assert.equal((await around(panel)).when, null);
  for (const [over, when] of [
    [{ lastAnswerSeconds: 2.4 }, 'Última respuesta: 2,4 s'],
    [{ lastAnswerSeconds: 12 }, 'Última respuesta: 12,0 s'],
    [{ generating: true, generatingSeconds: 0.4, lastAnswerSeconds: 12 }, 'Lleva 0 s'],
    [{ generating: true, generatingSeconds: 3.7, lastAnswerSeconds: 12 }, 'Lleva 3 s'],
    [{ lastAnswerSeconds: 12, loaded: false, state: 'idle' }, 'Última respuesta: 12,0 s'],
  ]) {
    await panel.poll(snapshot({ state: 'ready', loaded: true, ...over }));
    assert.equal((await around(panel)).when, when, JSON.stringify(over));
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

test('a lost engine says it does not answer, shows nothing that claims it runs, and comes back by itself', async () => {
  const { engine, panel } = await suite.start(downloading('MOTOR llama.cpp', 3 * MiB, 12 * MiB, { threads: 6 }));
  const unreachable = {
    pill: 'err', word: 'Sin respuesta', head: 'El motor no responde', lead: LEAD.unreachable,
    steps: ['on', '', ''], dl: false, err: null, retry: false, unload: false,
  };
  await panel.poll(DOWN);
  assert.deepEqual(await panel.view(), unreachable);
  assert.deepEqual(await around(panel), { title: 'Sin respuesta · Ombrix AI Engine', first: 'open', pri: [], when: null, parts: [] });
  const colour = await panel.page.evaluate(() => getComputedStyle(document.getElementById('pillTxt')).color);
  assert.equal(colour, 'rgb(255, 93, 93)');
  // The footer's "sigue funcionando" and the steps' ticks are gone from what can be read.
  const visible = await panel.page.evaluate(() => document.querySelector('main').innerText);
  assert.doesNotMatch(visible, /sigue funcionando|Apagar motor|Paso 1/i);

  // After an error the details and the retry button are hidden too while the engine is away.
  await panel.poll(snapshot({ state: 'error', error: 'sin red' }));
  const lost = { ...unreachable, steps: ['', '', ''] };
  for (const [name, reply] of [
    ['dropped connection', DOWN],
    ['a body that is not JSON', raw('<html>otra cosa</html>', 200, 'text/html')],
    ['a truncated JSON body', raw('{"state":"ready"')],
    ['JSON null', raw('null')],
    ['a server error', raw('{"error":"boom"}', 500)],
  ]) {
    await panel.poll(reply);
    assert.deepEqual(await panel.view(), lost, name);
    assert.deepEqual((await around(panel)).parts, [], name);
  }

  const before = engine.health().length;
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  assert.equal(engine.health().length, before + 1);
  const back = await panel.view();
  assert.deepEqual([back.pill, back.word, back.err, back.retry], ['ok', 'En memoria', null, false]);
  assert.deepEqual((await around(panel)).parts, ALL_PARTS);
  assert.equal(await panel.text('#kThreads'), '4');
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
  assert.equal((await panel.view()).word, 'Preparando');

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
