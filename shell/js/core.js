// The shell's core page API: the command channel, callbacks for events the
// native side delivers, and the event API. Runs first of the page scripts.
(function () {
  'use strict';

  const UNAVAILABLE = 'the command channel is not available';
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  // The web process gives the top document this function (and only the top
  // document): it sends one call text and settles with the native answer.
  const channel = window.__ZOVRIN_CHANNEL__;

  // The call as native code reads it: one JSON text, id first. Raw bytes
  // travel as a list of numbers.
  function encode(id, cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ id: id, cmd: cmd, bytes: Array.from(view) });
    }
    return JSON.stringify({ id: id, cmd: cmd, payload: args === undefined ? null : args });
  }

  // `options` is accepted for callers written against other shells; the
  // channel carries only the command and its arguments.
  function invoke(cmd, args, options) {
    if (typeof channel !== 'function') return Promise.reject(UNAVAILABLE);
    let text;
    try {
      text = encode(nextCall++, cmd, args);
    } catch (error) {
      return Promise.reject(error);
    }
    return channel(text);
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, once ? function (payload) {
      callbacks.delete(id);
      return fn(payload);
    } : fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Native code calls this in evaluated script; a throwing handler must not
  // stop the deliveries that follow it in the same script.
  function runCallback(id, payload) {
    const fn = callbacks.get(id);
    if (fn === undefined) return;
    try {
      fn(payload);
    } catch (error) {
      Promise.reject(error);
    }
  }

  function listenWith(name, handler, once) {
    const handlerId = transformCallback(handler, once);
    return invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: handlerId }).then(
      function (eventId) {
        let done = false;
        return function unlisten() {
          if (done) return Promise.resolve();
          done = true;
          unregisterCallback(handlerId);
          return invoke('plugin:event|unlisten', { event: name, eventId: eventId });
        };
      },
      function (error) {
        unregisterCallback(handlerId);
        throw error;
      });
  }

  window.__ZOVRIN_INTERNALS__ = {
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
  };

  window.__ZOVRIN__ = {
    core: {
      invoke: invoke,
    },
    event: {
      listen: function (name, handler) {
        return listenWith(name, handler, false);
      },
      once: function (name, handler) {
        return listenWith(name, function (event) {
          invoke('plugin:event|unlisten', { event: name, eventId: event.id }).catch(function () {});
          return handler(event);
        }, true);
      },
      emit: function (name, payload) {
        return invoke('plugin:event|emit', { event: name, payload: payload });
      },
      emitTo: function (target, name, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: name, payload: payload });
      },
    },
  };

  window.__ZOVRIN_INVOKE__ = function (cmd, args) {
    return invoke(cmd, args);
  };
})();
