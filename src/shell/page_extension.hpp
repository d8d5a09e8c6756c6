#pragma once
// What the shell and its web-process extension (page_extension.cpp, loaded into WebKit's page processes) share.

namespace corvane {

// The user message that carries one batch of events to the page: its parameters are the batch's JSON text as a
// bytestring (type "ay", NUL-terminated).
inline constexpr char kPageEventsMessage[] = "corvane-page-events";

// The extension asks the view for the socket that carries the batches from then on: the reply carries its end as the
// one file descriptor of its list. Each batch is its JSON text and one NUL byte; batches sent before the reply come as
// messages of kPageEventsMessage.
inline constexpr char kPageChannelMessage[] = "corvane-page-channel";

// The extension's folder among the files shipped with the program.
inline constexpr char kPageExtensionFolder[] = "web-extensions";
inline constexpr char kPageExtensionFile[] = "libcorvane-page.so";

}  // namespace corvane
