// Deep links: the address the application was opened with, and later ones.
(function () {
  'use strict';
  const api = window.__ZOVRIN__;
  window.__ZOVRIN__.deepLink = {
    getCurrent: function () {
      return api.core.invoke('plugin:deep-link|get_current', {});
    },
    onOpenUrl: function (handler) {
      return api.event.listen('deep-link://new-url', function (event) {
        handler(event.payload);
      });
    },
  };
})();
