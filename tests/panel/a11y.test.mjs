// What assistive technology gets from the panel: an axe-core scan of every state at a desktop
// and a phone size (with a screenshot of each for a person to look at), live regions that
// speak only of changes, the progress bar and current step as semantics, contrast of the
// controls' edges, and stillness for those who ask for reduced motion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { panelSuite, snapshot, downloading, MiB, ARTIFACTS, VERSION, until } from './harness.mjs';

const suite = panelSuite();
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const MODEL = 'MODELO Qwen2.5 1.5B';
const STEP = 3355443;

const activity = [
  { t: '10:41:02', msg: `OMBRIX AI ENGINE v${VERSION}` },
  { t: '10:41:02', msg: 'Carpeta de datos: C:\\Users\\ana\\AppData\\Local\\OmbrixAI' },
  { t: '10:41:03', msg: 'Descargando el motor de IA…' },
  { t: '10:41:09', msg: 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…' },
];
const failedAt = (error) => snapshot({ state: 'error', error, modelBytes: 0,
  progress: { file: MODEL, loaded: 512 * MiB, total: 1066 * MiB },
  activity: [...activity, { t: '10:44:51', msg: `ERROR: ${error}` }] });

// Each state: the replies that lead to it, and whether the user then switches the engine off.
const STATES = {
  missing: [[snapshot({ state: 'missing', modelBytes: 0, activity: activity.slice(0, 2) })]],
  downloading: [[
    downloading(MODEL, 512 * MiB - STEP, 1066 * MiB, { activity }),
    downloading(MODEL, 512 * MiB, 1066 * MiB, { activity }),
  ]],
  reconnecting: [[downloading(MODEL, 512 * MiB, 1066 * MiB, { activity: [...activity,
    { t: '10:43:10', msg: `${MODEL}: la conexión se cortó o es demasiado lenta: transfer closed (intento 1 de 4)` }] })]],
  'error-connection': [[failedAt('no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host: api.github.com')]],
  'error-disk': [[failedAt('modelo: el disco está lleno: No space left on device')]],
  idle: [[snapshot({ state: 'idle', activity })]],
  starting: [[snapshot({ state: 'starting', loaded: true, activity })]],
  ready: [[snapshot({ state: 'ready', loaded: true, activity: [...activity, { t: '10:47:30', msg: 'OK IA lista. Ya funciona sin internet.' }] })]],
  off: [[snapshot({ state: 'ready', loaded: true, activity })], 'off'],
};

async function reach(panel, [first, ...rest], then) {
  for (const r of rest) await panel.poll(r);
  if (then === 'off') {
    panel.page.on('dialog', (d) => d.accept());
    await panel.page.click('#quit');
    await until(async () => (await panel.text('#head')) === 'Motor apagado', 'the switched-off view');
  }
}

test('axe-core finds no violation in any state at 1280×900 and 390×844; screenshots of each', async (t) => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const [width, height] of [[1280, 900], [390, 844]]) {
    for (const [name, [replies, then]] of Object.entries(STATES)) {
      await t.test(`${name} at ${width}×${height}`, async () => {
        const { panel } = await suite.start(replies[0], { width, height });
        await reach(panel, replies, then);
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
        for (const rule of ['color-contrast', 'aria-progressbar-name'].slice(0, name === 'downloading' ? 2 : 1)) {
          assert.ok(found.ran.includes(rule), `${rule} was checked and passed`);
        }
        await panel.close();
      });
    }
  }
});

