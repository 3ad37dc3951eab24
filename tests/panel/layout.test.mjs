// The page as a document and as a picture: what it is made of, its looks per state, the
// narrow layout, and screenshots of the main views for a person to check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { panelSuite, snapshot, downloading, MiB, PANEL_FILE, ARTIFACTS, VERSION, DOWN, until } from './harness.mjs';

const suite = panelSuite();

// A plain sentence for each cause of failure, the folded technical details and the times of
// the retries took the page past 16 kB; it stays one small file.
test('one self-contained UTF-8 document under 24 kB, in Spanish, loading nothing else', async () => {
  const bytes = fs.readFileSync(PANEL_FILE);
  assert.ok(bytes.length < 24576, `${bytes.length} bytes`);
  const html = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.doesNotMatch(html, /<(link|img|iframe|object|embed)\b|<script[^>]+src=|@import|url\(/i);
  assert.deepEqual([...html.matchAll(/https?:\/\/[^\s"'<)]+/g)].map((m) => m[0]), ['https://quorrel.app/']);
  // Before the first reply the tab has the engine's name alone; after it, the state first.
  assert.match(html, /<title>Ombrix AI Engine<\/title>/);

  const { engine, panel } = await suite.start(snapshot({ activity: [{ t: '10:00:00', msg: 'hola' }] }));
  const seen = [];
  panel.page.on('request', (r) => seen.push(r.url()));
  await panel.page.reload();
  await panel.settle(1);
  assert.ok(seen.length >= 2);
  for (const url of seen) assert.ok(url.startsWith(engine.url), url);

  const doc = await panel.page.evaluate(() => ({
    lang: document.documentElement.lang,
    title: document.title,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]')?.content,
    metaCharset: document.querySelector('meta[charset]')?.getAttribute('charset'),
  }));
  assert.deepEqual(doc, {
    lang: 'es', title: 'Listo · Ombrix AI Engine', charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1', metaCharset: 'utf-8',
  });
});

// Captions, the title, the pill and the buttons are written in ordinary letters and shown
// in capitals by the style sheet; the rest shows as written.
test('the fixed texts of the page, and which of them show in capitals', async () => {
  const { panel } = await suite.start(snapshot({ state: 'error', error: 'x', loaded: true }));
  const CAPS = 'uppercase', AS_IS = 'none';
  const rows = [
    ['.badge', 'IA', AS_IS],
    ['h1', 'Ombrix AI Engine', CAPS],
    ['header .dim', `IA local para Quorrel · nada sale de este PC · v${VERSION}`, AS_IS],
    ['#pillTxt', 'Error', CAPS],
    ['#s1 small', 'Paso 1', CAPS], ['#s1 b', 'Motor de IA', AS_IS],
    ['#s2 small', 'Paso 2', CAPS], ['#s2 b', 'Modelo de IA (1,1 GB)', AS_IS],
    ['#s3 small', 'Paso 3', CAPS], ['#s3b', 'Lista para usar', AS_IS],
    ['#tech summary', 'Detalles técnicos', AS_IS],
    ['#open', 'Abrir Quorrel', CAPS], ['#retry', 'Reintentar descarga', CAPS],
    ['#unload', 'Liberar memoria', CAPS], ['#quit', 'Apagar motor', CAPS],
    ['#facts div:nth-child(1) small', 'Modelo', CAPS], ['#facts div:nth-child(2) small', 'En memoria', CAPS],
    ['#facts div:nth-child(3) small', 'Núcleos', CAPS], ['#facts div:nth-child(4) small', 'Se libera tras', CAPS],
    ['#logH', 'Actividad', CAPS],
    ['#head', 'La instalación se ha detenido', AS_IS],
    ['#lead', 'Algo ha fallado. Pulsa «Reintentar descarga» para volver a intentarlo. Si se repite, abre «Detalles técnicos».', AS_IS],
    ['#foot', 'Puedes cerrar esta pestaña: el motor sigue funcionando en segundo plano. Para volver aquí, abre «Ombrix AI Engine» otra vez.', AS_IS],
  ];
  const got = await panel.page.evaluate((sels) => sels.map((sel) => {
    const e = document.querySelector(sel);
    return [sel, e.textContent, getComputedStyle(e).textTransform, e.innerText];
  }), rows.map((r) => r[0]));
  // What is shown: the written text, in capitals where the style says so.
  assert.deepEqual(got, rows.map(([sel, text, look]) => [sel, text, look, look === CAPS ? text.toUpperCase() : text]));
});

test('hidden elements leave the layout whatever their own display', async () => {
  const { panel } = await suite.start();
  const r = await panel.page.evaluate(() => {
    const el = document.getElementById('retry');
    el.style.display = 'inline-block';
    return { display: getComputedStyle(el).display, width: el.getBoundingClientRect().width };
  });
  assert.deepEqual(r, { display: 'none', width: 0 });
});

// Pill, steps and bar per state; colours as the browser computes them.
test('pill, step boxes and bar carry the state in their looks', async () => {
  const { panel } = await suite.start(snapshot({ state: 'ready' }));
  const pill = () => panel.page.evaluate(() => {
    const dot = document.querySelector('#pill i');
    const cs = getComputedStyle(dot);
    const a = dot.getAnimations()[0];
    const half = a && a.effect.getKeyframes().find((k) => k.offset === 0.5);
    return {
      dot: cs.backgroundColor, glow: cs.boxShadow !== 'none', period: a ? a.effect.getTiming().duration : 0,
      half: half ? Number(half.opacity) : null, word: getComputedStyle(document.getElementById('pillTxt')).color,
    };
  });
  assert.deepEqual(await pill(), { dot: 'rgb(200, 245, 59)', glow: true, period: 2000, half: 0.35, word: 'rgb(233, 236, 239)' });
  const done = await panel.page.evaluate(() => {
    const after = getComputedStyle(document.querySelector('#s1 b'), '::after');
    return [after.content, after.color];
  });
  assert.deepEqual(done, ['" ✓"', 'rgb(200, 245, 59)']);

  await panel.poll(downloading('MODELO Qwen2.5 1.5B', 256 * MiB, 1024 * MiB));
  assert.deepEqual(await pill(), { dot: 'rgb(255, 181, 71)', glow: true, period: 1000, half: 0.35, word: 'rgb(233, 236, 239)' });
  const steps = await panel.page.evaluate(() => ['s2', 's3'].map((id) => {
    const box = getComputedStyle(document.getElementById(id));
    const b = document.querySelector(`#${id} b`);
    return [box.borderTopColor, box.backgroundColor, getComputedStyle(b).color, getComputedStyle(b, '::after').content];
  }));
  assert.deepEqual(steps, [
    ['rgb(77, 95, 34)', 'rgb(26, 32, 18)', 'rgb(200, 245, 59)', 'none'],
    ['rgb(38, 43, 48)', 'rgba(0, 0, 0, 0)', 'rgb(233, 236, 239)', 'none'],
  ]);
  const fill = await panel.page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById('fill'));
    return [cs.transitionProperty, cs.transitionDuration, cs.backgroundImage.includes('rgb(143, 191, 31)')];
  });
  assert.deepEqual(fill, ['width', '0.5s', true]);

  // The sliding bar: 30 % of the track, from wholly left of it to wholly past its right
  // end in 1.4 s, easing in and out, over and over.
  await panel.poll(downloading('MODELO Qwen2.5 1.5B', 256 * MiB, 0));
  const slide = await panel.page.evaluate(() => {
    const track = document.getElementById('bar').getBoundingClientRect();
    const fill = document.getElementById('fill');
    const a = fill.getAnimations().find((x) => x.animationName);
    const at = (ms) => { a.pause(); a.currentTime = ms; const r = fill.getBoundingClientRect(); return [r.left - track.left, r.right - track.left]; };
    const t = a.effect.getComputedTiming();
    return { share: Math.round((fill.getBoundingClientRect().width / track.width) * 100), start: at(0), end: at(1399.9),
      track: track.width, duration: t.duration, iterations: t.iterations, easing: getComputedStyle(fill).animationTimingFunction };
  });
  assert.equal(slide.share, 30);
  assert.ok(slide.start[1] <= 0.5, `starts left of the track: ${slide.start}`);
  assert.ok(slide.end[0] >= slide.track - 0.5, `ends past the track: ${slide.end}`);
  assert.deepEqual([slide.duration, slide.iterations, slide.easing], [1400, Infinity, 'ease-in-out']);

  await panel.poll(snapshot({ state: 'error', error: 'x' }));
  assert.deepEqual(await pill(), { dot: 'rgb(255, 93, 93)', glow: false, period: 0, half: null, word: 'rgb(255, 93, 93)' });
  // The engine's own text is no alarm: grey, in the log's type, under the plain sentences.
  const tech = await panel.page.evaluate(() => {
    const cs = getComputedStyle(document.getElementById('err'));
    return [getComputedStyle(document.querySelector('#tech summary')).color, cs.color, cs.fontSize, cs.fontFamily.split(',')[0]];
  });
  assert.deepEqual(tech, ['rgb(170, 178, 185)', 'rgb(170, 178, 185)', '12px', 'ui-monospace']);
  // The retry is the highlighted action now, the Quorrel link a plain one.
  const fills = await panel.page.evaluate(() => ['retry', 'open'].map((id) => {
    const cs = getComputedStyle(document.getElementById(id));
    return [id, cs.backgroundColor, cs.color];
  }));
  assert.deepEqual(fills, [['retry', 'rgb(200, 245, 59)', 'rgb(17, 20, 13)'], ['open', 'rgb(34, 38, 43)', 'rgb(233, 236, 239)']]);

  // An engine that does not answer is red; one switched off from here is a calm grey.
  await panel.poll(DOWN);
  assert.deepEqual(await pill(), { dot: 'rgb(255, 93, 93)', glow: false, period: 0, half: null, word: 'rgb(255, 93, 93)' });
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  panel.page.on('dialog', (d) => d.accept());
  await panel.page.click('#quit');
  await until(async () => (await panel.text('#pillTxt')) === 'Apagado', 'the switched-off pill');
  assert.deepEqual(await panel.classes('#pill'), ['off']);
  assert.deepEqual(await pill(), { dot: 'rgb(107, 115, 122)', glow: false, period: 0, half: null, word: 'rgb(170, 178, 185)' });
});

test('palette and type of the page', async () => {
  const { panel } = await suite.start(snapshot({ state: 'ready', loaded: true, activity: [{ t: '10:00:00', msg: 'x' }] }));
  const got = await panel.page.evaluate(() => {
    const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const card = cs('.card');
    const link = cs('a');
    return {
      page: getComputedStyle(document.body).backgroundColor,
      glow: getComputedStyle(document.body).backgroundImage.includes('rgb(29, 42, 18)'),
      text: getComputedStyle(document.body).color,
      font: [getComputedStyle(document.body).fontSize, getComputedStyle(document.body).fontFamily.split(',')[0]],
      card: [card.backgroundColor, card.borderTopWidth, card.borderTopColor, card.borderTopLeftRadius, card.paddingTop],
      column: document.querySelector('.card').parentElement.getBoundingClientRect().width,
      link: [link.backgroundColor, link.color, link.fontSize, link.fontWeight],
      quit: [cs('#quit').color, cs('#quit').fontSize, cs('#quit').fontWeight],
      head: cs('#head').fontSize,
      dim: cs('#lead').color,
      log: [cs('#log').fontSize, cs('#log').maxHeight, cs('#log').overflowY],
      nums: cs('#dlNums').fontVariantNumeric,
    };
  });
  assert.deepEqual(got, {
    page: 'rgb(14, 16, 18)', glow: true, text: 'rgb(233, 236, 239)', font: ['15px', '"Segoe UI Variable"'],
    card: ['rgb(22, 25, 28)', '1px', 'rgb(38, 43, 48)', '16px', '24px'],
    column: 760,
    link: ['rgb(200, 245, 59)', 'rgb(17, 20, 13)', '13px', '700'],
    quit: ['rgb(255, 176, 176)', '13px', '700'],
    head: '22px', dim: 'rgb(139, 147, 155)',
    log: ['12px', '180px', 'auto'],
    nums: 'tabular-nums',
  });
});

test('at 620 px or less the facts go two per row and the steps stack', async (t) => {
  for (const [width, narrow] of [[1024, false], [621, false], [620, true], [360, true]]) {
    await t.test(`${width} px`, async () => {
      // A download with the longest figures, which must not push the page sideways either.
      const { panel } = await suite.start(downloading('MODELO Qwen2.5 1.5B', 512 * MiB - 3355443, 1536 * MiB), { width });
      await panel.poll(downloading('MODELO Qwen2.5 1.5B', 512 * MiB, 1536 * MiB));
      assert.match(await panel.text('#dlNums'), /MB\/s · quedan 4 min$/);
      const box = await panel.page.evaluate(() => Object.fromEntries(
        ['s1', 's2', 's3', 'kModel', 'kLoaded', 'kThreads', 'kIdle'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return [id, { x: Math.round(r.left), y: Math.round(r.top), bottom: Math.round(r.bottom) }];
        })));
      const overflow = await panel.page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
      assert.equal(overflow, 0, 'no sideways scrolling');
      if (narrow) {
        assert.equal(box.s1.x, box.s2.x);
        assert.equal(box.s2.x, box.s3.x);
        assert.ok(box.s1.bottom <= box.s2.y && box.s2.bottom <= box.s3.y, 'steps one under the other');
        assert.equal(box.kModel.y, box.kLoaded.y);
        assert.equal(box.kThreads.y, box.kIdle.y);
        assert.ok(box.kThreads.y > box.kModel.bottom, 'second pair of facts on the next row');
        assert.equal(box.kThreads.x, box.kModel.x);
      } else {
        assert.ok(box.s1.y === box.s2.y && box.s2.y === box.s3.y && box.s1.x < box.s2.x && box.s2.x < box.s3.x);
        const ys = new Set(['kModel', 'kLoaded', 'kThreads', 'kIdle'].map((k) => box[k].y));
        assert.equal(ys.size, 1, 'four facts in one row');
      }
    });
  }
});

