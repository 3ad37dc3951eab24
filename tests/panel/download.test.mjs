// The download block: sizes, percentage, smoothed speed, time left, the file's name and the
// bar, and the percentage in the tab's title. Sizes are decimal, as the hub and Windows
// show them: 1 MB is 10^6 bytes. Polls are exactly 800 ms apart on the page clock, so a
// poll that brings D more bytes measures D / 0.8 bytes per second; 3,2 MB make 4,0 MB/s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, downloading, DOWN, MiB } from './harness.mjs';

const suite = panelSuite();
const ENGINE = 'MOTOR llama.cpp';
const MODEL = 'MODELO Qwen2.5 1.5B';
const MODEL_BYTES = 1117320736; // the model file, still to come while the engine file downloads
const STEP = 3.2e6; // 4,0 MB/s at one poll per 800 ms
const NB = '\u00a0'; // the percentage's number and sign never part at a line end
const NAME = 'Ombrix AI Engine';

const numbers = (panel) => panel.text('#dlNums');

test('sizes: MB with one decimal below 10 MB, whole MB below 1000 MB, then GB with one decimal', async () => {
  const { panel } = await suite.start();
  const rows = [
    [0, '0,0 MB'],
    [49999, '0,0 MB'],
    [4.5e6, '4,5 MB'],
    [MiB, '1,0 MB'], // decimal, not binary: 1 MiB is 1,05 MB
    [9.94e6, '9,9 MB'],
    [9.95e6, '10 MB'], // would print "10,0 MB": whole MB from here
    [46e6, '46 MB'],
    [46.5e6, '47 MB'],
    [512e6, '512 MB'],
    [999.4e6, '999 MB'],
    [999.5e6, '1,0 GB'], // would round to "1000 MB"
    [1e9, '1,0 GB'],
    [1073741824, '1,1 GB'],
    [MODEL_BYTES, '1,1 GB'],
    [12.34e9, '12,3 GB'],
    // Nothing usable: no size, never a minus sign or "NaN".
    [-5e6, '0,0 MB'],
    [NaN, '0,0 MB'],
    [null, '0,0 MB'],
    [undefined, '0,0 MB'],
    ['mucho', '0,0 MB'],
  ];
  const got = await panel.page.evaluate((ns) => ns.map((n) => size(n)), rows.map((r) => r[0]));
  assert.deepEqual(got, rows.map((r) => r[1]));
});

test('figures: sizes, whole percentage, speed above 1 B/s, and the time left of the whole install', async () => {
  const { panel } = await suite.start();
  const rows = [
    // loaded, total, speed, bytes still to come after this file
    [[0, 0, 0], '0,0 MB'],
    [[5e6, 0, 3e6], '5,0 MB · 3,0 MB/s'],
    // Without the file's size there is no time left, whatever comes after it.
    [[5e6, 0, 3e6, MODEL_BYTES], '5,0 MB · 3,0 MB/s'],
    [[0, 100e6, 0], `0,0 MB de 100 MB · 0${NB}%`],
    [[0, 100e6, 1], `0,0 MB de 100 MB · 0${NB}%`],
    // The percentage is rounded down: it reads 100 only once every byte is in.
    [[1116e6, MODEL_BYTES, 0], `1,1 GB de 1,1 GB · 99${NB}%`],
    [[MODEL_BYTES, MODEL_BYTES, 0], `1,1 GB de 1,1 GB · 100${NB}%`],
    [[1200e6, MODEL_BYTES, 0], `1,2 GB de 1,1 GB · 100${NB}%`],
    // Seconds up to 90, then minutes, then hours and minutes from 90 minutes.
    [[0, 89.4e6, 1e6], `0,0 MB de 89 MB · 0${NB}% · 1,0 MB/s · quedan 89 s`],
    [[0, 90.4e6, 1e6], `0,0 MB de 90 MB · 0${NB}% · 1,0 MB/s · quedan 90 s`],
    [[0, 90.5e6, 1e6], `0,0 MB de 91 MB · 0${NB}% · 1,0 MB/s · quedan 2 min`],
    [[0, 300e6, 1e6], `0,0 MB de 300 MB · 0${NB}% · 1,0 MB/s · quedan 5 min`],
    [[0, 5369e6, 1e6], `0,0 MB de 5,4 GB · 0${NB}% · 1,0 MB/s · quedan 89 min`],
    [[0, 5370e6, 1e6], `0,0 MB de 5,4 GB · 0${NB}% · 1,0 MB/s · quedan 1 h 30 min`],
    [[0, MODEL_BYTES, 0.1e6], `0,0 MB de 1,1 GB · 0${NB}% · 0,1 MB/s · quedan 3 h 6 min`],
    // 20 MB of this file are 5 s; with the model still to come, the install needs 5 min.
    [[10e6, 30e6, 4e6], `10 MB de 30 MB · 33${NB}% · 4,0 MB/s · quedan 5 s`],
    [[10e6, 30e6, 4e6, MODEL_BYTES], `10 MB de 30 MB · 33${NB}% · 4,0 MB/s · quedan 5 min`],
    // A count past the size leaves only what comes after.
    [[30e6, 30e6, 4e6], `30 MB de 30 MB · 100${NB}% · 4,0 MB/s · quedan 0 s`],
    [[40e6, 30e6, 4e6, 8e6], `40 MB de 30 MB · 100${NB}% · 4,0 MB/s · quedan 2 s`],
  ];
  const got = await panel.page.evaluate((args) => args.map((a) => figures(...a)), rows.map((r) => r[0]));
  assert.deepEqual(got, rows.map((r) => r[1]));
});

