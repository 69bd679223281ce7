// Launch at login.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.autostart = {
    enable: function () {
      return core.invoke('plugin:autostart|enable', {});
    },
    disable: function () {
      return core.invoke('plugin:autostart|disable', {});
    },
    isEnabled: function () {
      return core.invoke('plugin:autostart|is_enabled', {});
    },
  };
})();
