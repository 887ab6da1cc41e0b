// Turns zoom gestures into change_zoom calls: Ctrl or Cmd with "+", "=", "-"
// or "0", and the Control-wheel (a trackpad pinch arrives as one).
(function () {
  function send(action) {
    var bridge = window.__TOLVO__;
    if (!bridge || !bridge.core) return;
    var pending = bridge.core.invoke('change_zoom', { action: action });
    // The page never sees the command's errors.
    if (pending && typeof pending.catch === 'function') pending.catch(function () {});
  }

  function zoomFor(key) {
    if (key === '-') return 'out';
    if (key === '=' || key === '+') return 'in';
    if (key === '0') return 'reset';
    return null;
  }

  window.addEventListener(
    'keydown',
    function (event) {
      if (!(event.metaKey || event.ctrlKey) || event.altKey) return;
      var action = zoomFor(event.key);
      if (!action) return;
      event.preventDefault();
      send(action);
    },
    true,
  );

  // A pinch is a burst of small deltas and a mouse notch one large one;
  // summing to a threshold makes either about one step.
  var WHEEL_ZOOM_THRESHOLD = 60;
  var wheelDelta = 0;

  window.addEventListener(
    'wheel',
    function (event) {
      if (!event.ctrlKey || event.shiftKey) {
        wheelDelta = 0;
        return;
      }
      if (event.deltaY === 0) return;
      wheelDelta += event.deltaY;
      // The page must not see any part of a gesture it will not scroll on,
      // not even through a capture listener of its own on the window.
      event.preventDefault();
      event.stopImmediatePropagation();
      if (Math.abs(wheelDelta) < WHEEL_ZOOM_THRESHOLD) return;
      send(wheelDelta < 0 ? 'in' : 'out');
      wheelDelta = 0;
    },
    { capture: true, passive: false },
  );
})();
