import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { deferred, fakeBridge, loadPage, settle } from './support/bootstrap-page.mjs';

const VERSION = '0.25.6';
const snapshot = (fields) => ({
  desktopVersion: VERSION,
  status: 'idle',
  workspace: null,
  error: null,
  ...fields,
});

const STARTING = {
  state: 'starting',
  title: 'Starting TOLVO Code',
  detail: 'Launching the bundled runtime and checking its health…',
  dot: 'pulse',
  workspace: null,
  error: null,
  buttons: ['logs'], // the starting look hides the whole action row
};
const RUN_FAILED = {
  state: 'error',
  title: 'TOLVO Code could not start',
  detail: 'Review the details, open the log, or choose another workspace.',
  dot: 'pulse error',
  buttons: ['choose', 'retry', 'logs'],
};
const IDLE = {
  state: 'idle',
  title: 'Choose another workspace',
  detail: 'The automatic workspace did not start.',
  dot: 'pulse idle',
  error: null,
  buttons: ['choose', 'logs'],
};

let page;
afterEach(() => {
  assert.deepEqual(page?.errors ?? [], [], 'the page script raised no error');
  page?.dom.window.close();
  page = undefined;
});

async function open(answers, options) {
  const bridge = fakeBridge(answers, options);
  page = await loadPage({ bridge: bridge.object });
  return bridge;
}

describe('without the bridge', () => {
  const missing = {
    'no global object': undefined,
    'no event operation': { core: { invoke: () => Promise.resolve(null) } },
    'no command operation': { event: { listen: () => Promise.resolve(() => {}) } },
    'operations that are not functions': { core: { invoke: 1 }, event: { listen: 'x' } },
  };
  for (const [name, bridge] of Object.entries(missing)) {
    test(name, async () => {
      const calls = [];
      const spy = bridge && {
        core: { invoke: wrap(bridge.core?.invoke, (command) => calls.push(command)) },
        event: { listen: wrap(bridge.event?.listen, (event) => calls.push(`listen ${event}`)) },
      };
      page = await loadPage({ bridge: spy });
      const expected = {
        state: 'error',
        title: 'Desktop bridge unavailable',
        detail: 'The packaged desktop bridge did not initialize.',
        dot: 'pulse error',
        workspace: null,
        error: 'Restart TOLVO Code.',
        buttons: ['choose', 'retry', 'logs'],
      };
      assert.deepEqual(page.view(), expected);
      assert.deepEqual(calls, [], 'nothing subscribed, no command called');
      if (typeof bridge?.core?.invoke !== 'function') {
        for (const id of ['choose', 'retry', 'logs', 'update']) await page.click(id);
        assert.deepEqual(page.view(), expected, 'without invoke the buttons do nothing');
      }
    });
  }
});

// Records each call of an operation that is a function; leaves anything else as it is.
function wrap(operation, record) {
  if (typeof operation !== 'function') return operation;
  return (...args) => {
    record(...args);
    return operation(...args);
  };
}

describe('the snapshot chooses the state when no event came first', () => {
  const cases = [
    {
      name: 'starting (the first runtime-starting came before the page subscribed)',
      state: snapshot({ status: 'starting', workspace: '/home/ada/project' }),
      view: STARTING,
    },
    {
      name: 'ready while the page is still shown',
      state: snapshot({ status: 'ready', workspace: '/home/ada/project' }),
      view: {
        ...STARTING,
        title: 'Loading TOLVO Code',
        detail: 'Connecting to the local Web Shell…',
      },
    },
    {
      name: 'idle with an error (a runtime-failed the page never saw)',
      state: snapshot({ workspace: '/home/ada/project', error: 'Workspace folder does not exist' }),
      view: {
        ...RUN_FAILED,
        workspace: '/home/ada/project',
        error: 'Workspace folder does not exist',
      },
    },
    {
      name: 'idle without an error',
      state: snapshot({ workspace: '/home/ada/project' }),
      view: { ...IDLE, workspace: '/home/ada/project' },
    },
    {
      name: 'an unknown status is treated like idle',
      state: snapshot({ status: 'stopped', error: 'TOLVO Code stopped: exit code: 3' }),
      view: { ...RUN_FAILED, workspace: null, error: 'TOLVO Code stopped: exit code: 3' },
    },
    {
      name: 'no workspace known: the box stays hidden',
      state: snapshot({ workspace: null }),
      view: { ...IDLE, workspace: null },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const bridge = await open({ bootstrap_state: c.state });
      assert.deepEqual(page.view(), c.view);
      assert.deepEqual(bridge.calls, ['bootstrap_state']);
      assert.equal(page.el('choose').disabled, c.view.state === 'starting');
      assert.equal(page.el('version').textContent, `Desktop ${VERSION}`);
    });
  }
});

