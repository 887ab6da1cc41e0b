// Loads the real bootstrap page (index.html, which loads bootstrap.js through its script
// element) into jsdom, with a fake bridge standing in for the framework's global object.
import { readFileSync } from 'node:fs';
import jsdom from 'jsdom';

const { JSDOM, VirtualConsole, requestInterceptor } = jsdom;

const PAGE_DIR = new URL('../../../bootstrap/', import.meta.url);
const ORIGIN = 'http://tolvo.localhost/';

// Serves the page's own files and nothing else, so no request leaves the process.
const servePageFiles = requestInterceptor((request) => {
  const path = new URL(request.url).pathname;
  if (request.url.startsWith(ORIGIN) && path === '/bootstrap.js') {
    const body = readFileSync(new URL('bootstrap.js', PAGE_DIR));
    return new Response(body, { headers: { 'Content-Type': 'text/javascript' } });
  }
  return new Response('', { status: 404 });
});

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// `answers` maps a command to its result: a value to resolve with, or a function that
// returns a value or a promise. `listen` may replace the event operation's answer.
export function fakeBridge(answers = {}, { listen } = {}) {
  const calls = [];
  const handlers = new Map();
  const bridge = {
    calls,
    handlers,
    object: {
      core: {
        invoke(command, args) {
          calls.push(command);
          const answer = answers[command];
          return Promise.resolve(typeof answer === 'function' ? answer(args) : (answer ?? null));
        },
      },
      event: {
        listen(name, handler) {
          handlers.set(name, handler);
          return listen ? listen(name) : Promise.resolve(() => handlers.delete(name));
        },
      },
    },
    emit(name, payload) {
      const handler = handlers.get(name);
      if (!handler) throw new Error(`the page does not listen to ${name}`);
      handler({ event: name, id: 1, payload });
    },
  };
  return bridge;
}

export const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
};

// `bridge` is what window.__TOLVO__ is set to (left unset when undefined); `globals` are
// further page globals set before the page's script runs.
export async function loadPage({ bridge, globals = {} } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  const dom = new JSDOM(readFileSync(new URL('index.html', PAGE_DIR), 'utf8'), {
    url: ORIGIN,
    runScripts: 'dangerously',
    resources: { interceptors: [servePageFiles] },
    virtualConsole,
    beforeParse(window) {
      if (bridge !== undefined) window.__TOLVO__ = bridge;
      Object.assign(window, globals);
    },
  });
  await new Promise((resolve) => dom.window.addEventListener('load', resolve));
  await settle();
  return new Page(dom, errors);
}

class Page {
  constructor(dom, errors) {
    this.dom = dom;
    this.document = dom.window.document;
    this.errors = errors;
  }

  el(id) {
    return this.document.getElementById(id);
  }

  async click(id) {
    this.el(id).click();
    await settle();
  }

  // What the user sees, as far as the DOM decides it (the starting look's CSS aside).
  view() {
    const shown = (id) => (this.el(id).hidden ? null : this.el(id).textContent);
    return {
      state: this.document.body.dataset.state,
      title: this.el('title').textContent,
      detail: this.el('detail').textContent,
      dot: this.el('pulse').className,
      workspace: shown('workspace'),
      error: shown('error'),
      buttons: ['choose', 'retry', 'logs', 'update'].filter((id) => !this.el(id).hidden),
    };
  }
}
