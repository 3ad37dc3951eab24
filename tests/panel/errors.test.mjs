// The stopped install: one plain sentence of what happened and one of what to do, the
// engine's own text folded under "Detalles técnicos", the steps that finished keeping their
// tick, the bytes already on the disk, and the space the install needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot } from './harness.mjs';

const suite = panelSuite();
const R = 'pulsa «Reintentar descarga»';
const KEPT = 'Lo ya descargado no se pierde.';
const LEAD = {
  connection: `No hay conexión con el servidor de descarga. Comprueba la conexión a internet y ${R}.`,
  unavailable: `El servidor de descarga no está disponible ahora mismo. Espera unos minutos y ${R}.`,
  serverError: `El servidor de descarga respondió con un error. Espera un rato y ${R}.`,
  untrusted: `La conexión con el servidor de descarga no es de confianza. En la red de una empresa, pide que permitan la descarga; después ${R}.`,
  disk: `No queda espacio libre en el disco. Libera espacio y ${R}.`,
  folder: `No se puede guardar en la carpeta de la IA. Comprueba que tu usuario puede escribir en ella y ${R}.`,
  held: `Otro programa, quizá el antivirus, está usando un archivo de la IA. Espera un momento y ${R}.`,
  badFile: 'El archivo descargado no era correcto y se ha descartado. Pulsa «Reintentar descarga» para descargarlo de nuevo.',
  other: 'Algo ha fallado. Pulsa «Reintentar descarga» para volver a intentarlo. Si se repite, abre «Detalles técnicos».',
};
const MODEL = 'MODELO Qwen2.5 1.5B';
const ENGINE = 'MOTOR llama.cpp';

const failed = (error, progress = { file: '', loaded: 0, total: 0 }, over = {}) =>
  snapshot({ state: 'error', error, modelBytes: 0, progress, ...over });

// What a musician can read without opening anything, and what the folded details hold.
const reading = (panel) => panel.page.evaluate(() => {
  const tech = document.getElementById('tech');
  return {
    visible: document.querySelector('main').innerText,
    open: tech.open,
    summary: tech.querySelector('summary').textContent,
    details: document.getElementById('err').textContent,
  };
});

// The engine's texts as they come: a label, the cause's phrase, then the library's detail.
test('the lead says what happened and what to do, from the cause inside the engine text', async () => {
  const rows = [
    ['no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host: api.github.com', 'connection'],
    [`${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Couldn't connect to server (GET http://127.0.0.1:9100/resolve/main/m.gguf)`, 'connection'],
    [`${MODEL}: la conexión se cortó o es demasiado lenta: Operation too slow`, 'connection'],
    [`${MODEL}: descarga incompleta (5 de 9 bytes)`, 'connection'],
    [`${MODEL}: el servidor respondió con un error (HTTP 503): Service Unavailable`, 'unavailable'],
    [`${MODEL}: el servidor respondió con un error (HTTP 429): Too Many Requests`, 'unavailable'],
    [`${MODEL}: el servidor respondió con un error (HTTP 404): Not Found`, 'serverError'],
    ['no se pudo localizar llama.cpp: el certificado del servidor no es de confianza: SSL certificate problem', 'untrusted'],
    [`${MODEL}: el disco está lleno: No space left on device`, 'disk'],
    [`${ENGINE}: no hay espacio en el disco: hacen falta 300,0 MB y quedan 12,0 MB`, 'disk'],
    [`${MODEL}: no hay permiso para escribir en la carpeta: Permission denied`, 'folder'],
    [`${MODEL}: la carpeta es de solo lectura: Read-only file system`, 'folder'],
    ['no se pudo instalar llama.cpp: otro programa tiene abierto «C:\\Users\\ana\\llama» (quizá el antivirus); espera un momento y vuelve a intentarlo', 'held'],
    [`${MODEL}: el archivo descargado no es un modelo válido`, 'badFile'],
    [`${MODEL}: el archivo descargado no coincide con el publicado (SHA-256 distinto); se borra y se descargará de nuevo`, 'badFile'],
    ['no se pudo descomprimir llama.cpp: archivo comprimido dañado', 'badFile'],
    ['fallo inesperado de la instalación: mkdir: Invalid argument', 'other'],
    ['', 'other'],
  ];
  const { panel } = await suite.start(failed(rows[0][0]));
  for (const [error, cause] of rows) {
    await panel.poll(failed(error));
    const v = await panel.view();
    assert.deepEqual([v.word, v.head, v.lead], ['Error', 'La instalación se ha detenido', LEAD[cause]], error);
    assert.equal(v.err, error ? error : null, error);
  }
  // With bytes on the disk, the lead says they are kept; before the unknown cause's advice
  // to open the details.
  const some = { file: MODEL, loaded: 46e6, total: 1117320736 };
  await panel.poll(failed(rows[0][0], some));
  assert.equal((await panel.view()).lead, `${LEAD.connection} ${KEPT}`);
  await panel.poll(failed('', some));
  assert.equal((await panel.view()).lead, `Algo ha fallado. Pulsa «Reintentar descarga» para volver a intentarlo. ${KEPT} Si se repite, abre «Detalles técnicos».`);
});

