import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import jsdom from 'jsdom';

const SCRIPT = readFileSync(
  new URL('../../src/platform/scripts/drag-regions.js', import.meta.url),
  'utf8',
);
// The bootstrap page's markup, for its title-bar strip; its own script does not run.
const BOOTSTRAP = readFileSync(new URL('../../bootstrap/index.html', import.meta.url), 'utf8');

function loadPage({ bridge = true, answer = () => Promise.resolve(null) } = {}) {
  const dom = new jsdom.JSDOM(BOOTSTRAP, { runScripts: 'outside-only' });
  const { window } = dom;
  window.document.body.insertAdjacentHTML(
    'beforeend',
    `<header id="bar" data-tolvo-drag-region><span id="label">Title</span>
       <button id="close" data-tolvo-drag-region="false">x</button></header>
     <div id="plain"></div>`,
  );
  const calls = [];
  if (bridge) {
    window.__TOLVO__ = {
      core: {
        invoke(command, args) {
          // The page's objects belong to another realm; their JSON does not.
          calls.push([command, JSON.stringify(args)]);
          return answer();
        },
      },
    };
  }
  window.eval(SCRIPT);
  // What dispatching returns: false once a listener has cancelled the press.
  const press = (id, button = 0) => {
    const event = new window.MouseEvent('mousedown', { button, bubbles: true, cancelable: true });
    return window.document.getElementById(id).dispatchEvent(event);
  };
  return { window, calls, press };
}

test('a primary press on an element with the attribute starts a window drag', () => {
  for (const id of ['macos-titlebar-drag-region', 'bar', 'close']) {
    const page = loadPage();
    const notCancelled = page.press(id);
    assert.deepEqual(page.calls, [['window.start_dragging', '{}']], id);
    assert.equal(notCancelled, false, `${id}: the press must select nothing`);
  }
});

test('other buttons, elements without the attribute and their children do nothing', () => {
  const cases = [
    ['bar', 1],
    ['bar', 2],
    ['label', 0],
    ['plain', 0],
    ['title', 0],
  ];
  for (const [id, button] of cases) {
    const page = loadPage();
    assert.equal(page.press(id, button), true, `${id}, button ${button}`);
    assert.deepEqual(page.calls, [], `${id}, button ${button}`);
  }
  const page = loadPage();
  page.window.document
    .getElementById('bar')
    .dispatchEvent(new page.window.MouseEvent('click', { button: 0, bubbles: true }));
  assert.deepEqual(page.calls, [], 'a click is not a press');
});

test('a refused drag leaves nothing unhandled; without the bridge nothing happens', async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  try {
    const refused = loadPage({ answer: () => Promise.reject('window.start_dragging not allowed') });
    refused.press('bar');
    assert.equal(refused.calls.length, 1);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(unhandled, []);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }

  const bare = loadPage({ bridge: false });
  assert.equal(bare.press('bar'), true);
});
