import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, test } from 'node:test';
import vm from 'node:vm';

const SCRIPT = readFileSync(new URL('../../src/main/zoom_script.js', import.meta.url), 'utf8');

// A window with just what the script touches. Dispatching runs the window's
// capture listeners first; the page's own listeners come after, unless
// propagation was stopped.
function loadScript({ bridge = 'default' } = {}) {
  const calls = [];
  const listeners = [];
  const pageSaw = [];
  const window = {
    addEventListener(type, listener, options) {
      listeners.push({ type, listener, options });
    },
  };
  if (bridge === 'default') {
    window.__TOLVO__ = {
      core: {
        invoke(command, args) {
          calls.push([command, args]);
          return Promise.reject('not allowed here');
        },
      },
    };
  } else if (bridge !== undefined) {
    window.__TOLVO__ = bridge;
  }
  vm.runInNewContext(SCRIPT, { window });

  function dispatch(type, init) {
    const event = {
      type,
      key: '',
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      deltaX: 0,
      deltaY: 0,
      ...init,
      defaultPrevented: false,
      stopped: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        this.stopped = true;
      },
      stopImmediatePropagation() {
        this.stopped = true;
        this.stoppedImmediately = true;
      },
    };
    // The script's listeners come first; one the page adds later on the
    // window for the same phase still runs unless propagation stopped at once.
    for (const entry of listeners.filter((l) => l.type === type)) {
      if (event.stoppedImmediately) break;
      entry.listener(event);
    }
    if (!event.stopped) pageSaw.push(event);
    return event;
  }

  const actions = () => {
    for (const [command] of calls) assert.equal(command, 'change_zoom');
    return calls.map(([, args]) => args.action);
  };
  return {
    window,
    listeners,
    calls,
    actions,
    pageSaw,
    key: (key, modifiers = {}) => dispatch('keydown', { key, ...modifiers }),
    wheel: (deltaY, modifiers = { ctrlKey: true }, deltaX = 0) =>
      dispatch('wheel', { deltaY, deltaX, ...modifiers }),
  };
}

let unhandled;
const onUnhandled = (reason) => unhandled.push(reason);
beforeEach(() => {
  unhandled = [];
  process.on('unhandledRejection', onUnhandled);
});
afterEach(async () => {
  await new Promise((resolve) => setImmediate(resolve));
  process.off('unhandledRejection', onUnhandled);
  assert.deepEqual(unhandled, [], 'a rejected command never reaches the page');
});

test('listens on the window in the capture phase, the wheel not passively', () => {
  const page = loadScript();
  const keydown = page.listeners.find((l) => l.type === 'keydown');
  const wheel = page.listeners.find((l) => l.type === 'wheel');
  assert.ok(keydown.options === true || keydown.options?.capture === true);
  assert.equal(wheel.options.capture, true);
  assert.equal(wheel.options.passive, false);
  assert.equal(page.listeners.length, 2);
});

describe('keys', () => {
  const cases = [
    ['Control + "="', '=', { ctrlKey: true }, 'in'],
    ['Control + Shift + "=" (key "+")', '+', { ctrlKey: true, shiftKey: true }, 'in'],
    ['Control + "-"', '-', { ctrlKey: true }, 'out'],
    ['Control + "0"', '0', { ctrlKey: true }, 'reset'],
    ['Meta + "0"', '0', { metaKey: true }, 'reset'],
    ['Meta + "+"', '+', { metaKey: true }, 'in'],
    ['Control + Alt + "-"', '-', { ctrlKey: true, altKey: true }, null],
    ['Meta + Alt + "0"', '0', { metaKey: true, altKey: true }, null],
    ['Control + a letter', 'a', { ctrlKey: true }, null],
    ['Control + "1"', '1', { ctrlKey: true }, null],
    ['"=" alone', '=', {}, null],
    ['Shift + "+"', '+', { shiftKey: true }, null],
    ['Alt + "-"', '-', { altKey: true }, null],
  ];
  for (const [name, key, modifiers, action] of cases) {
    test(`${name} ${action ? `zooms ${action}` : 'is left to the page'}`, () => {
      const page = loadScript();
      const event = page.key(key, modifiers);
      assert.deepEqual(page.actions(), action ? [action] : []);
      assert.equal(event.defaultPrevented, Boolean(action));
      assert.equal(page.pageSaw.length, 1, 'key events still reach the page');
    });
  }

  test('the command gets the action in its argument object', () => {
    const page = loadScript();
    page.key('=', { ctrlKey: true });
    // The argument object comes from the script's realm: compare its JSON.
    assert.equal(JSON.stringify(page.calls), '[["change_zoom",{"action":"in"}]]');
  });
});