test('the footer reads "Desktop" until the snapshot answers', async () => {
  const reply = deferred();
  await open({ bootstrap_state: () => reply.promise });
  assert.equal(page.el('version').textContent, 'Desktop');
  reply.resolve(snapshot({}));
  await settle();
  assert.equal(page.el('version').textContent, 'Desktop 0.25.6');
});

test('the snapshot is asked for only once all three subscriptions are in place', async () => {
  const pending = new Map();
  const bridge = await open(
    { bootstrap_state: snapshot({}) },
    {
      listen(name) {
        const d = deferred();
        pending.set(name, d);
        return d.promise;
      },
    },
  );
  assert.deepEqual(
    [...pending.keys()].sort(),
    ['runtime-failed', 'runtime-starting', 'update-available'],
  );
  pending.get('runtime-starting').resolve(() => {});
  pending.get('update-available').resolve(() => {});
  await settle();
  assert.deepEqual(bridge.calls, []);
  pending.get('runtime-failed').resolve(() => {});
  await settle();
  assert.deepEqual(bridge.calls, ['bootstrap_state']);
  assert.equal(page.view().state, 'idle');
});

describe('a failed start-up', () => {
  const cases = {
    'a refused subscription': [
      { bootstrap_state: snapshot({}) },
      { listen: () => Promise.reject('event.listen not allowed') },
    ],
    'a failed bootstrap_state': [
      { bootstrap_state: () => Promise.reject('Command bootstrap_state not allowed') },
      {},
    ],
  };
  for (const [name, [answers, options]] of Object.entries(cases)) {
    test(name, async () => {
      await open(answers, options);
      const view = page.view();
      assert.equal(view.state, 'error');
      assert.equal(view.title, 'Desktop initialization failed');
      assert.equal(view.detail, 'Restart TOLVO Code or inspect the desktop log.');
      assert.match(view.error, /not allowed$/);
    });
  }
});

describe('events that arrive while bootstrap_state is pending win over the snapshot', () => {
  const cases = [
    {
      name: 'runtime-failed after runtime-starting: the event path is shown',
      events: [
        ['runtime-starting', '/from/event'],
        ['runtime-failed', 'Runtime exited early\nexit code: 1'],
      ],
      state: snapshot({ status: 'starting', workspace: '/from/snapshot' }),
      view: {
        ...RUN_FAILED,
        workspace: '/from/event',
        error: 'Runtime exited early\nexit code: 1',
      },
    },
    {
      name: 'runtime-failed alone: the snapshot path is shown',
      events: [['runtime-failed', 'Runtime exited early']],
      state: snapshot({ workspace: '/from/snapshot', error: 'an older failure' }),
      view: { ...RUN_FAILED, workspace: '/from/snapshot', error: 'Runtime exited early' },
    },
    {
      name: 'runtime-starting without a payload, then runtime-failed: the snapshot path is shown',
      events: [['runtime-starting', null], ['runtime-failed', 'boom']],
      state: snapshot({ workspace: '/from/snapshot' }),
      view: { ...RUN_FAILED, workspace: '/from/snapshot', error: 'boom' },
    },
    {
      name: 'runtime-starting: the page stays starting over an idle snapshot with an error',
      events: [['runtime-starting', '/from/event']],
      state: snapshot({ workspace: '/from/snapshot', error: 'an older failure' }),
      view: STARTING,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const reply = deferred();
      const bridge = await open({ bootstrap_state: () => reply.promise });
      for (const [name, payload] of c.events) bridge.emit(name, payload);
      reply.resolve(c.state);
      await settle();
      assert.deepEqual(page.view(), c.view);
      assert.equal(page.el('version').textContent, `Desktop ${VERSION}`);
    });
  }
});

