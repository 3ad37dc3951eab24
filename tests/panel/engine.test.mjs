// The panel as the real engine serves it: a fresh data folder whose install cannot reach
// anything, so the page shows the install under way and then stopped, in plain sentences
// with the engine's own words folded under "Detalles técnicos"; and switching off from the
// page ends the engine. Skips itself while there is no engine binary, or while the engine
// does not serve the page yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { spawn } from 'node:child_process';
import { launch, until, PANEL_FILE } from './harness.mjs';

const BIN = process.env.OMBRIX_ENGINE_BIN;
const VERSION = process.env.OMBRIX_ENGINE_VERSION; // the project version, as CTest gives it
const PANEL_URL = 'http://127.0.0.1:8767/';
const NOWHERE = 'http://127.0.0.1:9/x'; // nothing listens there: downloads fail at once
// The engine's pause unit, shortened: its four download attempts fail within about 4 s, and
// it tries the stopped install again by itself 6 s later.
const PAUSE_MS = '200';
// What only an engineer needs: addresses and the network library's English.
const TECHNICAL = /http|127\.0\.0\.1|Failed|Couldn't|Could not resolve/;

const portTaken = () => new Promise((resolve) => {
  const s = net.connect(8767, '127.0.0.1');
  s.once('connect', () => { s.destroy(); resolve(true); });
  s.once('error', () => resolve(false));
});

// Plain requests on connections of their own, so none is left open when the engine ends.
function request(url, method = 'GET', headers = {}) {
  return new Promise((resolve) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
      res.on('error', () => resolve(null));
    });
    req.on('error', () => resolve(null));
    req.end();
  });
}
const get = (url) => request(url);

// The engine's exit code, or `late` if it is still running after `ms`.
function exitWithin(exited, ms, late) {
  let timer;
  return Promise.race([exited, new Promise((r) => { timer = setTimeout(() => r(late), ms); })])
    .finally(() => clearTimeout(timer));
}

