// The messages between a page's web process and the window that shows it:
// their names and the GVariant formats of their parameters. Both processes
// include this one header, so neither can drift from the other.
#pragma once

namespace shell::channel {

// Web process -> window: a page call. The sending document's address, its
// number and the raw call text. Replied to with an answer.
inline constexpr const char* call_message = "zovrin:call";
inline constexpr const char* call_type = "(stay)";
inline constexpr const char* call_build = "(st@ay)";
inline constexpr const char* call_read = "(&st@ay)";

// Window -> web process, the reply to a call: whether it resolved, and the
// answer's JSON text or the error text.
inline constexpr const char* answer_message = "zovrin:answer";
inline constexpr const char* answer_type = "(bs)";
inline constexpr const char* answer_read = "(b&s)";

// Window -> web process: an event for one listener of one document (the
// document's number, the listener's handler id, the message's JSON text).
inline constexpr const char* event_message = "zovrin:event";
inline constexpr const char* event_type = "(txs)";
inline constexpr const char* event_read = "(tx&s)";

// Web process -> window: a document that has gone for good (its number).
inline constexpr const char* gone_message = "zovrin:gone";
inline constexpr const char* gone_type = "(t)";

// Window -> web process, no parameters: may documents other than the top
// one navigate the top frame now? Replied to with a boolean.
inline constexpr const char* initiators_message = "zovrin:initiators";

// Web process -> window, a boolean: the top document's own window.open
// starts (true) or has returned (false).
inline constexpr const char* top_open_message = "zovrin:top-open";

// Window -> web process: an address whose top-frame request is to be
// stopped before it leaves (true) or let go again (false).
inline constexpr const char* refusal_message = "zovrin:main-refusal";
inline constexpr const char* refusal_type = "(sb)";
inline constexpr const char* refusal_read = "(&sb)";

// Web process -> window: such a request that it stopped, its address and
// whether it was a redirect.
inline constexpr const char* refused_message = "zovrin:main-refused";
inline constexpr const char* refused_type = "(sb)";
inline constexpr const char* refused_read = "(&sb)";

// What a stopped request asks for instead: an address that fails at once.
inline constexpr const char* stopped_address = "zovrin-refused:stopped";

}  // namespace shell::channel
