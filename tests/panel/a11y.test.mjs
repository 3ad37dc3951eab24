// What assistive technology gets from the panel: an axe-core scan of every state at a desktop
// and a phone size (with a screenshot of each for a person to look at), live regions that
// speak only of changes, the progress bar and current step as semantics, a keyboard order
// that follows the screen, contrast of the controls' edges and of every text, and stillness
// for those who ask for reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { panelSuite, snapshot, downloading, MiB, ARTIFACTS, VERSION, DOWN, until } from './harness.mjs';

const suite = panelSuite();
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const MODEL = 'MODELO Qwen2.5 1.5B';
const STEP = 3355443;
const DIR = 'C:\\Users\\ana\\AppData\\Local\\OmbrixAI';

// The page's clock reads 10:00:01 (UTC, like the engine's log times here).
const activity = [
  { t: '09:58:02', msg: `OMBRIX AI ENGINE v${VERSION}` },
  { t: '09:58:02', msg: `Carpeta de datos: ${DIR}` },
  { t: '09:58:03', msg: 'Descargando el motor de IA…' },
  { t: '09:58:09', msg: 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…' },
];
const failedAt = (error) => snapshot({ state: 'error', error, modelBytes: 0,
  progress: { file: MODEL, loaded: 512 * MiB, total: 1066 * MiB },
  activity: [...activity, { t: '09:59:51', msg: `ERROR: ${error}` }] });
const REFUSED = `${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Couldn't connect to server`;

// What the user does on the page after the replies.
const switchOff = async (panel) => {
  panel.page.on('dialog', (d) => d.accept());
  await panel.page.click('#quit');
  await until(async () => (await panel.text('#head')) === 'Motor apagado', 'the switched-off view');
};
const openDetails = (panel) => panel.page.click('#tech summary');

// Each state: the replies that lead to it, what the user then does, and texts that must be
// on screen in it (so each scan and screenshot is of the view it is named after).
const STATES = {
  missing: { replies: [snapshot({ state: 'missing', modelBytes: 0, dir: DIR, activity: activity.slice(0, 2) })],
    shows: { '#head': 'Falta descargar la IA', '#where': `Necesitas 1,2 GB libres en C: y la IA se guardará en ${DIR}` } },
  downloading: { replies: [
    downloading(MODEL, 512 * MiB - STEP, 1066 * MiB, { activity }),
    downloading(MODEL, 512 * MiB, 1066 * MiB, { activity }),
  ], shows: { '#dlFile': 'Modelo de IA' } },
  reconnecting: { replies: [downloading(MODEL, 512 * MiB, 1066 * MiB, { activity: [...activity,
    { t: '09:59:10', msg: `${MODEL}: la conexión se cortó o es demasiado lenta: transfer closed (intento 1 de 4)` }] })],
  shows: { '#note': 'Reconectando… (intento 2 de 4)' } },
  'error-connection': { replies: [failedAt('no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host: api.github.com')],
    shows: { '#kept': 'Ya descargado: 537 MB de 1,1 GB (se conserva)' } },
  'error-disk': { replies: [failedAt('modelo: el disco está lleno: No space left on device')],
    shows: { '#lead': 'No queda espacio libre en el disco. Libera espacio y pulsa «Reintentar descarga». Lo ya descargado no se pierde.' } },
  // Opened details, nothing downloaded yet, and the engine about to try again by itself.
  'error-details': { replies: [snapshot({ state: 'error', error: REFUSED, modelBytes: 0, dir: DIR,
    progress: { file: MODEL, loaded: 0, total: 0 }, activity: [...activity,
      { t: '10:00:00', msg: `ERROR: ${REFUSED}` },
      { t: '10:00:00', msg: 'Sin conexión: se volverá a intentar solo en 30 s' }] })],
  then: openDetails,
  shows: { '#err': REFUSED, '#when': 'Último intento: hace 1 s · Se volverá a intentar solo en 29 s',
    '#where': `Necesitas 1,2 GB libres en C: y la IA se guardará en ${DIR}` } },
  idle: { replies: [snapshot({ state: 'idle', activity })], shows: { '#pillTxt': 'Listo' } },
  starting: { replies: [snapshot({ state: 'starting', loaded: true, activity })],
    shows: { '#head': 'Preparando la IA…', '#s3b': 'Preparando la IA…' } },
  ready: { replies: [snapshot({ state: 'ready', loaded: true, lastAnswerSeconds: 2.4,
    activity: [...activity, { t: '09:59:30', msg: 'OK IA lista. Ya funciona sin internet.' }] })],
  shows: { '#pillTxt': 'En memoria', '#when': 'Última respuesta: 2,4 s' } },
  generating: { replies: [snapshot({ state: 'ready', loaded: true, generating: true, generatingSeconds: 3.2, activity })],
    shows: { '#pillTxt': 'Generando…', '#lead': 'Quorrel la recibirá en cuanto termine.', '#when': 'Lleva 3 s' } },
  unreachable: { replies: [DOWN], shows: { '#pillTxt': 'Sin respuesta', '#head': 'El motor no responde' } },
  off: { replies: [snapshot({ state: 'ready', loaded: true, activity })], then: switchOff,
    shows: { '#pillTxt': 'Apagado' } },
};

test('axe-core finds no violation in any state at 1280×900 and 390×844; screenshots of each', async (t) => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const [width, height] of [[1280, 900], [390, 844]]) {
    for (const [name, { replies, then, shows }] of Object.entries(STATES)) {
      await t.test(`${name} at ${width}×${height}`, async () => {
        const { panel } = await suite.start(replies[0], { width, height });
        for (const r of replies.slice(1)) await panel.poll(r);
        if (then) await then(panel);
        for (const [sel, text] of Object.entries(shows)) {
          assert.ok(await panel.visible(sel), `${sel} is shown`);
          assert.equal(await panel.text(sel), text, sel);
        }
        const file = path.join(ARTIFACTS, `${name}-${width}.png`);
        await panel.page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
        // The page's policy admits only its own script; the scan comes in through the
        // debugging protocol, which the policy does not govern.
        // axe waits on timers of its own: let the page clock run (polls repeat the last reply).
        await panel.page.clock.resume();
        await panel.page.evaluate(AXE);
        const found = await panel.page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ['violations'] });
          return { ran: r.passes.map((p) => p.id),
            violations: r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`) };
        });
        assert.deepEqual(found.violations, []);
        const rules = ['color-contrast', ...(name === 'downloading' ? ['aria-progressbar-name'] : []),
          ...(name.startsWith('error') ? ['summary-name'] : [])];
        for (const rule of rules) assert.ok(found.ran.includes(rule), `${rule} was checked and passed`);
        await panel.close();
      });
    }
  }
});

// The plain sentences are spoken; the engine's own text, folded under "Detalles técnicos",
// is there to be read on request, and the figures of time that change every poll (the
// countdown, the seconds of a reply, the last answer's time) are no live region either.
test('status line, lead and notes are polite live regions that change only when their text does', async () => {
  const { panel } = await suite.start(downloading(MODEL, 100 * MiB, 1000 * MiB));
  const regions = await panel.page.evaluate(() => ['head', 'lead', 'note', 'say', 'err', 'when'].map((id) => {
    const r = document.getElementById(id).closest('[role=status], [role=alert], [aria-live]');
    return r && getComputedStyle(r).display !== 'none' ? r.getAttribute('role') : null;
  }));
  assert.deepEqual(regions, ['status', 'status', 'status', 'status', null, null]);
  assert.equal(await panel.page.evaluate(() => document.getElementById('log').getAttribute('aria-live')), 'off');

  // Record what changes inside the live regions from now on.
  await panel.page.evaluate(() => {
    window.__spoken = [];
    const seen = new MutationObserver((ms) => ms.forEach((m) => window.__spoken.push(m.target.id || m.target.parentNode?.id)));
    document.querySelectorAll('[role=status]').forEach((r) => seen.observe(r, { subtree: true, childList: true, characterData: true }));
  });
  const spoken = async () => [...new Set(await panel.page.evaluate(() => window.__spoken.splice(0)))].sort();
  const say = () => panel.text('#say');
  assert.equal(await say(), 'Modelo de IA: 10\u00a0%');
  await panel.poll(downloading(MODEL, 150 * MiB, 1000 * MiB));
  assert.deepEqual(await spoken(), [], 'same state, same tenth: nothing to announce');
  await panel.poll(downloading(MODEL, 201 * MiB, 1000 * MiB));
  assert.deepEqual(await spoken(), ['say']);
  assert.equal(await say(), 'Modelo de IA: 20\u00a0%');
  await panel.poll(snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: x' }));
  assert.deepEqual(await spoken(), ['head', 'lead', 'say']);
  assert.equal(await say(), '');
  await panel.poll(snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: y' }));
  assert.deepEqual(await spoken(), [], 'a new technical text under the same cause: nothing to announce');

  // A stopped install's countdown, a reply's seconds and the last answer's time change
  // without a word to the screen reader.
  const failedNow = (msg) => snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: y',
    activity: [{ t: '10:00:00', msg: 'ERROR: modelo: no hay conexión a internet: y' }, { t: '10:00:00', msg }] });
  await panel.poll(failedNow('Sin conexión: se volverá a intentar solo en 30 s'));
  await panel.poll(failedNow('Sin conexión: se volverá a intentar solo en 30 s'));
  assert.match(await panel.text('#when'), /Se volverá a intentar solo en \d+ s$/);
  assert.deepEqual(await spoken(), []);
  await panel.poll(snapshot({ state: 'ready', loaded: true, generating: true, generatingSeconds: 1 }));
  assert.deepEqual(await spoken(), ['head', 'lead']);
  await panel.poll(snapshot({ state: 'ready', loaded: true, generating: true, generatingSeconds: 2 }));
  assert.deepEqual(await spoken(), []);
  await panel.poll(snapshot({ state: 'ready', loaded: true, lastAnswerSeconds: 2.4 }));
  assert.deepEqual(await spoken(), ['head', 'lead']);
  await panel.poll(snapshot({ state: 'ready', loaded: true, lastAnswerSeconds: 5 }));
  assert.deepEqual(await spoken(), []);
  assert.equal(await panel.text('#when'), 'Última respuesta: 5,0 s');
});

test('the bar is a progressbar, indeterminate without a total; the current step is marked', async () => {
  const { panel } = await suite.start(downloading('MOTOR llama.cpp', 5 * MiB, 20 * MiB));
  const look = () => panel.page.evaluate(() => {
    const bar = document.getElementById('bar');
    const cue = (id) => getComputedStyle(document.querySelector(`#${id} small`), '::after');
    return {
      bar: ['role', 'aria-label', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => bar.getAttribute(a)),
      current: ['s1', 's2', 's3'].map((id) => document.getElementById(id).getAttribute('aria-current')),
      cue: ['s1', 's2', 's3'].map((id) => cue(id).content),
      caps: cue('s1').textTransform,
    };
  });
  // The cue is written in small letters and shown in capitals like the caption it follows.
  const NOW = '" · en curso"';
  assert.deepEqual(await look(), { bar: ['progressbar', 'Progreso de la descarga', '0', '100', '25'],
    current: ['step', null, null], cue: [NOW, 'none', 'none'], caps: 'uppercase' });
  await panel.poll(downloading(MODEL, 0, 0));
  assert.deepEqual(await look(), { bar: ['progressbar', 'Progreso de la descarga', '0', '100', null],
    current: [null, 'step', null], cue: ['none', NOW, 'none'], caps: 'uppercase' });
  await panel.poll(downloading(MODEL, 999, 1000));
  assert.equal((await look()).bar[4], '99');
  await panel.poll(downloading(MODEL, 1000, 1000));
  assert.equal((await look()).bar[4], '100');
  await panel.poll(snapshot({ state: 'starting', loaded: true }));
  assert.deepEqual((await look()).current, [null, null, 'step']);
  const loading = await panel.page.locator('.steps').ariaSnapshot();
  assert.match(loading, /Paso 3 · en curso Preparando la IA…/, loading);
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  assert.deepEqual((await look()).current, [null, null, null]);
  const spoken = await panel.page.locator('.steps').ariaSnapshot();
  assert.match(spoken, /Paso 1 Motor de IA[\s\S]*Paso 2 Modelo de IA \(1,1 GB\)[\s\S]*Paso 3 Lista para usar/, spoken);
});

