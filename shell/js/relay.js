// Runs in the shell's isolated world of the top frame only: the one place
// that can reach the native command channel. Page scripts ask through a
// 'zovrin:ipc' event on this window; frames of other documents cannot
// dispatch events here, and page scripts cannot enter this world.
(function () {
  const channel = window.webkit.messageHandlers.zovrin;
  const reply = (detail) => window.dispatchEvent(new CustomEvent('zovrin:ipc-reply', { detail }));
  window.addEventListener('zovrin:ipc', (event) => {
    const request = event.detail;
    if (!request || typeof request.id !== 'number' || typeof request.cmd !== 'string') return;
    event.preventDefault();
    const message = { cmd: request.cmd, href: window.location.href };
    const payload = request.payload;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      const view = payload instanceof ArrayBuffer ? new Uint8Array(payload)
        : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
      message.bytes = Array.from(view);
    } else {
      message.payload = payload === undefined ? null : payload;
    }
    channel.postMessage(message).then(
      (answer) => {
        const parsed = JSON.parse(answer);
        reply(parsed.ok ? { id: request.id, ok: true, value: parsed.value }
          : { id: request.id, ok: false, error: parsed.error });
      },
      (error) => reply({ id: request.id, ok: false, error: String(error && error.message || error) }));
  });
})();