test('status line and error are polite live regions that change only when their text does', async () => {
  const { panel } = await suite.start(downloading(MODEL, 100 * MiB, 1000 * MiB));
  const regions = await panel.page.evaluate(() => ['head', 'lead', 'note', 'say', 'err'].map((id) => {
    const r = document.getElementById(id).closest('[role=status]');
    return r && getComputedStyle(r).display !== 'none' ? r.getAttribute('role') : null;
  }));
  assert.deepEqual(regions, ['status', 'status', 'status', 'status', 'status']);
  assert.equal(await panel.page.evaluate(() => document.getElementById('log').getAttribute('aria-live')), 'off');

  // Record what changes inside the live regions from now on.
  await panel.page.evaluate(() => {
    window.__spoken = [];
    const seen = new MutationObserver((ms) => ms.forEach((m) => window.__spoken.push(m.target.id || m.target.parentNode?.id)));
    document.querySelectorAll('[role=status]').forEach((r) => seen.observe(r, { subtree: true, childList: true, characterData: true }));
  });
  const spoken = () => panel.page.evaluate(() => window.__spoken.splice(0));
  const say = () => panel.text('#say');
  assert.equal(await say(), `${MODEL}: 10%`);
  await panel.poll(downloading(MODEL, 150 * MiB, 1000 * MiB));
  assert.deepEqual(await spoken(), [], 'same state, same tenth: nothing to announce');
  await panel.poll(downloading(MODEL, 201 * MiB, 1000 * MiB));
  assert.deepEqual(await spoken(), ['say']);
  assert.equal(await say(), `${MODEL}: 20%`);
  await panel.poll(snapshot({ state: 'error', error: 'modelo: no hay conexión a internet: x' }));
  assert.deepEqual([...new Set(await spoken())].sort(), ['err', 'head', 'lead', 'say']);
  assert.equal(await say(), '');
});

test('the bar is a progressbar, indeterminate without a total; the current step is marked', async () => {
  const { panel } = await suite.start(downloading('MOTOR llama.cpp', 5 * MiB, 20 * MiB));
  const look = () => panel.page.evaluate(() => {
    const bar = document.getElementById('bar');
    return {
      bar: ['role', 'aria-label', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => bar.getAttribute(a)),
      current: ['s1', 's2', 's3'].map((id) => document.getElementById(id).getAttribute('aria-current')),
      cue: ['s1', 's2', 's3'].map((id) => getComputedStyle(document.querySelector(`#${id} small`), '::after').content),
    };
  });
  const NOW = '" · EN CURSO"';
  assert.deepEqual(await look(), { bar: ['progressbar', 'Progreso de la descarga', '0', '100', '25'],
    current: ['step', null, null], cue: [NOW, 'none', 'none'] });
  await panel.poll(downloading(MODEL, 0, 0));
  assert.deepEqual(await look(), { bar: ['progressbar', 'Progreso de la descarga', '0', '100', null],
    current: [null, 'step', null], cue: ['none', NOW, 'none'] });
  await panel.poll(downloading(MODEL, 999, 1000));
  assert.equal((await look()).bar[4], '100');
  await panel.poll(snapshot({ state: 'starting', loaded: true }));
  assert.deepEqual((await look()).current, [null, null, 'step']);
  await panel.poll(snapshot({ state: 'ready', loaded: true }));
  assert.deepEqual((await look()).current, [null, null, null]);
  const spoken = await panel.page.locator('.steps').ariaSnapshot();
  assert.match(spoken, /PASO 1/, spoken);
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

test('every control\'s edge stands out 3:1 from the card, and the log time reads 4.5:1', async () => {
  const { panel } = await suite.start(snapshot({ state: 'error', error: 'x', loaded: true, activity: [{ t: '10:00:00', msg: 'x' }] }));
  const got = await panel.page.evaluate(() => ({
    card: getComputedStyle(document.querySelector('.card')).backgroundColor,
    edges: [...document.querySelectorAll('.btn')].map((b) => [b.textContent, getComputedStyle(b).borderTopColor]),
    time: getComputedStyle(document.querySelector('#log span')).color,
  }));
  assert.equal(got.edges.length, 4);
  for (const [name, edge] of got.edges) assert.ok(contrast(edge, got.card) >= 3, `${name}: ${contrast(edge, got.card)}`);
  assert.ok(contrast(got.time, got.card) >= 4.5, `log time ${contrast(got.time, got.card)}`);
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
