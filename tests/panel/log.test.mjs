// The activity log: engine lines told in plain words and shown as text, rebuilt at each
// poll, and following new lines only when the user is at (or within 20 px of) the bottom.
// Addresses and the download library's English stay in engine.log and under "Detalles
// técnicos"; the box says what happened in a sentence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot } from './harness.mjs';

const suite = panelSuite();
const ENGINE = 'MOTOR llama.cpp';
const MODEL = 'MODELO Qwen2.5 1.5B';
const DIR = 'C:\\Users\\ana\\AppData\\Local\\OmbrixAI';
const lines = (n, from = 0) => Array.from({ length: n }, (_, i) => ({
  t: `10:${String(Math.floor((from + i) / 60)).padStart(2, '0')}:${String((from + i) % 60).padStart(2, '0')}`,
  msg: `Línea ${from + i}`,
}));
const rows = (panel) => panel.page.evaluate(() =>
  [...document.getElementById('log').children].map((r) => [r.firstChild.textContent, r.textContent]));
// The messages alone, after the time and its blank.
const shown = (panel) => panel.page.evaluate(() =>
  [...document.getElementById('log').children].map((r) => r.lastChild.textContent));
// Each message at its own time, so the box's rows can be matched one to one.
const timed = (msgs) => msgs.map((msg, i) => ({ t: `10:00:${String(i).padStart(2, '0')}`, msg }));

test('engine text in the log and the error line is shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>negrita</b>';
  const { panel } = await suite.start(snapshot({
    state: 'error',
    error: `fallo ${evil}`,
    activity: [
      { t: '10:00:01', msg: `Descargando ${ENGINE}` },
      { t: '<i>10:00:02</i>', msg: evil },
      { t: '10:00:03', msg: `Instalación: carpeta C:\\${evil}` },
    ],
  }));
  assert.deepEqual(await rows(panel), [
    ['10:00:01', '10:00:01 Descargando Motor de IA'],
    ['<i>10:00:02</i>', `<i>10:00:02</i> ${evil}`],
    ['10:00:03', `10:00:03 La IA se guarda en C:\\${evil}`],
  ]);
  const found = await panel.page.evaluate(() => ({
    elements: document.querySelectorAll('#log img, #log b, #log i, #err *').length,
    pwned: window.__pwned,
    err: document.getElementById('err').textContent,
  }));
  assert.deepEqual(found, { elements: 0, pwned: undefined, err: `fallo ${evil}` });
  assert.equal(await panel.page.locator('#log').getByText('<b>negrita</b>').count(), 2);
});

