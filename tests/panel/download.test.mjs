// The download block: sizes, percentage, smoothed speed, time left and the bar.
// Polls are exactly 800 ms apart on the page clock, so a poll that brings D more bytes
// measures D / 0.8 bytes per second; 3355443 bytes (3.2 MiB) make 4,0 MB/s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, downloading, DOWN, MiB } from './harness.mjs';

const suite = panelSuite();
const ENGINE = 'MOTOR llama.cpp';
const MODEL = 'MODELO Qwen2.5 1.5B';
const STEP = 3355443; // 4,0 MB/s at one poll per 800 ms

const numbers = (panel) => panel.text('#dlNums');

test('byte counts print in MB with one decimal up to 1 GiB and none above', async () => {
  const { panel } = await suite.start();
  const rows = [
    [0, '0,0 MB'],
    [52428, '0,0 MB'],
    [52429, '0,1 MB'],
    [MiB, '1,0 MB'],
    [1073699881, '1024,0 MB'],
    [1073741824, '1024,0 MB'],
    [1073741825, '1024 MB'],
    [1536 * MiB, '1536 MB'],
    [1536.5 * MiB, '1537 MB'],
  ];
  const got = await panel.page.evaluate((ns) => ns.map((n) => mb(n)), rows.map((r) => r[0]));
  assert.deepEqual(got, rows.map((r) => r[1]));
});

test('figures: sizes, percentage, speed above 1 B/s, and time left in seconds up to 90', async () => {
  const { panel } = await suite.start();
  const rows = [
    // loaded, total, speed
    [[0, 0, 0], '0,0 MB'],
    [[5 * MiB, 0, 3 * MiB], '5,0 MB · 3,0 MB/s'],
    [[0, 100 * MiB, 0], '0,0 MB de 100,0 MB · 0%'],
    [[0, 100 * MiB, 1], '0,0 MB de 100,0 MB · 0%'],
    [[0, 100, 1.5], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 67 s'],
    [[0, 180, 2], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 90 s'],
    [[0, 179, 2], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 90 s'],
    [[0, 181, 2], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 2 min'],
    [[0, 182, 2], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 2 min'],
    [[0, 300, 2], '0,0 MB de 0,0 MB · 0% · 0,0 MB/s · quedan 3 min'],
    [[512 * MiB, 1536 * MiB, 4 * MiB], '512,0 MB de 1536 MB · 33% · 4,0 MB/s · quedan 4 min'],
    [[1023 * MiB, 1024 * MiB, 2 * MiB], '1023,0 MB de 1024,0 MB · 100% · 2,0 MB/s · quedan 1 s'],
    [[1536 * MiB, 1536 * MiB, 4 * MiB], '1536 MB de 1536 MB · 100% · 4,0 MB/s · quedan 0 s'],
  ];
  const got = await panel.page.evaluate((args) => args.map((a) => figures(...a)), rows.map((r) => r[0]));
  assert.deepEqual(got, rows.map((r) => r[1]));
});

test('the example download: 512 of 1536 MiB at 4 MiB/s', async () => {
  const { panel } = await suite.start(downloading(MODEL, 512 * MiB - STEP, 1536 * MiB));
  assert.equal(await numbers(panel), '508,8 MB de 1536 MB · 33%');
  await panel.poll(downloading(MODEL, 512 * MiB, 1536 * MiB));
  assert.equal(await numbers(panel), '512,0 MB de 1536 MB · 33% · 4,0 MB/s · quedan 4 min');
  assert.equal(await panel.text('#dlFile'), MODEL);
  const bar = await panel.page.evaluate(() => ({
    width: document.getElementById('fill').style.width,
    indet: document.getElementById('bar').classList.contains('indet'),
  }));
  assert.deepEqual(bar, { width: '33.3%', indet: false });
});

test('speed is smoothed 0.7/0.3, kept through a restarted count, and decays on a stall', async () => {
  const T = 64 * MiB;
  const { panel } = await suite.start(downloading(ENGINE, 0, T));
  const steps = [
    [0, '0,0 MB de 64,0 MB · 0%'], // first sample: only the base
    [STEP, '3,2 MB de 64,0 MB · 5% · 4,0 MB/s · quedan 15 s'], // first speed taken as it is
    [STEP + 2 * STEP, '9,6 MB de 64,0 MB · 15% · 5,2 MB/s · quedan 10 s'], // 0.7 × 4 + 0.3 × 8
    [MiB, '1,0 MB de 64,0 MB · 2% · 5,2 MB/s · quedan 12 s'], // count went down: speed unchanged
    [MiB, '1,0 MB de 64,0 MB · 2% · 3,6 MB/s · quedan 17 s'], // no progress: 0.7 × 5.2
  ];
  assert.equal(await numbers(panel), steps[0][1]);
  for (const [loaded, want] of steps.slice(1)) {
    await panel.poll(downloading(ENGINE, loaded, T));
    assert.equal(await numbers(panel), want, `loaded ${loaded}`);
  }
});

test('no speed until a later sample of the same file shows more bytes', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 2 * MiB, 8 * MiB));
  for (const loaded of [2 * MiB, 2 * MiB, MiB]) {
    await panel.poll(downloading(ENGINE, loaded, 8 * MiB));
    assert.equal(await numbers(panel), loaded === MiB ? '1,0 MB de 8,0 MB · 13%' : '2,0 MB de 8,0 MB · 25%');
  }
  await panel.poll(downloading(ENGINE, MiB + STEP, 8 * MiB));
  assert.equal(await numbers(panel), '4,2 MB de 8,0 MB · 52% · 4,0 MB/s · quedan 1 s');
});

test('a change of file skips one sample but keeps the speed', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 0, 8 * MiB));
  await panel.poll(downloading(ENGINE, STEP, 8 * MiB));
  assert.equal(await numbers(panel), '3,2 MB de 8,0 MB · 40% · 4,0 MB/s · quedan 1 s');
  assert.deepEqual((await panel.view()).steps, ['on', '', '']);

  // Measured against the engine file this would be 21 MB/s; it must not count.
  await panel.poll(downloading(MODEL, 20 * MiB, 1536 * MiB));
  assert.equal(await numbers(panel), '20,0 MB de 1536 MB · 1% · 4,0 MB/s · quedan 6 min');
  assert.deepEqual((await panel.view()).steps, ['done', 'on', '']);
  assert.equal(await panel.text('#dlFile'), MODEL);

  await panel.poll(downloading(MODEL, 20 * MiB + 2 * STEP, 1536 * MiB));
  assert.equal(await numbers(panel), '26,4 MB de 1536 MB · 2% · 5,2 MB/s · quedan 5 min');
});

