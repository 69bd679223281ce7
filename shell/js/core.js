// The shell's core page API: the command channel, callbacks for events the
// native side delivers, and the event API. Runs first of the page scripts.
(function () {
  'use strict';

  const UNAVAILABLE = 'the command channel is not available';
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  // The relay in the isolated world answers with the call's id and the
  // native answer, as one JSON text: texts cross between worlds cheaply.
  window.addEventListener('zovrin:ipc-reply', function (event) {
    if (typeof event.detail !== 'string') return;
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (reply === null || typeof reply !== 'object') return;
    const call = pending.get(reply.id);
    const answer = reply.answer;
    if (call === undefined || answer === null || typeof answer !== 'object') return;
    pending.delete(reply.id);
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(answer.error);
  });

  // The call as the relay takes it: one JSON text, id first. Raw bytes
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
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      let unanswered;
      try {
        const message = new CustomEvent('zovrin:ipc', { cancelable: true, detail: encode(id, cmd, args) });
        // The relay cancels the event when it has taken the call.
        unanswered = window.dispatchEvent(message);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
      if (unanswered) {
        pending.delete(id);
        reject(UNAVAILABLE);
      }
    });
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