// The order of the actions is the order in the document, so the keyboard meets the action
// that helps first, right after the technical details that sit above the buttons.
test('the keyboard goes through the details and the actions in the order they are shown', async (t) => {
  for (const [name, reply, order] of [
    ['error', snapshot({ state: 'error', error: 'x', loaded: true }), ['summary', 'retry', 'open', 'unload', 'quit', 'log']],
    ['missing', snapshot({ state: 'missing' }), ['retry', 'open', 'quit', 'log']],
    ['ready', snapshot({ state: 'ready', loaded: true }), ['open', 'unload', 'quit', 'log']],
  ]) {
    await t.test(name, async () => {
      const { panel } = await suite.start(reply);
      const got = [];
      for (let i = 0; i < order.length; i++) {
        await panel.page.keyboard.press('Tab');
        got.push(await panel.page.evaluate(() => document.activeElement.id || document.activeElement.localName));
      }
      assert.deepEqual(got, order);
      const shown = await panel.page.evaluate(() => [...document.querySelectorAll('#acts > *')]
        .filter((e) => e.checkVisibility()).map((e) => { const r = e.getBoundingClientRect(); return [e.id, Math.round(r.top), Math.round(r.left)]; }));
      const byPlace = [...shown].sort((a, b) => a[1] - b[1] || a[2] - b[2]).map((e) => e[0]);
      assert.deepEqual(byPlace, order.filter((id) => shown.some((e) => e[0] === id)), 'read like text, in document order');
      if (name === 'error') {
        // Enter on the summary opens the engine's own text, and again closes it.
        await panel.page.focus('#tech summary');
        await panel.page.keyboard.press('Enter');
        assert.equal(await panel.visible('#err'), true);
        await panel.page.keyboard.press('Enter');
        assert.equal(await panel.visible('#err'), false);
      }
    });
  }
});

