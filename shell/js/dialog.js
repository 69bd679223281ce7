// Open and save file dialogs.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.dialog = {
    open: function (options) {
      return core.invoke('plugin:dialog|open', options || {});
    },
    save: function (options) {
      return core.invoke('plugin:dialog|save', options || {});
    },
  };
})();
