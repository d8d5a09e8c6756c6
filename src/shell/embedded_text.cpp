/*
 * Places three text files in the program's read-only data at assembly time and hands each out as a
 * string view. A pair of labels around each file gives its start and length, so nothing is read
 * from disk or copied at run time.
 */
#include "shell/embedded_text.hpp"

#define CORVANE_STR2(x) #x
// The extra step expands the argument before it is quoted; with CORVANE_STR2 alone the macro's
// name would become the path.
#define CORVANE_STR(x) CORVANE_STR2(x)

// Each file followed by a NUL byte; the paths come from the build.
__asm__(".section .rodata\n"
        ".global corvane_bridge_js\ncorvane_bridge_js:\n.incbin \"" CORVANE_STR(CORVANE_BRIDGE_JS) "\"\n"
        ".global corvane_bridge_js_end\ncorvane_bridge_js_end:\n.byte 0\n"
        ".global corvane_app_json\ncorvane_app_json:\n.incbin \"" CORVANE_STR(CORVANE_APP_JSON) "\"\n"
        ".global corvane_app_json_end\ncorvane_app_json_end:\n.byte 0\n"
        ".global corvane_caps_json\ncorvane_caps_json:\n.incbin \"" CORVANE_STR(CORVANE_CAPS_JSON) "\"\n"
        ".global corvane_caps_json_end\ncorvane_caps_json_end:\n.byte 0\n"
        ".previous\n");

extern "C" {
// Declared as arrays so that the name itself is the label's address; a pointer would take the
// file's first bytes for an address.
extern const char corvane_bridge_js[];
extern const char corvane_bridge_js_end[];
extern const char corvane_app_json[];
extern const char corvane_app_json_end[];
extern const char corvane_caps_json[];
extern const char corvane_caps_json_end[];
}

namespace corvane {

std::string_view bridge_script() {
  // The end label stands before the NUL, so the length leaves that byte out.
  return {corvane_bridge_js, static_cast<std::size_t>(corvane_bridge_js_end - corvane_bridge_js)};
}
std::string_view app_config_json() {
  return {corvane_app_json, static_cast<std::size_t>(corvane_app_json_end - corvane_app_json)};
}
std::string_view capability_set_json() {
  return {corvane_caps_json, static_cast<std::size_t>(corvane_caps_json_end - corvane_caps_json)};
}

}  // namespace corvane
