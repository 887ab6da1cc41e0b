(function () {
  const tolvo = window.__TOLVO__;
  if (!tolvo || tolvo.opener) return;
  tolvo.opener = { openUrl: (url) => tolvo.core.invoke('opener.open_url', { url: String(url) }) };
})();
