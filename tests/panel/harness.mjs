// Shared pieces of the panel's browser tests: a stand-in engine on loopback that serves the
// real panel file and answers /health from replies the test scripts, a headless chromium,
// and a page whose clock the test drives so that polls and speed figures are deterministic.
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after, afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.OMBRIX_SOURCE_DIR || path.resolve(here, '../..');
export const PANEL_FILE = path.join(SOURCE_DIR, 'src/panel/panel.html');
export const ARTIFACTS = path.join(here, 'artifacts');

export const MiB = 1048576;
// The project's version, as CTest gives it; the stand-in engine reports it like the real one.
export const VERSION = process.env.OMBRIX_ENGINE_VERSION || '0.0.0';
export const POLL_MS = 800;

// Reply kinds besides a plain snapshot object.
export const DOWN = Symbol('connection dropped');
export const raw = (body, status = 200, type = 'application/json') => ({ raw: body, status, type });

// A /health snapshot as the engine sends it, with the given members replaced.
export function snapshot(over = {}) {
  return {
    activity: null,
    dir: 'C:\\Users\\ana\\AppData\\Local\\OmbrixAI',
    error: '',
    idleMinutes: 5,
    loaded: false,
    model: 'Qwen2.5 1.5B Instruct · Q4_K_M',
    modelBytes: 1117320736,
    name: 'OMBRIX AI ENGINE',
    progress: { file: '', loaded: 0, total: 0 },
    state: 'idle',
    threads: 4,
    version: VERSION,
    ...over,
  };
}

export const downloading = (file, loaded, total, over = {}) =>
  snapshot({ state: 'downloading', modelBytes: 0, progress: { file, loaded, total }, ...over });

// The engine's Content-Security-Policy for the page (src/shell/panel_policy.cpp), so the
// page is tested under the same limits: its inline scripts allowed by their hashes only.
export function panelPolicy(page) {
  const hashes = [...page.toString('utf8').matchAll(/<script>([\s\S]*?)<\/script>/g)]
    .map((m) => ` 'sha256-${crypto.createHash('sha256').update(m[1], 'utf8').digest('base64')}'`);
  return `default-src 'none'; script-src${hashes.length ? hashes.join('') : " 'none'"}; ` +
    "style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// The stand-in engine. /health answers from a queue; once the queue is down to one reply,
// that reply is repeated. Every request is recorded.
export async function startEngine(first = snapshot()) {
  const queue = [first];
  const requests = [];
  const sockets = new Set();
  const page = fs.readFileSync(PANEL_FILE);
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      requests.push({
        method: req.method,
        path: url.pathname,
        origin: req.headers.origin,
        cache: req.headers['cache-control'],
        body: Buffer.concat(chunks).toString(),
      });
      if (req.method === 'GET' && (url.pathname === '/' || url.pathname === '/panel')) {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store',
          'X-Frame-Options': 'DENY', 'Content-Security-Policy': engine.policy });
        return res.end(page);
      }
      if (req.method === 'GET' && url.pathname === '/health') {
        const r = queue.length > 1 ? queue.shift() : queue[0];
        return answer(r, req, res);
      }
      if (req.method === 'POST' && ['/install', '/unload', '/quit'].includes(url.pathname)) {
        if (engine.failPosts) return req.socket.destroy();
        if (engine.onPost) return engine.onPost(req, res);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(url.pathname === '/quit' ? '{"state":"off"}\n' : JSON.stringify(snapshot()) + '\n');
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"error":"not found"}\n');
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const engine = {
    url,
    requests,
    failPosts: false,
    // When set, answers the POSTs itself (a test holds one to see the page while it is out).
    onPost: null,
    policy: panelPolicy(page),
    health: () => requests.filter((r) => r.path === '/health'),
    posts: () => requests.filter((r) => r.method === 'POST'),
    // Replace whatever is queued: the next poll gets the first of these.
    script(...replies) { queue.splice(0, queue.length, ...replies); },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return engine;
}