test('the engine text is kept whole under closed technical details, and nothing technical shows outside them', async () => {
  const error = `${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 after 0 ms: Couldn't connect to server (GET http://127.0.0.1:9100/resolve/main/m.gguf)`;
  const activity = [
    { t: '09:59:40', msg: 'Descargando el modelo de IA (≈1,1 GB, solo esta vez)…' },
    { t: '09:59:41', msg: 'https://127.0.0.1:9100/resolve/main/m.gguf' },
    { t: '09:59:45', msg: `${MODEL}: el servidor rechazó la conexión: Failed to connect to 127.0.0.1 port 9100 (intento 1 de 4)` },
    { t: '10:00:00', msg: `ERROR: ${error}` },
  ];
  const { panel } = await suite.start(failed(error, { file: MODEL, loaded: 46e6, total: 1117320736 }, { activity }));
  const r = await reading(panel);
  assert.deepEqual([r.open, r.summary, r.details], [false, 'Detalles técnicos', error]);
  for (const technical of [/http/i, /127\.0\.0\.1/, /port 9100/, /Failed/, /Couldn't/, /llama\.cpp/, /Qwen/, /GGUF/]) {
    assert.doesNotMatch(r.visible.replace(/Qwen2\.5 1\.5B\n/, ''), technical, `visible text: ${r.visible}`);
  }
  // Opened, the details show the whole text as the engine sent it.
  await panel.page.locator('#tech summary').click();
  assert.ok((await reading(panel)).visible.includes(error));
});

test('steps that finished keep their tick, and the bytes kept or the room needed are told', async () => {
  const dir = 'C:\\Users\\ana\\AppData\\Local\\OmbrixAI';
  const rows = [
    ['nothing downloaded yet', { file: '', loaded: 0, total: 0 }, ['', '', ''], null,
      `Necesitas 1,2 GB libres en C: y la IA se guardará en ${dir}`],
    ['the engine file cut short', { file: ENGINE, loaded: 12e6, total: 40e6 }, ['', '', ''],
      'Ya descargado: 12 MB de 40 MB (se conserva)', null],
    ['the model cut short: the engine is in place', { file: MODEL, loaded: 512e6, total: 1117320736 }, ['done', '', ''],
      'Ya descargado: 512 MB de 1,1 GB (se conserva)', null],
    ['the model with no size known', { file: MODEL, loaded: 1.1e9, total: 0 }, ['done', '', ''],
      'Ya descargado: 1,1 GB (se conserva)', null],
    ['the model not started', { file: MODEL, loaded: 0, total: 1117320736 }, ['done', '', ''], null,
      `Necesitas 1,2 GB libres en C: y la IA se guardará en ${dir}`],
  ];
  const { panel } = await suite.start(failed('x'));
  const lines = () => panel.page.evaluate(() => ['kept', 'where'].map((id) => {
    const e = document.getElementById(id);
    return e.checkVisibility() ? e.textContent : null;
  }));
  for (const [name, progress, steps, kept, where] of rows) {
    await panel.poll(failed('modelo: la conexión se cortó o es demasiado lenta: x', progress, { dir }));
    assert.deepEqual((await panel.view()).steps, steps, name);
    assert.deepEqual(await lines(), [kept, where], name);
  }
  // Before the first download the room is told too; a data folder outside a drive letter
  // names no drive.
  await panel.poll(snapshot({ state: 'missing', dir: '/home/ana/.cache/OmbrixAI', progress: { file: MODEL, loaded: 5e6, total: 9e6 } }));
  assert.deepEqual(await lines(), [null, 'Necesitas 1,2 GB libres en el disco y la IA se guardará en /home/ana/.cache/OmbrixAI']);
  // While the download runs, neither line is shown.
  await panel.poll(snapshot({ state: 'downloading', dir, progress: { file: MODEL, loaded: 5e6, total: 9e6 } }));
  assert.deepEqual(await lines(), [null, null]);
});
