// Clipboard text.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.clipboardManager = {
    readText: function () {
      return core.invoke('plugin:clipboard-manager|read_text', {});
    },
    writeText: function (text) {
      return core.invoke('plugin:clipboard-manager|write_text', { text: text });
    },
  };
})();
