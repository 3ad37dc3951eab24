// The panel as the real engine serves it: a fresh data folder whose install cannot reach
// anything, so the page must show the install under way or stopped, and switching off from
// the page must end the engine. Skips itself while there is no engine binary, or while the
// engine does not serve the page yet.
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
    env: { ...process.env, OMBRIX_AI_DIR: dir, OMBRIX_AI_LLAMA_URL: NOWHERE, OMBRIX_AI_MODEL_URL: NOWHERE },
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
  const view = () => tab.evaluate(() => ['pillTxt', 'head', 'ver'].map((id) => document.getElementById(id).textContent));
  const [word, head, ver] = await until(async () => {
    const v = await view();
    return ['DESCARGANDO', 'ERROR', 'SIN INSTALAR'].includes(v[0]) && v;
  }, 'the install view', 10_000);
  assert.ok(VERSION, 'OMBRIX_ENGINE_VERSION names the version the engine reports');
  assert.equal(ver, `v${VERSION}`);
  assert.equal(head, {
    DESCARGANDO: 'Instalando la IA (solo esta vez)',
    ERROR: 'La instalación se ha detenido',
    'SIN INSTALAR': 'Falta descargar la IA',
  }[word]);
  // The engine's activity reaches the log box.
  await until(() => tab.locator('#log > *').count(), 'activity lines');

  // The switch-off button's request passes the engine's origin gate and ends the engine.
  tab.on('dialog', (d) => d.accept());
  await tab.click('#quit');
  await until(async () => (await view())[1] === 'Motor apagado', 'the switched-off view');
  const code = await exitWithin(exited, 5000, 'still running');
  assert.equal(code, 0, output);
  assert.deepEqual(errors, []);
});
