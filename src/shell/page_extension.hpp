#pragma once
// What the shell and its web-process extension (page_extension.cpp, loaded into WebKit's page processes) share.

namespace corvane {

// The user message that carries one batch of events to the page: its parameters are the batch's JSON text as a
// bytestring (type "ay", NUL-terminated).
inline constexpr char kPageEventsMessage[] = "corvane-page-events";

// The extension's folder among the files shipped with the program.
inline constexpr char kPageExtensionFolder[] = "web-extensions";
inline constexpr char kPageExtensionFile[] = "libcorvane-page.so";

}  // namespace corvane