// Engine texts come with no blanks to break at (paths, addresses, library messages); they
// wrap inside the card instead of pushing the page sideways.
test('long engine texts and paths wrap inside the card on a 360 px phone', async (t) => {
  const path = 'C:\\Users\\ana.garcia-fernandez\\AppData\\Local\\OmbrixAI\\instalaciones\\modelos\\descargas';
  const address = 'https://127.0.0.1:9100/resolve/main/qwen2.5-1.5b-instruct-q4_k_m-00001-of-00001.gguf?download=true&x=' + 'a'.repeat(60);
  const rows = [
    ['the technical details, opened', snapshot({ state: 'error', dir: path, error: `MODELO Qwen2.5 1.5B: la conexión se cortó: ${address}` }),
      ['#err', '#where', '#lead']],
    ['the room needed before the first download', snapshot({ state: 'missing', dir: path }), ['#where', '#lead']],
    ['a log line', snapshot({ state: 'ready', activity: [{ t: '09:59:00', msg: address }, { t: '09:59:01', msg: `Carpeta de datos: ${path}` }] }),
      ['#log']],
  ];
  for (const [name, reply, parts] of rows) {
    await t.test(name, async () => {
      const { panel } = await suite.start(reply, { width: 360 });
      if (await panel.visible('#tech')) await panel.page.click('#tech summary');
      const got = await panel.page.evaluate((sels) => {
        const card = document.querySelector('.card').getBoundingClientRect();
        return {
          sideways: document.documentElement.scrollWidth - innerWidth,
          outside: sels.filter((sel) => {
            const e = document.querySelector(sel);
            const r = e.getBoundingClientRect();
            return !e.checkVisibility() || r.right > card.right - 24 + 0.5 || e.scrollWidth > e.clientWidth;
          }),
        };
      }, parts);
      assert.deepEqual(got, { sideways: 0, outside: [] });
    });
  }
});

