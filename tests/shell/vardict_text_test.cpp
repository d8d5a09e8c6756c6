#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "shell/vardict_text.hpp"

namespace corvane {
namespace {

// GLib's own serialization of {key: <text>}.
std::string glib_bytes(const std::string& key, const std::string& text) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, key.c_str(), g_variant_new_string(text.c_str()));
  GVariant* value = g_variant_ref_sink(g_variant_dict_end(&dict));
  std::string bytes(static_cast<const char*>(g_variant_get_data(value)), g_variant_get_size(value));
  g_variant_unref(value);
  return bytes;
}

std::string framed(const std::string& key, const std::string& text) {
  std::string buffer(vardict_head_bytes(key), 'x');
  buffer += text;
  frame_vardict_string(buffer, key);
  return buffer;
}

// Byte for byte what GLib writes, across the sizes where the framing offsets widen from one byte to two and from
// two to four, and for keys that do and do not fill their padding.
TEST(VardictText, WritesWhatGlibWrites) {
  std::vector<std::size_t> sizes = {0, 1, 7, 100, 70000, 300000};
  for (std::size_t n = 225; n < 260; ++n) sizes.push_back(n);
  for (std::size_t n = 65500; n < 65540; ++n) sizes.push_back(n);
  for (const std::string key : {"batch", "", "k", "sevenAB", "eightABC", "a longer key than eight"}) {
    for (auto n : sizes) {
      std::string text(n, 'a');
      for (std::size_t i = 0; i < n; i += 97) text[i] = "{}[],\""[i % 6];
      if (n >= 2) text.replace(n - 2, 2, "\xC3\xA9");
      ASSERT_EQ(framed(key, text), glib_bytes(key, text)) << "key '" << key << "', " << n << " bytes";
    }
  }
}

// What the framed bytes give back when GLib reads them without trusting them.
TEST(VardictText, ReadsBackAsTheDictionary) {
  const std::string text = R"([["runner-event",[{"message":"Việt","seq":1}]]])" + std::string(70000, ' ');
  std::string buffer = framed("batch", text);
  GVariant* value = g_variant_ref_sink(
      g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, buffer.data(), buffer.size(), FALSE, nullptr, nullptr));
  EXPECT_TRUE(g_variant_is_normal_form(value));
  EXPECT_EQ(g_variant_n_children(value), 1u);
  const char* got = nullptr;
  ASSERT_TRUE(g_variant_lookup(value, "batch", "&s", &got));
  EXPECT_EQ(std::string(got), text);
  g_variant_unref(value);
}

}  // namespace
}  // namespace corvane
