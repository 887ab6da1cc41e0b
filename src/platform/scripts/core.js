// The page side of the command bridge. The backend provides
// window.__TOLVO_IPC__(message) -> Promise<{ok, value}> before this runs.
(function () {
  if (window.__TOLVO__) return;
  const post = window.__TOLVO_IPC__;
  const handlers = new Map();
  let nextHandler = 1;

  function invoke(command, args) {
    if (typeof post !== 'function') return Promise.reject('the desktop bridge is unavailable');
    const message = { cmd: String(command), args: args === undefined ? {} : args };
    return post(message).then((reply) => {
      if (reply && reply.ok) return reply.value;
      throw reply ? reply.value : 'the command got no answer';
    });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('event.listen', { event: String(event), handler: id }).then(
      () => () => {
        handlers.delete(id);
        return invoke('event.unlisten', { event: String(event), handler: id });
      },
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  }

  Object.defineProperty(window, '__TOLVO_DISPATCH__', {
    value(handler, event, payload) {
      const callback = handlers.get(handler);
      if (callback) callback({ event, id: handler, payload: JSON.parse(payload) });
    },
  });

  window.__TOLVO__ = { core: { invoke }, event: { listen } };
})();
