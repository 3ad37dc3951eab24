// The page as a document and as a picture: what it is made of, its looks per state, the
// narrow layout, and screenshots of the main views for a person to check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { panelSuite, snapshot, downloading, MiB, PANEL_FILE, ARTIFACTS, VERSION } from './harness.mjs';

const suite = panelSuite();

// The live regions, the progress bar's semantics and the cause-specific texts took the
// page past its first 10 kB; it stays one small file.
test('one self-contained UTF-8 document under 16 kB, in Spanish, loading nothing else', async () => {
  const bytes = fs.readFileSync(PANEL_FILE);
  assert.ok(bytes.length < 16384, `${bytes.length} bytes`);
  const html = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.doesNotMatch(html, /<(link|img|iframe|object|embed)\b|<script[^>]+src=|@import|url\(/i);
  assert.deepEqual([...html.matchAll(/https?:\/\/[^\s"'<)]+/g)].map((m) => m[0]), ['https://quorrel.app/']);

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
    lang: 'es', title: 'Ombrix AI Engine', charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1', metaCharset: 'utf-8',
  });
});

test('the fixed texts of the page', async () => {
  const { panel } = await suite.start(snapshot({ state: 'error', error: 'x', loaded: true }));
  const text = await panel.page.evaluate(() => document.body.innerText.replace(/\s+/g, ' '));
  for (const s of [
    'OMBRIX AI ENGINE', `IA local para Quorrel · nada sale de este PC · v${VERSION}`,
    'PASO 1', 'Motor llama.cpp', 'PASO 2', 'Modelo Qwen2.5 1.5B', 'PASO 3', 'Listo para usar',
    'ABRIR QUORREL', 'REINTENTAR DESCARGA', 'LIBERAR MEMORIA', 'APAGAR MOTOR',
    'MODELO', 'EN MEMORIA', 'NÚCLEOS', 'SE LIBERA TRAS', 'ACTIVIDAD',
    'Puedes cerrar esta pestaña: el motor sigue funcionando en segundo plano. Para volver aquí, abre «Ombrix AI Engine» otra vez.',
  ]) assert.ok(text.includes(s), s);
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
  assert.equal(await panel.page.evaluate(() => getComputedStyle(document.getElementById('err')).color), 'rgb(255, 93, 93)');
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

test('screenshots of the ready, downloading and error views at 1024 and 600 px', async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const activity = [
    { t: '10:41:02', msg: `OMBRIX AI ENGINE v${VERSION}` },
    { t: '10:41:02', msg: 'Carpeta de datos: C:\\Users\\ana\\AppData\\Local\\OmbrixAI' },
    { t: '10:41:03', msg: 'Descargando MOTOR llama.cpp...' },
    { t: '10:41:09', msg: 'Descargando MODELO Qwen2.5 1.5B...' },
  ];
  const views = {
    ready: [snapshot({ state: 'ready', loaded: true, activity: [...activity, { t: '10:47:30', msg: 'OK IA lista. Ya funciona sin internet.' }] })],
    downloading: [
      downloading('MODELO Qwen2.5 1.5B', 512 * MiB - 3355443, 1536 * MiB, { activity }),
      downloading('MODELO Qwen2.5 1.5B', 512 * MiB, 1536 * MiB, { activity }),
    ],
    error: [snapshot({ state: 'error', error: 'descarga del modelo: conexión interrumpida tras 4 intentos', modelBytes: 0,
      activity: [...activity, { t: '10:44:51', msg: 'ERROR: descarga del modelo: conexión interrumpida tras 4 intentos' }] })],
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
