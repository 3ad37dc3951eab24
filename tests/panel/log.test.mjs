// The activity log: engine text shown as text, rebuilt at each poll, and following new lines
// only when the user is at (or within 20 px of) the bottom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot } from './harness.mjs';

const suite = panelSuite();
const lines = (n, from = 0) => Array.from({ length: n }, (_, i) => ({
  t: `10:${String(Math.floor((from + i) / 60)).padStart(2, '0')}:${String((from + i) % 60).padStart(2, '0')}`,
  msg: `Línea ${from + i}`,
}));
const rows = (panel) => panel.page.evaluate(() =>
  [...document.getElementById('log').children].map((r) => [r.firstChild.textContent, r.textContent]));

test('engine text in the log and the error line is shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>negrita</b>';
  const { panel } = await suite.start(snapshot({
    state: 'error',
    error: `fallo ${evil}`,
    activity: [{ t: '10:00:01', msg: 'Descargando MOTOR llama.cpp' }, { t: '<i>10:00:02</i>', msg: evil }],
  }));
  assert.deepEqual(await rows(panel), [
    ['10:00:01', '10:00:01 Descargando MOTOR llama.cpp'],
    ['<i>10:00:02</i>', `<i>10:00:02</i> ${evil}`],
  ]);
  const found = await panel.page.evaluate(() => ({
    elements: document.querySelectorAll('#log img, #log b, #log i, #err *').length,
    pwned: window.__pwned,
    err: document.getElementById('err').textContent,
  }));
  assert.deepEqual(found, { elements: 0, pwned: undefined, err: `Error: fallo ${evil}` });
  assert.equal(await panel.page.locator('#log').getByText('<b>negrita</b>').count(), 1);
});

// The time's colour reaches 4.5:1 on the card (the first grey, #5f676e, was 3.07:1); a blank
// between time and message keeps a screen reader from running them together, and the gap
// stays 10 px.
test('each line is the time in the dim log colour, a 10 px gap, then the message', async () => {
  const { panel } = await suite.start(snapshot({ activity: [{ t: '09:05:07', msg: 'OK IA lista. Ya funciona sin internet.' }] }));
  const look = await panel.page.evaluate(() => {
    const row = document.getElementById('log').firstElementChild;
    const time = row.firstElementChild;
    const r = document.createRange();
    r.selectNodeContents(row);
    r.setStart(row.lastChild, 0);
    return {
      time: getComputedStyle(time).color,
      text: getComputedStyle(row).color,
      gap: Math.round(r.getBoundingClientRect().left - time.getBoundingClientRect().right),
      font: getComputedStyle(row).fontSize,
    };
  });
  assert.deepEqual(look, { time: 'rgb(128, 136, 144)', text: 'rgb(170, 178, 185)', gap: 10, font: '12px' });
  const spoken = await panel.page.locator('#log').ariaSnapshot();
  assert.match(spoken, /09:05:07 OK IA lista\./, spoken);
});

test('the log is rebuilt from each reply, and a null activity empties it', async () => {
  const { panel } = await suite.start(snapshot({ activity: lines(3) }));
  assert.equal((await rows(panel)).length, 3);
  await panel.poll(snapshot({ activity: lines(2, 1) }));
  assert.deepEqual((await rows(panel)).map((r) => r[1]), ['10:00:01 Línea 1', '10:00:02 Línea 2']);
  await panel.poll(snapshot({ activity: null }));
  assert.deepEqual(await rows(panel), []);
});

test('new lines move the view only when it was within 20 px of the bottom', async () => {
  const { panel } = await suite.start(snapshot({ activity: lines(20) }));
  const box = () => panel.page.evaluate(() => {
    const b = document.getElementById('log');
    return { top: b.scrollTop, gap: b.scrollHeight - b.scrollTop - b.clientHeight, height: b.clientHeight };
  });
  const scrollToGap = (gap) => panel.page.evaluate((g) => {
    const b = document.getElementById('log');
    b.scrollTop = b.scrollHeight - b.clientHeight - g;
    return b.scrollTop;
  }, gap);

  let b = await box();
  assert.ok(b.height <= 180, `box is ${b.height} px high`);
  assert.ok(b.gap < 1, 'the first draw shows the newest lines');

  let n = 20;
  for (const [gap, follows] of [[0, true], [19, true], [25, false], [60, false], [10, true]]) {
    const top = await scrollToGap(gap);
    n += 3;
    await panel.poll(snapshot({ activity: lines(n) }));
    b = await box();
    if (follows) assert.ok(b.gap < 1, `${gap} px from the bottom: follows (left ${b.gap} px)`);
    else assert.equal(b.top, top, `${gap} px from the bottom: stays`);
  }
  // Scrolled right up to the top, the view stays there too.
  await panel.page.evaluate(() => { document.getElementById('log').scrollTop = 0; });
  await panel.poll(snapshot({ activity: lines(40) }));
  assert.equal((await box()).top, 0);
});
