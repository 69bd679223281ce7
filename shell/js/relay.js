// Runs in the shell's isolated world of the top frame only: the one place
// that can reach the native command channel. Page scripts ask through a
// 'zovrin:ipc' event on this window; frames of other documents cannot
// dispatch events here, and page scripts cannot enter this world.
// The message to native code is the JSON text of an object built here:
// this document's address, read in this world, and the page's call as one
// opaque text, which native code reads strictly on its own. Nothing the page
// writes can become a key or a value beside it. (A text crosses to native
// code faster than an object.)
(function () {
  const channel = window.webkit.messageHandlers.zovrin;
  const reply = (text) => window.dispatchEvent(new CustomEvent('zovrin:ipc-reply', { detail: text }));
  const callId = /^\{"id":(0|[1-9][0-9]{0,14}),/;
  window.addEventListener('zovrin:ipc', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const id = callId.exec(call);
    if (!id) return;
    event.preventDefault();
    // The id is digits only, and the answer is native code's JSON text.
    channel.postMessage(JSON.stringify({ href: window.location.href, call: call })).then(
      (answer) => reply('{"id":' + id[1] + ',"answer":' + answer + '}'),
      (error) => reply(JSON.stringify({ id: Number(id[1]), answer: { ok: false, error: String(error && error.message || error) } })));
  });
})();
