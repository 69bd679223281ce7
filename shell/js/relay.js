// Runs in the shell's isolated world of the top frame only: the one place
// that can reach the native command channel. Page scripts ask through a
// 'zovrin:ipc' event on this window; frames of other documents cannot
// dispatch events here, and page scripts cannot enter this world. Calls and
// answers stay JSON texts end to end.
(function () {
  const channel = window.webkit.messageHandlers.zovrin;
  const reply = (text) => window.dispatchEvent(new CustomEvent('zovrin:ipc-reply', { detail: text }));
  window.addEventListener('zovrin:ipc', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const id = /^\{"id":(\d+),/.exec(call);
    if (!id) return;
    event.preventDefault();
    channel.postMessage('{"href":' + JSON.stringify(window.location.href) + ',"call":' + call + '}').then(
      (answer) => reply('{"id":' + id[1] + ',"answer":' + answer + '}'),
      (error) => reply(JSON.stringify({ id: Number(id[1]), answer: { ok: false, error: String(error && error.message || error) } })));
  });
})();
