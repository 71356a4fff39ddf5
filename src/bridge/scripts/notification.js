// Notification shim: the page's Notification goes to the shell's notification service.
(function () {
  'use strict';
  const bridge = window.__LUMORA_BRIDGE__;
  if (!bridge) return;

  let permission = 'default';
  // An explicit answer wins over the start-up query if that comes back later.
  let asked = false;

  function fromAnswer(answer) {
    return answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      const opts = options && typeof options === 'object' ? Object.assign({}, options) : {};
      opts.title = String(title);
      this.title = opts.title;
      this.body = typeof opts.body === 'string' ? opts.body : '';
      this.silent = opts.silent === undefined ? null : !!opts.silent;
      this.tag = typeof opts.tag === 'string' ? opts.tag : '';
      this.data = opts.data === undefined ? null : opts.data;
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;
      this.onshow = null;
      const self = this;
      bridge.invoke('plugin:notification|notify', { options: opts }).then(
        function () {
          self.dispatchEvent(new Event('show'));
          if (typeof self.onshow === 'function') self.onshow(new Event('show'));
        },
        function () {
          self.dispatchEvent(new Event('error'));
          if (typeof self.onerror === 'function') self.onerror(new Event('error'));
        },
      );
    }

    close() {}

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      return bridge.invoke('plugin:notification|request_permission').then(function (answer) {
        asked = true;
        permission = fromAnswer(answer);
        if (typeof callback === 'function') callback(permission);
        return permission;
      });
    }
  }

  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
  });

  bridge.invoke('plugin:notification|is_permission_granted').then(
    function (granted) {
      if (asked) return;
      permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
    },
    function () {},
  );
})();
