// Runs at the start of every document in the main window's top frame. On
// pages of the own hosts it hands clicks on links that leave them (and mail
// and telephone links) to the system, and defines `tovrelDesktop`. Every
// other page is left untouched.
(function () {
  'use strict';
  const ownHosts = __OWN_HOSTS__;
  const version = __VERSION__;
  const platform = __PLATFORM__;
  const titlebar = __TITLEBAR__;
  const notices = __NOTICES__;
  const webProtocols = ['https:', 'http:'];
  const handedOver = ['mailto:', 'tel:'];

  if (window.top !== window) return;
  if (location.protocol !== 'https:' || !ownHosts.includes(location.hostname)) return;

  // The shell's bridge is looked up at each call, not kept.
  function call(command, args) {
    const bridge = window.__tovrel_ipc__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject(new Error('unavailable'));
    }
    return bridge.invoke(command, args);
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest('a[href]');
    if (!link) return;
    let address;
    try {
      // Against the page's own address, not a <base> of the document.
      address = new URL(link.getAttribute('href') || '', location.href);
    } catch (error) {
      return;
    }
    if (address.protocol === 'https:' && ownHosts.includes(address.hostname)) return;
    if (!webProtocols.includes(address.protocol) && !handedOver.includes(address.protocol)) return;
    event.preventDefault();
    call('open_external', { url: address.href }).catch(function () {});
  }, true);

  const desktop = Object.freeze({
    version: version,
    platform: platform,
    titlebar: titlebar,
    notices: notices,
    setBadge: function (count) {
      return call('set_badge', { count: count });
    },
  });
  Object.defineProperty(window, 'tovrelDesktop', {
    value: desktop,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