test('the model download: its plain name, figures and bar', async () => {
  const { panel } = await suite.start(downloading(MODEL, 512e6 - STEP, MODEL_BYTES));
  assert.equal(await numbers(panel), `509 MB de 1,1 GB · 45${NB}%`);
  await panel.poll(downloading(MODEL, 512e6, MODEL_BYTES));
  assert.equal(await numbers(panel), `512 MB de 1,1 GB · 45${NB}% · 4,0 MB/s · quedan 3 min`);
  assert.equal(await panel.text('#dlFile'), 'Modelo de IA');
  const bar = await panel.page.evaluate(() => ({
    width: document.getElementById('fill').style.width,
    indet: document.getElementById('bar').classList.contains('indet'),
  }));
  assert.deepEqual(bar, { width: '45.8%', indet: false });
});

test('the file under the bar is named as a musician knows it', async () => {
  const { panel } = await suite.start(downloading('', 0, 0));
  const rows = [
    ['', 'Preparando…'],
    [ENGINE, 'Motor de IA'],
    [MODEL, 'Modelo de IA'],
    // Any model file, such as one from the second address, is the model.
    [`${MODEL} (espejo)`, 'Modelo de IA'],
    ['Paquete <b>extra</b>', 'Paquete <b>extra</b>'],
  ];
  for (const [file, want] of rows) {
    await panel.poll(downloading(file, 0, 0));
    assert.equal(await panel.text('#dlFile'), want, file);
  }
  assert.equal(await panel.page.locator('#dlFile *').count(), 0);
});

test('the tab title follows the percentage from poll to poll, and "Descargando" without a size', async () => {
  const { panel } = await suite.start(downloading('', 0, 0));
  const title = () => panel.page.title();
  assert.equal(await title(), `Descargando · ${NAME}`);
  const rows = [
    [downloading(ENGINE, 0, 30e6), `0${NB}% · ${NAME}`],
    [downloading(ENGINE, 15e6, 30e6), `50${NB}% · ${NAME}`],
    [downloading(ENGINE, 29.9e6, 30e6), `99${NB}% · ${NAME}`],
    [downloading(ENGINE, 30e6, 30e6), `100${NB}% · ${NAME}`],
    // The model's size is not known yet.
    [downloading(MODEL, 0, -1), `Descargando · ${NAME}`],
    [downloading(MODEL, 100e6, MODEL_BYTES), `8${NB}% · ${NAME}`],
    [downloading(MODEL, 1116e6, MODEL_BYTES), `99${NB}% · ${NAME}`],
    // Done: no percentage is left behind in the tab.
    [snapshot({ state: 'ready' }), `Listo · ${NAME}`],
  ];
  for (const [reply, want] of rows) {
    await panel.poll(reply);
    assert.equal(await title(), want, JSON.stringify(reply.progress));
  }
});

