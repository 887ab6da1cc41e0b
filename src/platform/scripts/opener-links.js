// A primary click without Meta or Alt, not cancelled by the page, on a link
// that opens a new browsing context or is made with Ctrl or Shift, opens the
// link with the system opener instead.
(function () {
  const tolvo = window.__TOLVO__;
  if (!tolvo) return;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    tolvo.core.invoke('opener.open_url', { url: url.href }).catch(() => {});
  });
})();
