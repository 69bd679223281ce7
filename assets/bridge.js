// Zovrin's native bridge: the page calls native commands and hears native
// events through window.__ZOVRIN_NATIVE__.
(function () {
  'use strict';

  // The shell's page functions are looked up at each call, so the bridge
  // works whichever of its scripts runs first.
  function invoke(cmd, args) {
    const internals = window.__ZOVRIN_INTERNALS__;
    if (internals && typeof internals.invoke === 'function') {
      return internals.invoke(cmd, args);
    }
    const api = window.__ZOVRIN__;
    if (api && api.core && typeof api.core.invoke === 'function') {
      return api.core.invoke(cmd, args);
    }
    if (typeof window.__ZOVRIN_INVOKE__ === 'function') {
      return window.__ZOVRIN_INVOKE__(cmd, args);
    }
    return Promise.reject(new Error('Zovrin: the command channel is not available'));
  }

  function listen(event, handler) {
    const api = window.__ZOVRIN__;
    if (api && api.event && typeof api.event.listen === 'function') {
      return api.event.listen(event, handler);
    }
    return Promise.resolve(function () {});
  }

  // Subscriptions last as long as the document; the returned function
  // exists for callers that expect one and removes nothing.
  function subscribe(event, cb) {
    listen(event, function (e) {
      cb(e.payload);
    });
    return function () {};
  }

  window.__ZOVRIN_NATIVE__ = {
    platform: "__PLATFORM__",

    getVersion: function () {
      return invoke('get_version');
    },
    minimize: function () {
      return invoke('minimize_window');
    },
    maximize: function () {
      return invoke('maximize_window');
    },
    hide: function () {
      return invoke('hide_window');
    },
    reload: function () {
      return invoke('reload_window');
    },

    checkPermissions: function () {
      return invoke('check_permissions');
    },
    requestPermission: function (type) {
      return invoke('request_permission', { permType: type });
    },

    checkForUpdates: function () {
      return invoke('check_for_updates');
    },
    installUpdate: function () {
      return invoke('install_update');
    },

    onUpdateAvailable: function (cb) {
      return subscribe('update-available', cb);
    },
    onUpdateProgress: function (cb) {
      return subscribe('update-progress', cb);
    },
    onUpdateDownloaded: function (cb) {
      return subscribe('update-downloaded', cb);
    },
    onPermissionMissing: function (cb) {
      return subscribe('permission-missing', cb);
    },
    onDeepLink: function (cb) {
      return subscribe('deeplink-navigate', cb);
    },
    onNavigate: function (cb) {
      return subscribe('navigate', cb);
    },

    automation: {
      getFrontmostApp: function () {
        return invoke('get_frontmost_app');
      },
      getActiveWindowTitle: function () {
        return invoke('get_active_window_title');
      },
      typeText: function (text) {
        return invoke('type_text', { text: text });
      },
      pressKey: function (key, mods) {
        return invoke('press_key', { key: key, modifiers: mods || [] });
      },
      activateApp: function (name) {
        return invoke('activate_app', { name: name });
      },
      getRunningApps: function () {
        return invoke('get_running_apps');
      },
      openUrl: function (url) {
        return invoke('open_url', { url: url });
      },
      getBrowserTab: function () {
        return invoke('get_browser_tab');
      },
    },

    clipboard: {
      read: function () {
        return invoke('clipboard_read');
      },
      write: function (text) {
        return invoke('clipboard_write', { text: text });
      },
    },

    notify: function (title, body, opts) {
      opts = opts || {};
      return invoke('send_notification', { title: title, body: body, silent: opts.silent || false });
    },

    openFileDialog: function (options) {
      return invoke('plugin:dialog|open', options || {});
    },
    saveFileDialog: function (options) {
      return invoke('plugin:dialog|save', options || {});
    },

    openBrowserAuth: function (provider) {
      return invoke('open_browser_auth', { provider: provider });
    },

    getLaunchAtLogin: function () {
      return invoke('get_launch_at_login');
    },
    setLaunchAtLogin: function (enabled) {
      return invoke('set_launch_at_login', { enabled: enabled });
    },
  };

  // Called by native code with a sign-in deep link.
  window.__ZOVRIN_HANDLE_AUTH_DEEP_LINK__ = function (url) {
    try {
      const params = new URL(url).searchParams;
      const token = params.get('token');
      const error = params.get('error');
      const callback = window.__ZOVRIN_AUTH_CALLBACK__;
      if (token && typeof callback === 'function') {
        callback({ token: token });
      } else if (error && typeof callback === 'function') {
        callback({ error: error });
      }
    } catch (e) {
      console.error('[Zovrin] Failed to handle auth deep link:', e);
    }
  };

  // Called by native code; the web application routes itself.
  window.__ZOVRIN_NAVIGATE__ = function (path) {
    window.dispatchEvent(new CustomEvent('zovrin:navigate', { detail: { path: path } }));
  };
})();
