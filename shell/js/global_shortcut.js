// Global keyboard shortcuts; the handler hears each press and release.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  const internals = window.__ZOVRIN_INTERNALS__;
  window.__ZOVRIN__.globalShortcut = {
    isRegistered: function (shortcut) {
      return core.invoke('plugin:global-shortcut|is_registered', { shortcut: shortcut });
    },
    register: function (shortcut, handler) {
      const id = internals.transformCallback(handler);
      return core.invoke('plugin:global-shortcut|register', { shortcut: shortcut, handler: id }).catch(
        function (error) {
          internals.unregisterCallback(id);
          throw error;
        });
    },
    unregister: function (shortcut) {
      return core.invoke('plugin:global-shortcut|unregister', { shortcut: shortcut });
    },
  };
})();