// A first run behind an office proxy whose download server does not answer at first: the
// lines as the engine logs them (markers already removed), and what the box shows of each.
// null: the line is not shown.
const FIRST_RUN = [
  ['OMBRIX AI ENGINE 1.4.0 en marcha · IA local, nada sale de este PC', 'OMBRIX AI ENGINE 1.4.0 en marcha · IA local, nada sale de este PC'],
  ['Primera vez: preparando la descarga única (≈1,1 GB)', 'Primera vez: preparando la descarga única (≈1,1 GB)'],
  [`Instalación: carpeta ${DIR}`, `La IA se guarda en ${DIR}`],
  ['Descargando el motor de IA…', 'Descargando el motor de IA…'],
  ["API de GitHub: la conexión se cortó o es demasiado lenta: Operation timed out after 10000 milliseconds with 0 bytes received · probando con la última versión publicada",
    'GitHub no respondió; se prueba con la última versión publicada'],
  ['https://github.com/ggml-org/llama.cpp/releases/download/b5000/llama-b5000-bin-win-cpu-x64.zip', null],
  [`${ENGINE}: a través del proxy http://proxy.empresa.local:3128`, 'Motor de IA: se descarga a través del proxy de la red'],
  ['Descargando el modelo de IA (≈1,1 GB, solo esta vez)…', 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…'],
  [`${MODEL}: a través del proxy http://10.0.0.8:8080`, 'Modelo de IA: se descarga a través del proxy de la red'],
  [`${MODEL}: la conexión se cortó o es demasiado lenta: Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds (intento 1 de 4)`,
    'Modelo de IA: no hay conexión con el servidor de descarga (intento 1 de 4)'],
  ['Reanudando desde 512,0 MB de 1,1 GB', 'Reanudando desde 512,0 MB de 1,1 GB'],
  [`${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Couldn't connect to server (intento 2 de 4)`,
    'Modelo de IA: no hay conexión con el servidor de descarga (intento 2 de 4)'],
  [`${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Connection refused (intento 3 de 4)`,
    'Modelo de IA: no hay conexión con el servidor de descarga (intento 3 de 4)'],
  [`${MODEL}: no hay conexión a internet: Could not resolve host: descargas.example (intento 4 de 4)`,
    'Modelo de IA: no hay conexión con el servidor de descarga (intento 4 de 4)'],
  [`ERROR: ${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Couldn't connect to server`,
    'Error: no hay conexión con el servidor de descarga.'],
  ['Sin conexión: se volverá a intentar solo en 30 s', 'Sin conexión: se volverá a intentar solo en 30 s'],
  [`Instalación: carpeta ${DIR}`, `La IA se guarda en ${DIR}`],
  ['Descargando el modelo de IA (≈1,1 GB, solo esta vez)…', 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…'],
  [`${MODEL}: el servidor respondió con un error (HTTP 503): <html><body>Service Unavailable</body></html> (intento 1 de 4)`,
    'Modelo de IA: el servidor de descarga no está disponible ahora mismo (intento 1 de 4)'],
  ['https://descargas.example/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf', null],
  ['OK IA lista. Ya funciona sin internet.', 'OK IA lista. Ya funciona sin internet.'],
  ['Cargando el modelo en memoria…', 'Cargando el modelo en memoria…'],
];

test('a first run in the log: plain sentences, no addresses and no library English', async () => {
  const activity = timed(FIRST_RUN.map((r) => r[0]));
  const { panel } = await suite.start(snapshot({ activity }));
  const want = activity.flatMap((l, i) => (FIRST_RUN[i][1] === null ? [] : [[l.t, `${l.t} ${FIRST_RUN[i][1]}`]]));
  assert.deepEqual(await rows(panel), want);
  for (const msg of await shown(panel)) {
    assert.doesNotMatch(msg, /https?:|127\.0\.0\.1|10\.0\.0\.8|\.example|:\d{2,5}\b|\bport\b/i, msg);
    assert.doesNotMatch(msg, /Failed|Couldn't|Connection refused|Operation|resolve host|Service Unavailable|<html>/, msg);
  }
});

test('a failure line names its cause in a sentence, whatever the engine text around it', async () => {
  const cases = [
    [`ERROR: ${MODEL}: el disco está lleno: No space left on device`, 'Error: no queda espacio libre en el disco.'],
    ['ERROR: no se pudo descomprimir llama.cpp: no hay espacio en el disco: hacen falta 93 MB y quedan 12 MB', 'Error: no queda espacio libre en el disco.'],
    [`ERROR: ${ENGINE}: no hay permiso para escribir en la carpeta: Permission denied`, 'Error: no se puede guardar en la carpeta de la IA.'],
    [`ERROR: ${ENGINE}: el certificado del servidor no es de confianza: SSL certificate problem: unable to get local issuer certificate`,
      'Error: la conexión con el servidor de descarga no es de confianza.'],
    [`ERROR: ${MODEL}: el servidor respondió con un error (HTTP 503)`, 'Error: el servidor de descarga no está disponible ahora mismo.'],
    [`ERROR: ${MODEL}: el servidor respondió con un error (HTTP 429)`, 'Error: el servidor de descarga no está disponible ahora mismo.'],
    [`ERROR: ${MODEL}: el servidor respondió con un error (HTTP 404)`, 'Error: el servidor de descarga respondió con un error.'],
    [`ERROR: ${MODEL}: descarga incompleta (512000000 de 1117320736 bytes)`, 'Error: no hay conexión con el servidor de descarga.'],
    ['ERROR: el paquete de llama.cpp descargado no coincide con el publicado (SHA-256 distinto); no se ha instalado',
      'Error: el archivo descargado no era correcto y se ha descartado.'],
    [`ERROR: ${MODEL}: el archivo descargado no es un modelo válido`, 'Error: el archivo descargado no era correcto y se ha descartado.'],
    ['ERROR: fallo inesperado de la instalación: std::bad_alloc', 'Error: algo ha fallado.'],
    // The same causes in a download's attempt lines, under the file's plain name.
    [`${ENGINE}: el certificado del servidor no es de confianza: SSL certificate problem (no se reintenta)`,
      'Motor de IA: la conexión con el servidor de descarga no es de confianza (no se reintenta)'],
    [`${MODEL}: el servidor respondió con un error (HTTP 404) (no se reintenta)`,
      'Modelo de IA: el servidor de descarga respondió con un error (no se reintenta)'],
    [`${ENGINE}: el disco está lleno: No space left on device (intento 1 de 4)`, 'Motor de IA: no queda espacio libre en el disco (intento 1 de 4)'],
    [`${MODEL}: algo raro: 0x80070005 (intento 3 de 4)`, 'Modelo de IA: algo ha fallado (intento 3 de 4)'],
  ];
  const { panel } = await suite.start(snapshot({ activity: timed(cases.map((c) => c[0])) }));
  assert.deepEqual(await shown(panel), cases.map((c) => c[1]));
});

test('the engine and the model are named plainly anywhere in a line, with a true ellipsis', async () => {
  const cases = [
    [`Descargando ${ENGINE}...`, 'Descargando Motor de IA…'],
    [`${MODEL} listo; ${MODEL} en memoria`, 'Modelo de IA listo; Modelo de IA en memoria'],
    ['Apagando...', 'Apagando…'],
    ['http://127.0.0.1:8768/', null],
  ];
  const { panel } = await suite.start(snapshot({ activity: timed(cases.map((c) => c[0])) }));
  assert.deepEqual(await shown(panel), cases.filter((c) => c[1] !== null).map((c) => c[1]));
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
