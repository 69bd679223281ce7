// Opening an address or a file with the system's default application.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.shell = {
    open: function (path) {
      return core.invoke('plugin:shell|open', { path: path });
    },
  };
})();