test('screenshots of the ready, downloading and error views at 1024 and 600 px', async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const activity = [
    { t: '09:41:02', msg: `OMBRIX AI ENGINE v${VERSION}` },
    { t: '09:41:02', msg: 'Carpeta de datos: C:\\Users\\ana\\AppData\\Local\\OmbrixAI' },
    { t: '09:41:03', msg: 'Descargando MOTOR llama.cpp...' },
    { t: '09:41:09', msg: 'Descargando MODELO Qwen2.5 1.5B...' },
  ];
  const views = {
    ready: [snapshot({ state: 'ready', loaded: true, activity: [...activity, { t: '09:47:30', msg: 'OK IA lista. Ya funciona sin internet.' }] })],
    downloading: [
      downloading('MODELO Qwen2.5 1.5B', 512 * MiB - 3355443, 1536 * MiB, { activity }),
      downloading('MODELO Qwen2.5 1.5B', 512 * MiB, 1536 * MiB, { activity }),
    ],
    error: [snapshot({ state: 'error', error: 'descarga del modelo: conexión interrumpida tras 4 intentos', modelBytes: 0,
      activity: [...activity, { t: '09:44:51', msg: 'ERROR: descarga del modelo: conexión interrumpida tras 4 intentos' }] })],
  };
  for (const width of [1024, 600]) {
    for (const [name, [first, ...rest]] of Object.entries(views)) {
      const { panel } = await suite.start(first, { width, height: 860 });
      for (const r of rest) await panel.poll(r);
      const file = path.join(ARTIFACTS, `${name}-${width}.png`);
      await panel.page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
      assert.ok(fs.statSync(file).size > 10_000, file);
      await panel.close();
    }
  }
});
