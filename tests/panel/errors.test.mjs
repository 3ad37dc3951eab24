// The stopped install: a lead that follows the cause in the engine's message, the steps
// that finished keeping their tick, and the bytes already on the disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelSuite, snapshot, MiB } from './harness.mjs';

const suite = panelSuite();
const KEPT = 'lo ya descargado no se pierde.';
const LEAD = {
  connection: `Comprueba la conexión a internet y pulsa Reintentar: ${KEPT}`,
  disk: `Libera espacio en el disco y pulsa Reintentar: ${KEPT}`,
  other: `Pulsa Reintentar para volver a intentarlo: ${KEPT} Si el fallo se repite, el mensaje de abajo dice qué pasó.`,
};
const MODEL = 'MODELO Qwen2.5 1.5B';
const ENGINE = 'MOTOR llama.cpp';

const failed = (error, progress = { file: '', loaded: 0, total: 0 }) =>
  snapshot({ state: 'error', error, modelBytes: 0, progress });

// The cause sits inside wrapped texts, so it is searched for, not expected at the start.
test('the lead follows the cause named in the error', async () => {
  const rows = [
    ['no se pudo localizar llama.cpp: no hay conexión a internet: Could not resolve host: api.github.com', 'connection'],
    ['MOTOR llama.cpp: el servidor rechazó la conexión: Connection refused', 'connection'],
    ['MODELO Qwen2.5 1.5B: la conexión se cortó o es demasiado lenta: transfer closed', 'connection'],
    ['no se pudo localizar llama.cpp: el certificado del servidor no es de confianza: SSL', 'connection'],
    ['MODELO Qwen2.5 1.5B: el servidor respondió con un error (HTTP 503): 503', 'connection'],
    ['modelo: el disco está lleno: No space left on device', 'disk'],
    ['MOTOR llama.cpp: no hay espacio en el disco: hacen falta 300 MB', 'disk'],
    ['la suma SHA-256 del modelo no coincide', 'other'],
    ['no se pudo descomprimir llama.zip: archivo dañado', 'other'],
    ['', 'other'],
  ];
  const { panel } = await suite.start(failed(rows[0][0]));
  for (const [error, cause] of rows) {
    await panel.poll(failed(error));
    const v = await panel.view();
    assert.equal(v.lead, LEAD[cause], error);
    assert.deepEqual([v.word, v.head, v.err], ['ERROR', 'La instalación se ha detenido', error ? `Error: ${error}` : ''], error);
  }
});

test('steps that finished keep their tick and the bytes already downloaded are shown as kept', async () => {
  const rows = [
    ['nothing downloaded yet', { file: '', loaded: 0, total: 0 }, ['', '', ''], null],
    ['the engine file cut short', { file: ENGINE, loaded: 12 * MiB, total: 40 * MiB }, ['', '', ''],
      'Ya descargado: 12,0 MB de 40,0 MB (se conserva)'],
    ['the model cut short: the engine is in place', { file: MODEL, loaded: 512 * MiB, total: 1066 * MiB }, ['done', '', ''],
      'Ya descargado: 512,0 MB de 1066 MB (se conserva)'],
    ['the model with no size known', { file: MODEL, loaded: 1100 * MiB, total: 0 }, ['done', '', ''],
      'Ya descargado: 1100 MB (se conserva)'],
    ['the model not started', { file: MODEL, loaded: 0, total: 1066 * MiB }, ['done', '', ''], null],
  ];
  const { panel } = await suite.start(failed('x'));
  for (const [name, progress, steps, kept] of rows) {
    await panel.poll(failed('modelo: la conexión se cortó o es demasiado lenta: x', progress));
    assert.deepEqual((await panel.view()).steps, steps, name);
    const got = await panel.page.evaluate(() => {
      const k = document.getElementById('kept');
      return k.checkVisibility() ? k.textContent : null;
    });
    assert.equal(got, kept, name);
  }
  // Other states never show the kept line.
  await panel.poll(snapshot({ state: 'missing', progress: { file: MODEL, loaded: 5 * MiB, total: 9 * MiB } }));
  assert.equal(await panel.visible('#kept'), false);
});
