(function () {
  const tolvo = window.__TOLVO__;
  if (!tolvo || tolvo.updater) return;
  tolvo.updater = { check: () => tolvo.core.invoke('updater.check', {}) };
})();