test('failure text is shown as text, never as markup', async () => {
  const bridge = await open({ bootstrap_state: snapshot({}) });
  bridge.emit('runtime-failed', '<img src=x onerror="window.hacked = true">');
  await settle();
  assert.equal(page.el('error').textContent, '<img src=x onerror="window.hacked = true">');
  assert.equal(page.el('error').children.length, 0);
  assert.equal(page.dom.window.hacked, undefined);
});

describe('choosing another workspace', () => {
  const OPENING = {
    ...STARTING,
    title: 'Opening workspace',
    detail: 'Starting the bundled TOLVO Code runtime…',
  };
  const cases = [
    {
      name: 'cancelled (null): idle again with the previous path',
      answer: () => null,
      view: { ...IDLE, detail: 'No folder was selected.', workspace: '/previous' },
    },
    {
      name: 'cancelled (empty text): idle again with the previous path',
      answer: () => '',
      view: { ...IDLE, detail: 'No folder was selected.', workspace: '/previous' },
    },
    {
      name: 'failed: the command message',
      answer: () => Promise.reject('Failed to show workspace picker: no display'),
      view: {
        ...RUN_FAILED,
        title: 'Workspace could not start',
        detail: 'Review the details or open the desktop log.',
        workspace: '/previous',
        error: 'Failed to show workspace picker: no display',
      },
    },
    { name: 'a folder: the page waits for the run', answer: () => '/chosen', view: OPENING },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const reply = deferred();
      const bridge = await open({
        bootstrap_state: snapshot({ workspace: '/previous' }),
        choose_workspace: () => reply.promise,
      });
      await page.click('choose');
      assert.deepEqual(page.view(), OPENING);
      assert.equal(page.el('choose').disabled, true);
      reply.resolve(c.answer());
      await settle();
      assert.deepEqual(page.view(), c.view);
      assert.deepEqual(bridge.calls, ['bootstrap_state', 'choose_workspace']);
    });
  }

  test('the chosen folder is the path shown when its run fails', async () => {
    const bridge = await open({
      bootstrap_state: snapshot({ workspace: '/previous' }),
      choose_workspace: '/chosen',
    });
    await page.click('choose');
    bridge.emit('runtime-failed', 'Workspace folder does not exist');
    assert.deepEqual(page.view(), {
      ...RUN_FAILED,
      workspace: '/chosen',
      error: 'Workspace folder does not exist',
    });
  });

  test('a cancelled choice with no workspace known keeps the box hidden', async () => {
    await open({ bootstrap_state: snapshot({}), choose_workspace: null });
    await page.click('choose');
    assert.equal(page.view().workspace, null);
    assert.equal(page.el('workspace').textContent, '');
  });
});

describe('retry', () => {
  const RESTARTING = {
    ...STARTING,
    title: 'Restarting TOLVO Code',
    detail: 'Checking the bundled runtime and workspace…',
  };
  const cases = [
    { name: 'success leaves the page to the run events', answer: () => null, view: RESTARTING },
    {
      name: 'failure shows the command message',
      answer: () => Promise.reject('Failed to resolve the home directory: not found'),
      view: {
        ...RUN_FAILED,
        title: 'TOLVO Code could not restart',
        detail: 'Review the details or choose another workspace.',
        workspace: '/w',
        error: 'Failed to resolve the home directory: not found',
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const reply = deferred();
      const bridge = await open({
        bootstrap_state: snapshot({ workspace: '/w', error: 'Runtime exited early' }),
        restart_runtime: () => reply.promise,
      });
      await page.click('retry');
      assert.deepEqual(page.view(), RESTARTING);
      reply.resolve(c.answer());
      await settle();
      assert.deepEqual(page.view(), c.view);
      assert.deepEqual(bridge.calls, ['bootstrap_state', 'restart_runtime']);
    });
  }

  test('a run event after the retry decides the state', async () => {
    const bridge = await open({
      bootstrap_state: snapshot({ workspace: '/w', error: 'first' }),
      restart_runtime: null,
    });
    await page.click('retry');
    bridge.emit('runtime-starting', '/w');
    bridge.emit('runtime-failed', 'second');
    assert.deepEqual(page.view(), { ...RUN_FAILED, workspace: '/w', error: 'second' });
  });
});

