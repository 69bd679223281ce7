// Update check and install.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.updater = {
    check: function () {
      return core.invoke('plugin:updater|check', {});
    },
    downloadAndInstall: function () {
      return core.invoke('plugin:updater|download_and_install', {});
    },
  };
})();