test('leaving the download resets the speed; losing the engine for a poll does not', async () => {
  const { panel } = await suite.start(downloading(ENGINE, 0, 16 * MiB));
  await panel.poll(downloading(ENGINE, STEP, 16 * MiB));
  assert.match(await numbers(panel), / 4,0 MB\/s/);

  // The engine is away for one poll: the next sample measures across both intervals
  // (1.6 s), so twice the bytes still make 4,0 MB/s.
  await panel.poll(DOWN);
  assert.equal(await panel.visible('#dl'), false);
  await panel.poll(downloading(ENGINE, 3 * STEP, 16 * MiB));
  assert.equal(await numbers(panel), '9,6 MB de 16,0 MB · 60% · 4,0 MB/s · quedan 2 s');

  await panel.poll(snapshot({ state: 'error', error: 'corte' }));
  assert.equal(await panel.visible('#dl'), false);
  await panel.poll(downloading(ENGINE, 4 * MiB, 8 * MiB));
  assert.equal(await numbers(panel), '4,0 MB de 8,0 MB · 50%');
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
  assert.equal(await panel.text('#dlFile'), ENGINE);
  assert.equal(await numbers(panel), '3,2 MB');
  await panel.poll(downloading(ENGINE, 2 * STEP, -1));
  assert.equal(await numbers(panel), '6,4 MB · 4,0 MB/s');
  assert.equal((await bar()).indet, true);

  // The size becomes known: the bar turns determinate and the time left appears.
  await panel.poll(downloading(ENGINE, 3 * STEP, 16 * MiB));
  assert.equal(await numbers(panel), '9,6 MB de 16,0 MB · 60% · 4,0 MB/s · quedan 2 s');
  assert.deepEqual(await bar(), { indet: false, width: '60%' });
});

// The download logs "<label>: <cause> (intento N de 4)" and pauses before attempt N+1.
const retryLine = (t, n) => ({ t, msg: `${MODEL}: la conexión se cortó o es demasiado lenta: transfer closed (intento ${n} de 4)` });
const note = (panel) => panel.page.evaluate(() => {
  const n = document.getElementById('note');
  return n.hidden ? null : n.textContent;
});

test('while an attempt waits for its retry: "Reconectando…", no speed or time left until bytes flow', async () => {
  const T = 1536 * MiB, at = 512 * MiB;
  const start = [{ t: '10:00:00', msg: 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…' }];
  const { panel } = await suite.start(downloading(MODEL, at - STEP, T, { activity: start }));
  await panel.poll(downloading(MODEL, at, T, { activity: start }));
  assert.equal(await numbers(panel), '512,0 MB de 1536 MB · 33% · 4,0 MB/s · quedan 4 min');
  assert.equal(await note(panel), null);

  const first = [...start, retryLine('10:01:00', 1)];
  await panel.poll(downloading(MODEL, at, T, { activity: first }));
  assert.equal(await note(panel), 'Reconectando… (intento 2 de 4)');
  assert.equal(await numbers(panel), '512,0 MB de 1536 MB · 33%');
  assert.equal((await panel.view()).word, 'DESCARGANDO');
  await panel.poll(downloading(MODEL, at, T, { activity: first }));
  assert.equal(await note(panel), 'Reconectando… (intento 2 de 4)');

  // Bytes flow: the notice goes; the first sample only sets the base, the next one measures.
  await panel.poll(downloading(MODEL, at + STEP, T, { activity: first }));
  assert.equal(await note(panel), null);
  assert.equal(await numbers(panel), '515,2 MB de 1536 MB · 34%');
  await panel.poll(downloading(MODEL, at + 2 * STEP, T, { activity: first }));
  assert.equal(await numbers(panel), '518,4 MB de 1536 MB · 34% · 4,0 MB/s · quedan 4 min');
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