describe('wheel', () => {
  test("an owned event reaches no capture listener the page adds on the window", () => {
    const page = loadScript();
    const seenByPage = [];
    page.window.addEventListener('wheel', (event) => seenByPage.push(event), { capture: true });
    page.wheel(-30);
    page.wheel(-30);
    assert.deepEqual(page.actions(), ['in']);
    assert.deepEqual(seenByPage, []);
    const plain = page.wheel(-30, {});
    assert.deepEqual(seenByPage, [plain], 'a wheel without Control is the page\'s');
  });

  test('Control-wheel deltas of -20 three times make one step in, none seen by the page', () => {
    const page = loadScript();
    const events = [page.wheel(-20), page.wheel(-20)];
    assert.deepEqual(page.actions(), []);
    events.push(page.wheel(-20));
    assert.deepEqual(page.actions(), ['in']);
    for (const event of events) {
      assert.equal(event.defaultPrevented, true);
      assert.equal(event.stopped, true);
    }
    assert.deepEqual(page.pageSaw, []);
    // The sum went back to 0: two more are not enough.
    page.wheel(-20);
    page.wheel(-20);
    assert.deepEqual(page.actions(), ['in']);
  });

  test('30 then -30 make no step', () => {
    const page = loadScript();
    page.wheel(30);
    page.wheel(-30);
    assert.deepEqual(page.actions(), []);
    assert.deepEqual(page.pageSaw, []);
  });

  test('a single 300 makes exactly one step out and drops the excess', () => {
    const page = loadScript();
    page.wheel(300);
    assert.deepEqual(page.actions(), ['out']);
    page.wheel(59);
    assert.deepEqual(page.actions(), ['out']);
    page.wheel(1);
    assert.deepEqual(page.actions(), ['out', 'out']);
  });

  test('a Control-wheel without vertical delta passes and keeps the sum', () => {
    const page = loadScript();
    page.wheel(40);
    const sideways = page.wheel(0, { ctrlKey: true }, 25);
    assert.equal(sideways.defaultPrevented, false);
    assert.deepEqual(page.pageSaw, [sideways]);
    page.wheel(20);
    assert.deepEqual(page.actions(), ['out']);
  });

  for (const [name, modifiers] of [
    ['Control + Shift', { ctrlKey: true, shiftKey: true }],
    ['no Control', {}],
    ['Meta without Control', { metaKey: true }],
  ]) {
    test(`${name} passes to the page and clears the sum`, () => {
      const page = loadScript();
      page.wheel(40);
      const passed = page.wheel(40, modifiers);
      assert.equal(passed.defaultPrevented, false);
      assert.deepEqual(page.pageSaw, [passed]);
      page.wheel(40);
      assert.deepEqual(page.actions(), []);
    });
  }
});

describe('without the bridge', () => {
  const bridges = {
    'no global object': undefined,
    'no core namespace': {},
  };
  for (const [name, bridge] of Object.entries(bridges)) {
    test(`${name}: gestures do nothing and raise nothing`, () => {
      const page = loadScript({ bridge });
      assert.doesNotThrow(() => {
        page.key('=', { ctrlKey: true });
        page.wheel(-100);
      });
    });
  }

  test('an invoke that returns no promise is fine', () => {
    const page = loadScript({ bridge: { core: { invoke: () => undefined } } });
    assert.doesNotThrow(() => page.key('0', { metaKey: true }));
  });
});
