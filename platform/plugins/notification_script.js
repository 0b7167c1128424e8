// The page's standard Notification API, carried over the shell's bridge to
// the notifications plugin. Runs at document start in the top frame; the
// shell's permission check decides which pages the commands answer.
(function () {
  'use strict';
  if (window.top !== window) return;
  const bridgeName = __BRIDGE__;

  function call(command, args) {
    const bridge = window[bridgeName];
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject('unavailable');
    return bridge.invoke(command, args || {});
  }

  let permission = 'default';
  // Asked once per page load, while nothing has been decided yet.
  const asked = call('plugin:notification|is_permission_granted').then(
    function (granted) {
      if (permission === 'default' && granted === true) permission = 'granted';
    },
    function () {});

  function fire(target, type) {
    const event = new Event(type);
    const handler = target['on' + type];
    if (typeof handler === 'function') {
      try {
        handler.call(target, event);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    }
    target.dispatchEvent(event);
  }

  function text(value) {
    return value === undefined ? '' : String(value);
  }

  class Notification extends EventTarget {
    #closed = false;

    constructor(title, options) {
      super();
      if (arguments.length < 1) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      if (options !== undefined && options !== null && typeof options !== 'object') {
        throw new TypeError("Failed to construct 'Notification': options is not an object.");
      }
      const o = options || {};
      const fields = {
        title: String(title),
        body: text(o.body),
        tag: text(o.tag),
        icon: text(o.icon),
        image: text(o.image),
        badge: text(o.badge),
        lang: text(o.lang),
        dir: o.dir === 'ltr' || o.dir === 'rtl' ? o.dir : 'auto',
        data: o.data === undefined ? null : o.data,
        silent: o.silent === undefined || o.silent === null ? null : Boolean(o.silent),
        requireInteraction: Boolean(o.requireInteraction),
      };
      for (const name of Object.keys(fields)) {
        Object.defineProperty(this, name, { value: fields[name], enumerable: true });
      }
      this.onshow = null;
      this.onclick = null;
      this.onclose = null;
      this.onerror = null;

      const self = this;
      asked.then(function () {
        if (permission !== 'granted') {
          fire(self, 'error');
          return;
        }
        return call('plugin:notification|notify', { title: fields.title, body: fields.body }).then(
          function () { fire(self, 'show'); },
          function () { fire(self, 'error'); });
      });
    }

    close() {
      if (this.#closed) return;
      this.#closed = true;
      const self = this;
      setTimeout(function () { fire(self, 'close'); });
    }

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    static requestPermission(callback) {
      const answer = call('plugin:notification|request_permission').then(
        function (value) {
          return value === 'granted' || value === 'denied' || value === 'default' ? value : 'denied';
        },
        function () { return 'denied'; }).then(function (value) {
          permission = value;
          if (typeof callback === 'function') callback(value);
          return value;
        });
      return answer;
    }
  }

  Object.defineProperty(Notification.prototype, Symbol.toStringTag, { value: 'Notification' });
  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    enumerable: false,
    configurable: true,
  });
})();