// The model file keeps these checks in seconds: nothing comes after it.
test('speed is smoothed 0.7/0.3, kept through a restarted count, and decays on a stall', async () => {
  const T = 64e6;
  const { panel } = await suite.start(downloading(MODEL, 0, T));
  const steps = [
    [0, `0,0 MB de 64 MB · 0${NB}%`], // first sample: only the base
    [STEP, `3,2 MB de 64 MB · 5${NB}% · 4,0 MB/s · quedan 15 s`], // first speed taken as it is
    [STEP + 2 * STEP, `9,6 MB de 64 MB · 15${NB}% · 5,2 MB/s · quedan 10 s`], // 0.7 × 4 + 0.3 × 8
    [1e6, `1,0 MB de 64 MB · 1${NB}% · 5,2 MB/s · quedan 12 s`], // count went down: speed unchanged
    [1e6, `1,0 MB de 64 MB · 1${NB}% · 3,6 MB/s · quedan 17 s`], // no progress: 0.7 × 5.2
  ];
  assert.equal(await numbers(panel), steps[0][1]);
  for (const [loaded, want] of steps.slice(1)) {
    await panel.poll(downloading(MODEL, loaded, T));
    assert.equal(await numbers(panel), want, `loaded ${loaded}`);
  }
});

test('no speed until a later sample of the same file shows more bytes', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 2e6, 8e6));
  for (const loaded of [2e6, 2e6, 1e6]) {
    await panel.poll(downloading(ENGINE, loaded, 8e6));
    assert.equal(await numbers(panel), loaded === 1e6 ? `1,0 MB de 8,0 MB · 12${NB}%` : `2,0 MB de 8,0 MB · 25${NB}%`);
  }
  await panel.poll(downloading(ENGINE, 1e6 + STEP, 8e6));
  assert.equal(await numbers(panel), `4,2 MB de 8,0 MB · 52${NB}% · 4,0 MB/s · quedan 5 min`);
});

test('a change of file skips one sample but keeps the speed; the engine file counts the model to come', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 0, 8e6));
  await panel.poll(downloading(ENGINE, STEP, 8e6));
  // The engine file alone would be done in 1 s; the install still needs the model.
  assert.equal(await numbers(panel), `3,2 MB de 8,0 MB · 40${NB}% · 4,0 MB/s · quedan 5 min`);
  assert.equal(await panel.text('#dlFile'), 'Motor de IA');
  assert.deepEqual((await panel.view()).steps, ['on', '', '']);

  // Measured against the engine file this would be 33,5 MB/s; it must not count. Nothing
  // comes after the model: counting it twice would make 9 min.
  await panel.poll(downloading(MODEL, 30e6, MODEL_BYTES));
  assert.equal(await numbers(panel), `30 MB de 1,1 GB · 2${NB}% · 4,0 MB/s · quedan 5 min`);
  assert.deepEqual((await panel.view()).steps, ['done', 'on', '']);
  assert.equal(await panel.text('#dlFile'), 'Modelo de IA');

  await panel.poll(downloading(MODEL, 30e6 + 2 * STEP, MODEL_BYTES));
  assert.equal(await numbers(panel), `36 MB de 1,1 GB · 3${NB}% · 5,2 MB/s · quedan 3 min`);
});

test('leaving the download resets the speed; losing the engine for a poll does not', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 0, 16e6));
  await panel.poll(downloading(ENGINE, STEP, 16e6));
  assert.match(await numbers(panel), / 4,0 MB\/s/);

  // The engine is away for one poll: the next sample measures across both intervals
  // (1.6 s), so twice the bytes still make 4,0 MB/s.
  await panel.poll(DOWN);
  assert.equal(await panel.visible('#dl'), false);
  await panel.poll(downloading(ENGINE, 3 * STEP, 16e6));
  assert.equal(await numbers(panel), `9,6 MB de 16 MB · 60${NB}% · 4,0 MB/s · quedan 5 min`);

  await panel.poll(snapshot({ state: 'error', error: 'corte' }));
  assert.equal(await panel.visible('#dl'), false);
  await panel.poll(downloading(ENGINE, 4e6, 8e6));
  assert.equal(await numbers(panel), `4,0 MB de 8,0 MB · 50${NB}%`);
  assert.equal(await panel.page.evaluate(() => speed), 0);
});

