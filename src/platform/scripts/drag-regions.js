// Drag regions: a primary-button press on an element that carries the
// attribute data-tolvo-drag-region moves the window, as its title bar would.
(function () {
  const tolvo = window.__TOLVO__;
  if (!tolvo) return;
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-tolvo-drag-region')) return;
    // The press moves the window; it selects no text.
    event.preventDefault();
    tolvo.core.invoke('window.start_dragging', {}).catch(() => {});
  });
})();
