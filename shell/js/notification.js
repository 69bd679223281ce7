// Notifications and their permission.
(function () {
  'use strict';
  const core = window.__ZOVRIN__.core;
  window.__ZOVRIN__.notification = {
    isPermissionGranted: function () {
      return core.invoke('plugin:notification|is_permission_granted', {});
    },
    requestPermission: function () {
      return core.invoke('plugin:notification|request_permission', {});
    },
    // A text alone is the title.
    notify: function (options) {
      return core.invoke('plugin:notification|notify', {
        options: typeof options === 'string' ? { title: options } : options,
      });
    },
  };
})();