test('without a total: sliding bar, loaded size and speed only, "Preparando…" for no label', async () => {
  const { panel } = await suite.start(downloading('', 0, 0));
  const bar = () => panel.page.evaluate(() => ({
    indet: document.getElementById('bar').classList.contains('indet'),
    width: document.getElementById('fill').style.width,
  }));
  assert.equal(await panel.text('#dlFile'), 'Preparando…');
  assert.equal(await numbers(panel), '0,0 MB');
  assert.equal((await bar()).indet, true);

  await panel.poll(downloading(ENGINE, STEP, -1));
  assert.equal(await panel.text('#dlFile'), 'Motor de IA');
  assert.equal(await numbers(panel), '3,2 MB');
  await panel.poll(downloading(ENGINE, 2 * STEP, -1));
  assert.equal(await numbers(panel), '6,4 MB · 4,0 MB/s');
  assert.equal((await bar()).indet, true);

  // The size becomes known: the bar turns determinate and the time left appears.
  await panel.poll(downloading(ENGINE, 3 * STEP, 16e6));
  assert.equal(await numbers(panel), `9,6 MB de 16 MB · 60${NB}% · 4,0 MB/s · quedan 5 min`);
  assert.deepEqual(await bar(), { indet: false, width: '60%' });
});

// The download logs "<label>: <cause> (intento N de 4)" and pauses before attempt N+1.
const retryLine = (t, n) => ({ t, msg: `${MODEL}: la conexión se cortó o es demasiado lenta: transfer closed (intento ${n} de 4)` });
const note = (panel) => panel.page.evaluate(() => {
  const n = document.getElementById('note');
  return n.hidden ? null : n.textContent;
});

test('while an attempt waits for its retry: "Reconectando…", no speed or time left until bytes flow', async () => {
  const T = MODEL_BYTES, at = 500e6;
  const start = [{ t: '10:00:00', msg: 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…' }];
  const { panel } = await suite.start(downloading(MODEL, at - STEP, T, { activity: start }));
  await panel.poll(downloading(MODEL, at, T, { activity: start }));
  assert.equal(await numbers(panel), `500 MB de 1,1 GB · 44${NB}% · 4,0 MB/s · quedan 3 min`);
  assert.equal(await note(panel), null);

  const first = [...start, retryLine('10:01:00', 1)];
  await panel.poll(downloading(MODEL, at, T, { activity: first }));
  assert.equal(await note(panel), 'Reconectando… (intento 2 de 4)');
  assert.equal(await numbers(panel), `500 MB de 1,1 GB · 44${NB}%`);
  assert.equal((await panel.view()).word, 'Descargando');
  // The tab keeps the percentage: the bytes already in are not lost.
  assert.equal(await panel.page.title(), `44${NB}% · ${NAME}`);
  await panel.poll(downloading(MODEL, at, T, { activity: first }));
  assert.equal(await note(panel), 'Reconectando… (intento 2 de 4)');

  // Bytes flow: the notice goes; the first sample only sets the base, the next one measures.
  await panel.poll(downloading(MODEL, at + STEP, T, { activity: first }));
  assert.equal(await note(panel), null);
  assert.equal(await numbers(panel), `503 MB de 1,1 GB · 45${NB}%`);
  await panel.poll(downloading(MODEL, at + 2 * STEP, T, { activity: first }));
  assert.equal(await numbers(panel), `506 MB de 1,1 GB · 45${NB}% · 4,0 MB/s · quedan 3 min`);
  // The retry line is still the newest one, but its wait is over.
  await panel.poll(downloading(MODEL, at + 2 * STEP, T, { activity: first }));
  assert.equal(await note(panel), null);

  // Another drop: the third attempt is awaited. After the fourth there is no retry.
  await panel.poll(downloading(MODEL, at + 2 * STEP, T, { activity: [...first, retryLine('10:02:00', 2)] }));
  assert.equal(await note(panel), 'Reconectando… (intento 3 de 4)');
  await panel.poll(downloading(MODEL, at + 2 * STEP, T, { activity: [...first, retryLine('10:03:00', 4)] }));
  assert.equal(await note(panel), null);
  // Leaving the download drops the notice.
  await panel.poll(snapshot({ state: 'error', error: 'x', activity: [...first, retryLine('10:02:00', 2)] }));
  assert.equal(await note(panel), null);
});