// Contrast as WCAG defines it, from the computed colours.
const contrast = (a, b) => {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+/g).slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

// The colour of an element's first ancestor with a background of its own.
const backdrop = () => {
  window.__backdrop = (e) => {
    for (; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      if (!/^rgba\(.*, 0\)$|transparent/.test(c)) return c;
    }
    return getComputedStyle(document.body).backgroundColor;
  };
};

test('controls stand out 3:1 from what is behind them and every text reads 4.5:1', async () => {
  const refused = `${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100`;
  const { panel } = await suite.start(snapshot({ state: 'error', error: refused, loaded: true, activity: [
    { t: '10:00:00', msg: `ERROR: ${refused}` }, { t: '10:00:00', msg: 'Sin conexión: se volverá a intentar solo en 30 s' }] }));
  await panel.page.click('#tech summary');
  await panel.page.evaluate(backdrop);
  const read = () => panel.page.evaluate(() => {
    const q = (sel) => document.querySelector(sel);
    const pair = (sel, pseudo, prop = 'color') => {
      const e = q(sel);
      return { sel: sel + (pseudo || ''), fg: getComputedStyle(e, pseudo)[prop], bg: window.__backdrop(e), shown: e.checkVisibility() };
    };
    return {
      // A button's edge, and the summary's marker: what shows where a control is.
      edges: [...document.querySelectorAll('.btn')].map((b) =>
        ({ sel: b.id, fg: getComputedStyle(b).borderTopColor, bg: window.__backdrop(b.parentElement), shown: b.checkVisibility() }))
        .concat(pair('#tech summary', '::marker')),
      texts: [...document.querySelectorAll('.btn')].map((b) => pair(`#${b.id}`))
        .concat(['#pillTxt', '#lead', '#when', '#where', '#tech summary', '#err', '#log span', '#log div',
          '#s1 small', '#s1 b', '#kModel', '#logH', '#foot'].map((sel) => pair(sel))),
    };
  });
  const check = ({ edges, texts }, what) => {
    for (const e of [...edges, ...texts]) assert.ok(e.shown, `${what}: ${e.sel} is shown`);
    for (const e of edges) assert.ok(contrast(e.fg, e.bg) >= 3, `${what}: edge of ${e.sel} ${contrast(e.fg, e.bg).toFixed(2)}`);
    for (const e of texts) assert.ok(contrast(e.fg, e.bg) >= 4.5, `${what}: ${e.sel} ${contrast(e.fg, e.bg).toFixed(2)}`);
  };
  const error = await read();
  assert.deepEqual(error.edges.map((e) => e.sel), ['retry', 'open', 'unload', 'quit', '#tech summary::marker']);
  check(error, 'error');

  // The highlighted action moves to the Quorrel link once the AI can answer.
  await panel.poll(snapshot({ state: 'ready', loaded: true, lastAnswerSeconds: 2.4 }));
  const ready = await panel.page.evaluate(() => ['when', 'open', 'unload', 'quit'].map((id) => {
    const e = document.getElementById(id);
    return { sel: id, fg: getComputedStyle(e).color, bg: window.__backdrop(e), shown: e.checkVisibility(),
      edge: getComputedStyle(e).borderTopColor, behind: window.__backdrop(e.parentElement) };
  }));
  for (const e of ready) {
    assert.ok(e.shown && contrast(e.fg, e.bg) >= 4.5, `ready: ${e.sel} ${contrast(e.fg, e.bg).toFixed(2)}`);
    if (e.sel !== 'when') assert.ok(contrast(e.edge, e.behind) >= 3, `ready: edge of ${e.sel} ${contrast(e.edge, e.behind).toFixed(2)}`);
  }

  // The grey word of the switched-off pill.
  await switchOff(panel);
  const off = await panel.page.evaluate(() => {
    const e = document.getElementById('pillTxt');
    return { fg: getComputedStyle(e).color, bg: window.__backdrop(e) };
  });
  assert.ok(contrast(off.fg, off.bg) >= 4.5, `switched off: pill ${contrast(off.fg, off.bg).toFixed(2)}`);
});

test('with reduced motion asked for, the dot and the bar stand still', async (t) => {
  for (const motion of ['no-preference', 'reduce']) {
    await t.test(motion, async () => {
      const { panel } = await suite.start(downloading(MODEL, 5 * MiB, 0));
      await panel.page.emulateMedia({ reducedMotion: motion });
      const got = await panel.page.evaluate(() => {
        const track = document.getElementById('bar').getBoundingClientRect().width;
        const fill = document.getElementById('fill');
        return {
          dot: getComputedStyle(document.querySelector('#pill i')).animationName,
          bar: getComputedStyle(fill).animationName,
          share: Math.round((fill.getBoundingClientRect().width / track) * 100),
        };
      });
      assert.deepEqual(got, motion === 'reduce' ? { dot: 'none', bar: 'none', share: 100 } : { dot: 'p', bar: 's', share: 30 });
    });
  }
});