test('the engine serves the panel, which follows a failing first install and switches the engine off', async (t) => {
  if (!BIN || !fs.existsSync(BIN)) return t.skip('no engine binary (OMBRIX_ENGINE_BIN)');
  if (await portTaken()) return t.skip('127.0.0.1:8767 is in use by another program');

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-panel-'));
  const child = spawn(BIN, ['--background'], {
    env: { ...process.env, OMBRIX_AI_DIR: dir, OMBRIX_AI_LLAMA_URL: NOWHERE, OMBRIX_AI_MODEL_URL: NOWHERE,
      OMBRIX_AI_RETRY_PAUSE_MS: PAUSE_MS },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  let browser;
  t.after(async () => {
    await browser?.close();
    if (child.exitCode === null) {
      await request(PANEL_URL + 'quit', 'POST', { Origin: 'http://127.0.0.1:8767' });
      await exitWithin(exited, 3000);
      if (child.exitCode === null) child.kill('SIGKILL');
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const health = await until(() => get(PANEL_URL + 'health'), 'the engine to answer', 10_000)
    .catch(() => assert.fail(`the engine did not answer on 127.0.0.1:8767; its output:\n${output}`));
  assert.equal(health.status, 200);
  const home = await get(PANEL_URL);
  if (!home || home.status !== 200 || !home.body.includes('<title>Ombrix AI Engine</title>')) {
    return t.skip('the engine does not serve the panel yet');
  }

  const page = fs.readFileSync(PANEL_FILE);
  for (const [name, reply] of [['/', home], ['/panel?x=1', await get(PANEL_URL + 'panel?x=1')]]) {
    assert.equal(reply.status, 200, name);
    assert.equal(reply.type, 'text/html; charset=utf-8', name);
    assert.ok(reply.body.equals(page), `${name} is the panel file byte for byte`);
  }

  browser = await launch();
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (e) => errors.push(e));
  await tab.goto(PANEL_URL);
  // Everything one poll drew, read at once. innerText is what a person sees: the closed
  // details' contents are not part of it.
  const view = () => tab.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      word: $('pillTxt').textContent, pill: $('pill').className, head: $('head').textContent,
      lead: $('lead').textContent, when: $('when').checkVisibility() ? $('when').textContent : null,
      where: $('where').checkVisibility() ? $('where').textContent : null,
      ver: $('ver').textContent, title: document.title,
      tech: { tag: $('tech').tagName, shown: $('tech').checkVisibility(), open: $('tech').open },
      err: $('err').textContent,
      log: [...$('log').children].map((row) => [row.firstChild.textContent, row.textContent.slice(row.firstChild.textContent.length + 1)]),
      seen: document.querySelector('main').innerText,
      parts: Object.fromEntries(['steps', 'dl', 'kept', 'where', 'tech', 'acts', 'facts', 'foot']
        .map((id) => [id, $(id).checkVisibility()])),
    };
  });
  const HEADS = {
    Descargando: 'Instalando la IA (solo esta vez)',
    Error: 'La instalación se ha detenido',
    'Sin instalar': 'Falta descargar la IA',
  };
  // Every view on the way, from the first drawn to the install stopped, speaks plainly.
  const stopped = await until(async () => {
    const v = await view();
    if (!HEADS[v.word]) return false;
    assert.equal(v.head, HEADS[v.word], v.word);
    assert.doesNotMatch(v.seen, TECHNICAL, `what the ${v.word} view shows`);
    // The engine shows the failure a moment before it logs the failure and the retry's
    // pause, which the line under the lead is made of: a busy machine can poll between.
    return v.word === 'Error' && v.when !== null && v;
  }, 'the install to stop, with when it was tried', 20_000);
  assert.ok(VERSION, 'OMBRIX_ENGINE_VERSION names the version the engine reports');
  assert.equal(stopped.ver, `v${VERSION}`);

  // The engine's cause, in a sentence and with what to do; its own words are folded away.
  assert.equal(stopped.lead, 'No hay conexión con el servidor de descarga. Comprueba la conexión a internet ' +
    'y pulsa «Reintentar descarga».');
  assert.deepEqual(stopped.tech, { tag: 'DETAILS', shown: true, open: false });
  assert.match(stopped.err, /^MOTOR llama\.cpp: el servidor rechazó la conexión: .+ \(GET http:\/\/127\.0\.0\.1:9\/x\)$/);
  assert.equal(stopped.where, `Necesitas 1,2 GB libres en el disco y la IA se guardará en ${dir}`);
  // The engine's own "se volverá a intentar solo en 6 s" line reaches the countdown.
  assert.match(stopped.when, /^Último intento: hace \d+ s · (Se volverá a intentar solo en [1-6] s|Se está volviendo a intentar…)$/);

  // The log in plain words: causes as sentences, the bare address left out, each line timed.
  const lines = stopped.log.map(([, msg]) => msg);
  for (const expected of [
    'Descargando el motor de IA…',
    `La IA se guarda en ${dir}`,
    ...[1, 2, 3, 4].map((n) => `Motor de IA: no hay conexión con el servidor de descarga (intento ${n} de 4)`),
    'Error: no hay conexión con el servidor de descarga.',
    'Sin conexión: se volverá a intentar solo en 6 s',
  ]) assert.ok(lines.includes(expected), `the log has "${expected}": ${JSON.stringify(lines)}`);
  assert.deepEqual(stopped.log.filter(([t, msg]) => !/^\d\d:\d\d:\d\d$/.test(t) || TECHNICAL.test(msg)), []);

  // Opened, the details show the engine's words as they are.
  await tab.click('#tech summary');
  assert.ok((await view()).seen.includes(stopped.err), 'the opened details show the engine\'s error');

  // The switch-off button's request passes the engine's origin gate and ends the engine.
  tab.on('dialog', (d) => d.accept());
  await tab.click('#quit');
  const off = await until(async () => { const v = await view(); return v.head === 'Motor apagado' && v; }, 'the switched-off view');
  assert.deepEqual([off.pill, off.word, off.lead, off.title], ['off', 'Apagado',
    'Para volver a usar la IA, abre «Ombrix AI Engine» desde el escritorio o el menú Inicio.', 'Apagado · Ombrix AI Engine']);
  assert.deepEqual(off.parts, { steps: false, dl: false, kept: false, where: false, tech: false, acts: false, facts: false, foot: false });
  assert.equal(off.when, null);
  assert.doesNotMatch(off.seen, TECHNICAL, 'what the switched-off view shows');
  const code = await exitWithin(exited, 5000, 'still running');
  assert.equal(code, 0, output);
  assert.deepEqual(errors, []);
});
