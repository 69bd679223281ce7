// Operating-system information.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.os = {
    platform: function () {
      return core.invoke('plugin:os|platform', {});
    },
    version: function () {
      return core.invoke('plugin:os|version', {});
    },
  };
})();