describe('open logs', () => {
  test('success changes nothing; the button stays usable while the call is pending', async () => {
    const replies = [];
    const bridge = await open({
      bootstrap_state: snapshot({ workspace: '/w' }),
      open_logs: () => {
        replies.push(deferred());
        return replies.at(-1).promise;
      },
    });
    const before = page.view();
    await page.click('logs');
    await page.click('logs');
    assert.deepEqual(bridge.calls, ['bootstrap_state', 'open_logs', 'open_logs']);
    for (const r of replies) r.resolve(null);
    await settle();
    assert.deepEqual(page.view(), before);
  });

  test('failure shows the command message', async () => {
    await open({
      bootstrap_state: snapshot({ workspace: '/w' }),
      open_logs: () => Promise.reject('No application found for the log'),
    });
    await page.click('logs');
    assert.deepEqual(page.view(), {
      ...RUN_FAILED,
      title: 'Logs could not open',
      detail: 'Review the details or try again.',
      workspace: '/w',
      error: 'No application found for the log',
    });
  });
});

describe('updates', () => {
  test('the button stays hidden until an update is announced', async () => {
    const bridge = await open({ bootstrap_state: snapshot({}) });
    assert.equal(page.el('update').hidden, true);
    bridge.emit('update-available', '0.26.0');
    assert.equal(page.el('update').hidden, false);
    assert.equal(page.el('update').textContent, 'Install 0.26.0');
  });

  const cases = [
    {
      name: 'a successful installation',
      answer: () => null,
      view: { ...IDLE, workspace: null, buttons: ['choose', 'logs', 'update'] },
    },
    {
      name: 'a failed installation',
      answer: () => Promise.reject('Updater is not configured'),
      view: {
        ...RUN_FAILED,
        title: 'Update failed',
        detail: 'TOLVO Code remains usable. Try again or update manually.',
        workspace: null,
        error: 'Updater is not configured',
        buttons: ['choose', 'retry', 'logs', 'update'],
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const reply = deferred();
      const bridge = await open({
        bootstrap_state: snapshot({}),
        install_update: () => reply.promise,
      });
      bridge.emit('update-available', '0.26.0');
      await page.click('update');
      assert.equal(page.el('update').disabled, true);
      assert.equal(page.el('update').textContent, 'Installing 0.26.0…');
      reply.resolve(c.answer());
      await settle();
      assert.deepEqual(page.view(), c.view);
      assert.equal(page.el('update').disabled, false);
      assert.equal(page.el('update').textContent, 'Install update');
      assert.deepEqual(bridge.calls, ['bootstrap_state', 'install_update']);
    });
  }

  test('without an announced version the button says "update"', async () => {
    const reply = deferred();
    await open({ bootstrap_state: snapshot({}), install_update: () => reply.promise });
    await page.click('update');
    assert.equal(page.el('update').textContent, 'Installing update…');
    reply.resolve(null);
  });
});

describe('the title-bar strip', () => {
  const cases = [
    [true, false],
    [undefined, true],
    ['true', true],
    [1, true],
  ];
  for (const [flag, hidden] of cases) {
    test(`flag ${JSON.stringify(flag)}: ${hidden ? 'hidden' : 'shown'}`, async () => {
      const globals = flag === undefined ? {} : { __VIZO_CODE_MACOS_TITLEBAR__: flag };
      const bridge = fakeBridge({ bootstrap_state: snapshot({}) });
      page = await loadPage({ bridge: bridge.object, globals });
      const strip = page.el('macos-titlebar-drag-region');
      assert.equal(strip.hidden, hidden);
      assert.equal(strip.getAttribute('data-tolvo-drag-region'), '');
    });
  }
});