function answer(r, req, res) {
  if (r === DOWN) return req.socket.destroy();
  if (typeof r === 'function') return r(req, res);
  if (r && r.raw !== undefined) {
    res.writeHead(r.status, { 'Content-Type': r.type });
    return res.end(r.raw);
  }
  res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(r) + '\n');
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-gpu',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Retries `probe` until it returns a truthy value; fails with `what` after `ms` of real time.
export async function until(probe, what, ms = 5000) {
  const end = Date.now() + ms;
  let seen;
  for (;;) {
    seen = await probe();
    if (seen) return seen;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Opens the panel served by `engine` in a fresh browser context with a paused page clock.
// Each poll that has been handled schedules the next one with setTimeout(…, 800); the page
// counts those calls in window.__handled, which is how the test knows a poll is finished
// before it moves the clock on. The first poll has been handled when this returns, unless
// `wait` is false.
export async function openPanel(browser, engine, { width = 1024, height = 900, wait = true, path: p = '' } = {}) {
  // Log times are the engine's local clock; the page reads them against its own, so both are UTC here.
  const context = await browser.newContext({ viewport: { width, height }, timezoneId: 'UTC' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  // The installed clock runs until it is paused, so it starts an hour early: on a busy
  // machine the pause may come seconds later, and a clock past 10:00:01 cannot go back.
  await page.clock.install({ time: new Date('2025-03-01T09:00:00Z') });
  await page.clock.pauseAt(new Date('2025-03-01T10:00:01Z'));
  await page.addInitScript((ms) => {
    window.__handled = 0;
    window.__delays = [];
    const real = window.setTimeout;
    window.setTimeout = function (fn, delay, ...rest) {
      window.__delays.push(delay);
      if (delay === ms) window.__handled++;
      return real.call(this, fn, delay, ...rest);
    };
  }, POLL_MS);
  await page.goto(engine.url + p);
  const panel = {
    page,
    context,
    errors,
    handled: () => page.evaluate(() => window.__handled),
    text: (sel) => page.locator(sel).textContent(),
    visible: (sel) => page.locator(sel).isVisible(),
    classes: (sel) => page.locator(sel).evaluate((e) => e.className.split(/\s+/).filter(Boolean)),
    // Waits until `n` polls in all have been handled.
    async settle(n) {
      await until(async () => (await panel.handled()) >= n, `poll ${n} to be handled`);
    },
    // Lets the next poll happen and waits until it has been drawn. With `replies`, these
    // are what the engine answers from now on.
    async poll(...replies) {
      if (replies.length) engine.script(...replies);
      const n = await panel.handled();
      await page.clock.runFor(POLL_MS);
      await panel.settle(n + 1);
    },
    // The pieces of the status view that the state decides.
    async view() {
      return page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        // Shown means drawn: neither it nor anything around it is hidden.
        const shown = (id) => $(id).checkVisibility();
        return {
          pill: $('pill').className,
          word: $('pillTxt').textContent,
          head: $('head').textContent,
          lead: $('lead').textContent,
          steps: ['s1', 's2', 's3'].map((id) => ['on', 'done'].find((c) => $(id).classList.contains(c)) || ''),
          dl: shown('dl'),
          // The engine's own text, folded under "Detalles técnicos".
          err: shown('tech') ? $('err').textContent : null,
          retry: shown('retry'),
          unload: shown('unload'),
        };
      });
    },
    close: () => context.close(),
  };
  if (wait) await panel.settle(1);
  return panel;
}

// Per test file: one browser; per test: a fresh stand-in engine and page, closed afterwards.
// A script error in the page fails the test that caused it.
export function panelSuite() {
  let browser;
  const opened = [];
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });
  afterEach(async () => {
    const errors = [];
    for (const x of opened.splice(0).reverse()) {
      if (x.errors) errors.push(...x.errors);
      await x.close();
    }
    if (errors.length) throw new Error('page errors: ' + errors.map(String).join('; '));
  });
  return {
    get browser() { return browser; },
    async start(first, opts) {
      const engine = await startEngine(first);
      opened.push(engine);
      const panel = await openPanel(browser, engine, opts);
      opened.push(panel);
      return { engine, panel };
    },
  };
}
