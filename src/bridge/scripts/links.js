// Link opening: links meant for a new window (target "_blank", or Ctrl/Shift held) go to the
// system browser instead of replacing the page. Runs in the bubbling phase on the window, so a
// page handler that prevented the click keeps it.
(function () {
  'use strict';
  const bridge = window.__LUMORA_BRIDGE__;
  if (!bridge) return;
  const OPENED_OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];

  function anchorOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path) {
      if (node && node.localName === 'a' && typeof node.href === 'string' && node.hasAttribute('href')) {
        return node;
      }
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = anchorOf(event);
    if (!anchor) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (_e) {
      return;
    }
    if (OPENED_OUTSIDE.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    // A refused scheme (the opener allows only web addresses) just does nothing.
    bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
